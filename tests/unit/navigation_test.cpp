// The navigation rule and the URL splitter under it.
#include <gtest/gtest.h>

#include "main/navigation.hpp"

namespace malvek {
namespace {

constexpr std::uint16_t server_port = 8123;

const char* name(NavigationDecision d) {
    switch (d) {
    case NavigationDecision::allow: return "allow";
    case NavigationDecision::open_outside: return "open_outside";
    case NavigationDecision::refuse: return "refuse";
    }
    return "?";
}

struct RuleCase {
    const char* url;
    NavigationDecision expected;
};

TEST(NavigationRule, KeepsOnlyTheServersOwnAddressInTheWindow) {
    using enum NavigationDecision;
    const RuleCase cases[] = {
        // The server itself, in every spelling a browser reads as 127.0.0.1 on the server's port.
        {"http://127.0.0.1:8123/", allow},
        {"http://127.0.0.1:8123/dashboard?tab=1#top", allow},
        {"HTTP://127.0.0.1:8123/", allow},
        {"http://127.0.0.1:08123/", allow},
        {"http://127.0.0.1.:8123/", allow},        // trailing dot of an IPv4 host is dropped
        {"http://127.1:8123/", allow},             // short IPv4 forms
        {"http://0x7f.0.0.1:8123/", allow},        // hexadecimal part
        {"http://0177.0.0.1:8123/", allow},        // octal part
        {"http://2130706433:8123/", allow},        // one 32-bit number
        {"http://0x7F000001:8123/", allow},
        {"http://%31%32%37.0.0.1:8123/", allow},   // percent-encoded host
        {"http://user:secret@127.0.0.1:8123/", allow},
        {"  http://127.0.0.1:8123/\n", allow},     // surrounding spaces, line breaks
        {"http://127.0.\t0.1:8123/", allow},       // tabs anywhere are removed
        {"http:127.0.0.1:8123/", allow},           // missing slashes
        {"http:\\\\127.0.0.1:8123\\x", allow},     // backslashes act as slashes

        // Outside web addresses: the default browser, and the window stays.
        {"http://127.0.0.1:8123@evil.example/", open_outside},  // the host comes after the "@"
        {"http://evil.example\\@127.0.0.1:8123/", open_outside}, // "\" ends the authority
        {"http://localhost:8123/", open_outside},
        {"http://LOCALHOST:8123/", open_outside},
        {"http://[::1]:8123/", open_outside},
        {"http://[::ffff:127.0.0.1]:8123/", open_outside},
        {"http://127.0.0.1:8124/", open_outside},
        {"http://127.0.0.1/", open_outside},       // no port
        {"http://127.0.0.1:/", open_outside},      // empty port
        {"http://127.0.0.1:80/", open_outside},    // the default port counts as none
        {"https://127.0.0.1:443/", open_outside},
        {"http://127.0.0.2:8123/", open_outside},
        {"http://127.0.0.1x:8123/", open_outside},
        {"http://127.0.0.1.evil.example:8123/", open_outside},
        {"https://example.com/", open_outside},
        {"HTTPS://Example.COM/path", open_outside},

        // Every other scheme, and anything that is not a URL: nothing opens.
        {"mailto:someone@example.com", refuse},
        {"tel:+79990000000", refuse},
        {"file:///etc/passwd", refuse},
        {"javascript:alert(1)", refuse},
        {"data:text/html,<p>hi</p>", refuse},
        {"about:blank", refuse},
        {"ftp://127.0.0.1/", refuse},
        {"ws://127.0.0.1:9000/", refuse},
        // The server's host and port under another scheme: neither the server's page nor outside.
        {"https://127.0.0.1:8123/", refuse},
        {"malvek://127.0.0.1:8123/", refuse},
        {"ws://127.0.0.1:8123/", refuse},
        {"malvek://app/index.html", refuse},
        {"", refuse},
        {"127.0.0.1:8123", refuse},                // "127.0.0.1" is no scheme
        {"/relative/path", refuse},
        {"http://256.0.0.1:8123/", refuse},        // invalid IPv4
        {"http://1.2.3.4.5:8123/", refuse},
        {"http://127..1:8123/", refuse},
        {"http://127.0.0.1:65536/", refuse},
        {"http://127.0.0.1:81x/", refuse},
        {"http://[::1:8123/", refuse},
        {"http://:8123/", refuse},
        {"http://exa mple.com/", refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_STREQ(name(decide_navigation(c.url, server_port)), name(c.expected));
    }
}

TEST(NavigationRule, AnOutsideAddressOpensOnlyWhenThePersonAsked) {
    using enum NavigationDecision;
    struct Case {
        const char* url;
        NavigationDecision with_gesture, without_gesture;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123/about", allow, allow},  // the server's own pages, however reached
        {"https://example.com/", open_outside, refuse},
        {"http://localhost:8123/", open_outside, refuse},
        {"http://127.0.0.1:8124/", open_outside, refuse},
        {"https://127.0.0.1:8123/", refuse, refuse},
        {"mailto:someone@example.com", refuse, refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_STREQ(name(decide_navigation(c.url, server_port, true)), name(c.with_gesture));
        EXPECT_STREQ(name(decide_navigation(c.url, server_port, false)), name(c.without_gesture));
    }
}

TEST(NavigationRule, ComparesWithTheGivenPort) {
    EXPECT_EQ(decide_navigation("http://127.0.0.1:80/", 80), NavigationDecision::open_outside)
        << "port 80 is http's default, so the address names no port";
    EXPECT_EQ(decide_navigation("http://127.0.0.1:65535/", 65535), NavigationDecision::allow);
    EXPECT_EQ(decide_navigation("http://127.0.0.1:8123/", 8124), NavigationDecision::open_outside);
}

struct SplitCase {
    const char* url;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
};

TEST(UrlSplitter, NormalisesSchemeHostAndPort) {
    const SplitCase cases[] = {
        {"HtTp://Example.COM:8080/x", "http", "example.com", 8080},
        {"http://Example.COM./", "http", "example.com.", std::nullopt},
        {"http://0x7f.1/", "http", "127.0.0.1", std::nullopt},
        {"http://0x/", "http", "0.0.0.0", std::nullopt},
        {"http://4294967295/", "http", "255.255.255.255", std::nullopt},
        {"http://1.65535/", "http", "1.0.255.255", std::nullopt},
        {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xEF\xBC\x8E" "0\xE3\x80\x82" "0.1:8123/", "http",
         "127.0.0.1", 8123},  // full-width digits and dots
        {"http://[0:0:0:0:0:0:0:1]:8123/", "http", "[::1]", 8123},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "http", "[2001:db8::1:0:0:1]", std::nullopt},
        {"http://[::ffff:127.0.0.1]/", "http", "[::ffff:7f00:1]", std::nullopt},
        {"http://[1:0::]/", "http", "[1::]", std::nullopt},
        {"https://h:443/", "https", "h", std::nullopt},
        {"https://h:80/", "https", "h", 80},
        {"http://h:0000/", "http", "h", 0},
        {"foo://127.1:5/", "foo", "127.1", 5},    // other schemes keep their host as written
        {"mailto:a@b.example", "mailto", "", std::nullopt},
        {"file://localhost/etc", "file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parts = split_url(c.url);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->scheme, c.scheme);
        EXPECT_EQ(parts->host, c.host);
        EXPECT_EQ(parts->port, c.port);
    }
}

TEST(UrlSplitter, RejectsWhatBrowsersCannotParse) {
    for (const char* url : {"", "://x", "1http://h/", "http://", "http://h:99999/", "http://4294967296/",
                            "http://1.256.0.0.1/", "http://0x7g.1/", "http://09/", "http://[::1::]/",
                            "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1.2.3]/", "http://[::01.2.3.4]/",
                            "http://a<b/", "http://a%00b/", "file://h:1/"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(split_url(url).has_value());
    }
}

}  // namespace
}  // namespace malvek
