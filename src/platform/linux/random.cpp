// getrandom blocks only until the kernel's pool is first seeded, and then never again.
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/posix/os_error.hpp"

namespace malvek::platform {

Result<> fill_secure_random(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            Error error = errno_error(err);
            error.text = "getrandom failed: " + error.text;
            return std::unexpected(error);
        }
        done += std::size_t(n);
    }
    return {};
}

}  // namespace malvek::platform
