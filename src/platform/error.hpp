#pragma once
// Results and fatal errors shared by every part of the shell.
#include <expected>
#include <string>
#include <string_view>

namespace malvek {

// An error with its text, as the operating system or a library gave it.
struct Error {
    std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// Ends the process with status 101 after writing `message`, then ": " and `cause` when there is
// one, and a line end to standard error. Without standard streams the text is dropped.
[[noreturn]] void fatal(std::string_view message, std::string_view cause = {});

}  // namespace malvek
