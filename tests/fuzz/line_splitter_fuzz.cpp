// The line splitter, and the mending of lines that are not UTF-8, on arbitrary output cut into
// arbitrary reads. Input: a byte saying at which line the sink refuses (0: never), a byte seeding
// the read sizes and choosing the line limit (its high bit: the shell's own, else 1 to 32 bytes),
// then the output. Beyond not crashing: however the output is cut, the lines are those of cutting
// it whole (a "\r" before each "\n" dropped, a last line without "\n" kept), none after a refusal,
// each no longer than the limit: a longer one is its start, cut at most one character short of
// the limit and never inside a UTF-8 character, with the count of the bytes left out; each mended
// line is UTF-8, a valid line is kept as it is, mending is stable, and with nothing cut the
// mended lines joined by "\n" are the mended output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "base/utf8.hpp"
#include "sidecar/line_splitter.hpp"

namespace {

std::vector<std::string> lines_of_whole(std::string_view output) {
    std::vector<std::string> lines;
    while (!output.empty()) {
        auto end = output.find('\n');
        if (end == std::string_view::npos) {
            lines.emplace_back(output);
            break;
        }
        std::string_view line = output.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        output.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t refuse_at = data[0];
    std::uint32_t seed = data[1] + 1u;
    const std::size_t max_line = data[1] & 0x80 ? malvek::max_line_bytes : 1 + (data[1] & 0x1F);
    std::string_view output(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<std::string> lines;
    std::vector<std::size_t> cuts;
    malvek::LineSplitter splitter(
        [&](std::string_view line, std::size_t cut_bytes) {
            lines.emplace_back(line);
            cuts.push_back(cut_bytes);
            return lines.size() != refuse_at;
        },
        max_line);
    bool going = true;
    for (std::string_view rest = output; !rest.empty();) {
        seed = seed * 1103515245u + 12345u;
        std::size_t read = 1 + (seed >> 16) % 64;
        read = read < rest.size() ? read : rest.size();
        bool accepted = splitter.feed(rest.substr(0, read));
        FUZZ_CHECK(going || !accepted);  // once refused, never going again
        going = accepted;
        rest.remove_prefix(read);
    }
    bool finished = splitter.finish();  // the last line, without "\n", may be the refused one
    FUZZ_CHECK(going || !finished);
    going = finished;

    std::vector<std::string> whole = lines_of_whole(output);
    if (refuse_at != 0 && whole.size() >= refuse_at) {
        FUZZ_CHECK(!going);
        whole.resize(refuse_at);
    }
    FUZZ_CHECK(lines.size() == whole.size());
    bool any_cut = false;
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& got = lines[i];
        FUZZ_CHECK(got.size() <= max_line);
        FUZZ_CHECK(got.size() + cuts[i] == whole[i].size());
        FUZZ_CHECK(whole[i].starts_with(got));
        if (cuts[i] == 0) continue;
        any_cut = true;
        FUZZ_CHECK(whole[i].size() > max_line);
        // Held back from the limit: only the continuation bytes of the one character the cut met.
        FUZZ_CHECK(got.size() + 3 >= max_line);
        if (got.size() < max_line) {
            FUZZ_CHECK(!continuation(whole[i][got.size()]));
            for (std::size_t at = got.size() + 1; at <= max_line; ++at) FUZZ_CHECK(continuation(whole[i][at]));
        }
    }

    std::string mended_joined, joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string mended = malvek::to_valid_utf8(lines[i]);
        FUZZ_CHECK(malvek::is_valid_utf8(mended));
        FUZZ_CHECK(malvek::to_valid_utf8(mended) == mended);
        if (malvek::is_valid_utf8(lines[i])) FUZZ_CHECK(mended == lines[i]);
        // At most one replacement (3 bytes) per byte it stands for.
        FUZZ_CHECK(mended.size() <= 3 * lines[i].size());
        if (i > 0) {
            mended_joined += '\n';
            joined += '\n';
        }
        mended_joined += mended;
        joined += lines[i];
    }
    if (!any_cut) FUZZ_CHECK(malvek::to_valid_utf8(joined) == mended_joined);
    return 0;
}
