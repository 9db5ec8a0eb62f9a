/*
 * Turns errno values into the shell's Error: the switch picks a kind, while the number and the
 * system's message go along unchanged, so a value without a case, such as EINTR, arrives as
 * ErrorKind::other.
 */
#include "platform/posix/os_error.hpp"

#include <cerrno>
#include <system_error>

namespace malvek::platform {

std::string errno_text(int err) { return std::generic_category().message(err); }

Error errno_error(int err) {
    ErrorKind kind = ErrorKind::other;
    switch (err) {
        case EEXIST: kind = ErrorKind::already_exists; break;
        case ENOENT: kind = ErrorKind::not_found; break;
        case EACCES:
        case EPERM:
        case EROFS: kind = ErrorKind::permission_denied; break;
        case ETIMEDOUT: kind = ErrorKind::timed_out; break;
        default: break;
    }
    return Error{.kind = kind, .code = err, .text = errno_text(err)};
}

}  // namespace malvek::platform
