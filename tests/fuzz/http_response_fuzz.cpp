// The HTTP response reader on arbitrary bytes cut into arbitrary reads. Input: a byte choosing the
// body bound (0 to 255 bytes) and seeding the read sizes, a byte saying whether the connection ends
// after the bytes, then the bytes. Beyond not crashing: however the bytes are cut, the outcome
// (state, status, body, why it failed) is that of feeding them whole; a body is never past the bound;
// a finished response has a final status.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/posix/http_response_reader.hpp"

namespace {

using malvek::platform::HttpResponseReader;

struct Outcome {
    HttpResponseReader::State state;
    int status;
    std::string body;
    HttpResponseReader::Failure failure;
};

template <class NextRead>
Outcome read(std::string_view bytes, std::size_t max_body, bool closes, NextRead next_read) {
    HttpResponseReader reader(max_body);
    while (!bytes.empty() && reader.state() == HttpResponseReader::State::reading) {
        std::size_t n = next_read();
        n = n < bytes.size() ? n : bytes.size();
        reader.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
        FUZZ_CHECK(reader.body().size() <= max_body);
    }
    if (closes) reader.finish();
    Outcome out{reader.state(), reader.status(), reader.body(), reader.failure()};
    if (out.state != HttpResponseReader::State::done) out.body.clear();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t max_body = data[0];
    const bool closes = data[1] & 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    Outcome whole = read(bytes, max_body, closes, [&] { return bytes.size(); });
    std::uint32_t seed = data[0] + 1u;
    Outcome pieces = read(bytes, max_body, closes, [&] {
        seed = seed * 1103515245u + 12345u;
        return std::size_t(1 + (seed >> 16) % 16);
    });
    FUZZ_CHECK(whole.state == pieces.state);
    FUZZ_CHECK(whole.body == pieces.body);
    if (whole.state == HttpResponseReader::State::done) {
        FUZZ_CHECK(whole.status == pieces.status);
        FUZZ_CHECK(whole.status >= 200 && whole.status <= 999);
        FUZZ_CHECK(whole.body.size() <= max_body);
    }
    if (whole.state == HttpResponseReader::State::failed) FUZZ_CHECK(whole.failure == pieces.failure);
    return 0;
}
