// The system-preferred generator: no algorithm handle to open or keep.
#include "platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/windows/os_error.hpp"

namespace malvek::platform {

// An empty span succeeds without asking the system. On failure the parts already filled stay in
// the buffer, so the caller must discard all of it.
Result<> fill_secure_random(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The system call counts bytes in 32 bits: a 5 GiB span takes 4294967295 bytes first, then
        // 1073741825.
        const ULONG part = ULONG(std::min<std::size_t>(bytes.size() - done, std::numeric_limits<ULONG>::max()));
        const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data() + done, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(status));
            return fail(std::string("BCryptGenRandom failed: NTSTATUS 0x") + code);
        }
        done += part;
    }
    return {};
}

}  // namespace malvek::platform
