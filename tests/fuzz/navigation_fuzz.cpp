// The navigation rule on arbitrary addresses and server ports (the first two bytes). Beyond not
// crashing: only an address whose parts are 127.0.0.1 and the server's port stays in the window;
// only http and https go to the browser; and the parts of a web address, written back as an
// address, parse to the same parts (host parsing gives a host in its final form).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "main/navigation.hpp"

using malvek::NavigationDecision;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint16_t server_port = std::uint16_t(data[0] << 8 | data[1]);
    std::string_view url(reinterpret_cast<const char*>(data + 2), size - 2);

    auto decision = malvek::decide_navigation(url, server_port);
    auto parts = malvek::split_url(url);
    switch (decision) {
        case NavigationDecision::allow:
            FUZZ_CHECK(parts && parts->scheme == "http" && parts->host == "127.0.0.1" && parts->port == server_port);
            break;
        case NavigationDecision::open_outside:
            FUZZ_CHECK(parts && (parts->scheme == "http" || parts->scheme == "https"));
            FUZZ_CHECK(!(parts->host == "127.0.0.1" && parts->port == server_port));
            break;
        case NavigationDecision::refuse:
            FUZZ_CHECK(!parts || (parts->scheme != "http" && parts->scheme != "https") ||
                       (parts->scheme == "https" && parts->host == "127.0.0.1" && parts->port == server_port));
            FUZZ_CHECK(!parts || parts->scheme != "http" || !(parts->host == "127.0.0.1" && parts->port == server_port));
            break;
    }
    // Without the person's gesture nothing ever opens outside; with it the rule is the address's.
    FUZZ_CHECK(malvek::decide_navigation(url, server_port, false) != NavigationDecision::open_outside);
    FUZZ_CHECK(malvek::decide_navigation(url, server_port, true) == decision);

    const bool web = parts && (parts->scheme == "http" || parts->scheme == "https" || parts->scheme == "ws" ||
                               parts->scheme == "wss" || parts->scheme == "ftp");
    if (web && !parts->host.empty()) {
        std::string again = parts->scheme + "://" + parts->host;
        if (parts->port) again += ":" + std::to_string(*parts->port);
        again += "/";
        auto reparsed = malvek::split_url(again);
        FUZZ_CHECK(reparsed);
        FUZZ_CHECK(reparsed->scheme == parts->scheme && reparsed->host == parts->host && reparsed->port == parts->port);
    }
    return 0;
}
