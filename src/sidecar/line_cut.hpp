#pragma once
// Where a line too long for the shell is cut, and the mark that says how much went.
#include <cstddef>
#include <string>
#include <string_view>

namespace malvek {

// The longest a server line may be in the log and on the shell's streams; the rest is cut.
inline constexpr std::size_t max_line_bytes = 64 * 1024;

// How many bytes of `text` to keep so that at most `limit` remain and no UTF-8 sequence is split:
// `limit` moved back over the continuation bytes (at most three) of a character it would cut.
std::size_t cut_point(std::string_view text, std::size_t limit);

// " …[обрезано N байт]": appended where `cut_bytes` bytes of a line were left out.
void append_cut_mark(std::string& out, std::size_t cut_bytes);

}  // namespace malvek
