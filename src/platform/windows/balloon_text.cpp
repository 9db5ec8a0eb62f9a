#include "platform/windows/balloon_text.hpp"

#include "platform/windows/wide_text.hpp"

namespace malvek::platform::win {

std::wstring fit_utf16(std::string_view text, std::size_t capacity) {
    std::wstring wide = utf8_to_wide(text);
    if (capacity == 0) return {};
    const std::size_t room = capacity - 1;
    if (wide.size() <= room) return wide;
    std::size_t cut = room;
    // Cutting just after a high surrogate would leave half a pair.
    if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
    wide.resize(cut);
    return wide;
}

}  // namespace malvek::platform::win
