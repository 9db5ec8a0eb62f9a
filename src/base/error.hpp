#pragma once
// Results and errors shared by every layer of the shell.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace malvek {

// What went wrong, as far as a caller may want to act on it; the text says the rest.
enum class ErrorKind {
    other,
    not_found,
    already_exists,
    permission_denied,
    timed_out,
    unavailable,  // a service, device or display that is not there
    invalid_data,
};

// An error with its kind, the system's code where one caused it (errno, a Win32 error, an
// HRESULT, a GError code; 0 otherwise), and its text as the system or a library gave it.
struct Error {
    ErrorKind kind = ErrorKind::other;
    std::int64_t code = 0;
    std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{.text = std::move(text)}); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string text, std::int64_t code = 0) {
    return std::unexpected(Error{.kind = kind, .code = code, .text = std::move(text)});
}

// Ends the process with status 101 after writing `message`, then ": " and `cause` when there is
// one, and a line end to standard error. Without standard streams the text is dropped. Only the
// start-up step and a lock found broken call it.
[[noreturn]] void fatal(std::string_view message, std::string_view cause = {});

}  // namespace malvek
