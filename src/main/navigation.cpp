/*
 * Decides whether an address loads in the window, is opened outside or is refused.
 * decide_navigation gives the text to split_url, which separates scheme, host and port and passes
 * the host to parse_host; there the many spellings of a numeric address are brought to one form,
 * so that the decision is a plain comparison with local_host and the server's port. A parse
 * failure at any level travels up as an empty optional and ends as a refusal. No state is kept
 * between calls.
 */
#include "main/navigation.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "base/utf8.hpp"

// The splitter follows the URL parsing that browsers share (scheme, authority, host and port
// only), so that an address the webview would load from 127.0.0.1 is recognised whatever its
// spelling, and no other address is ever taken for it.

namespace malvek {
namespace {

// Must stay in the dotted decimal form that parse_ipv4 writes, since the comparison is by text;
// "0x7f.1" and "2130706433" both arrive here as this string.
constexpr std::string_view local_host = "127.0.0.1";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller checks is_hex first. Setting bit 0x20 folds capitals into small letters, so "F"
// (0x46) becomes "f" (0x66) and gives 15.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// split_url leaves out a port equal to this one, so an http address with ":80" and one without
// give the same parts.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// For these schemes split_url also takes a backslash as a slash, and parse_host decodes and maps
// the host instead of keeping it as written.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Leading and trailing controls and spaces go, and so do tabs and line breaks anywhere.
std::string clean_input(std::string_view url) {
    // The unsigned casts keep bytes from 0x80 up, negative where char is signed, from being
    // trimmed as controls.
    std::size_t begin = 0, end = url.size();
    while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (char c : url.substr(begin, end - begin))
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// Decodes once only: "%2531" becomes "%31", not "1". A "%" without two hex digits after it stays,
// and parse_host then refuses the host because of it.
std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += char(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The part of the international-domain mapping that can turn a host into digits and dots:
// full-width ASCII forms become ASCII and the ideographic full stops become dots. ASCII letters
// are lower-cased; any other non-ASCII text is kept, and such a host is never an IPv4 address.
std::optional<std::string> map_domain(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        unsigned char c = in[i];
        if (c < 0x80) {
            out += lower(char(c));
            ++i;
            continue;
        }
        Utf8Char decoded = decode_utf8_at(in, i);
        if (!decoded.code_point) return std::nullopt;  // not UTF-8
        const char32_t cp = *decoded.code_point;
        const std::size_t length = decoded.length;
        if (cp >= 0xFF01 && cp <= 0xFF5E) {
            // The full-width forms lie in ASCII order, so one offset maps them all: U+FF11 is 0x10
            // past U+FF01, and 0x21 + 0x10 is "1".
            out += lower(char(cp - 0xFF01 + 0x21));
        } else if (cp == 0x3002 || cp == 0xFF0E || cp == 0xFF61) {
            out += '.';
        } else {
            out.append(in.substr(i, length));
        }
        i += length;
    }
    return out;
}

// parse_host applies this after decoding, so an escaped delimiter cannot slip into a host: "a%2Fb"
// becomes "a/b" and is refused.
bool is_forbidden_domain_char(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return true;
    for (char f : std::string_view("#%/:<>?@[\\]^|"))
        if (c == f) return true;
    return false;
}

// The result has at least one part, even for empty text, so callers may use back() unchecked. A
// final dot gives an empty last part. The parts are views into `s` and live no longer than its
// text.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // With nothing after the prefix the loop below does not run, so "0x" alone counts as 0.
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        int digit;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        else if (radix == 10 && is_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return std::nullopt;
        value = value * radix + digit;
        // The cap is still above every limit parse_ipv4 checks, so a capped number is refused
        // there, and it is small enough that the next multiplication by 16 fits in 64 bits.
        if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // already too large; stop growing
    }
    return value;
}

// Tells whether a host has to be an IPv4 address. A last part of digits is enough even if it is no
// valid number: "1.08" goes to parse_ipv4 and fails there as bad octal, instead of passing as a
// name.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_digit(c);
        if (digits) return true;
    }
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && parse_ipv4_number(last);
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    // The piece index just after the "::", which itself counts as one piece. Being set also marks
    // that a "::" was seen, as a second one is refused.
    std::optional<int> compress;
    std::size_t p = 0;
    // Gives a zero character past the end, so the lookaheads below need no bounds check.
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {  // an embedded IPv4 address ends the text
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal are the first decimal number, so step back and
            // read them again. The address takes two pieces, hence the limit of 6.
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < in.size()) {
                std::optional<unsigned> v4;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (p < in.size() && is_digit(at(p))) {
                    unsigned digit = at(p) - '0';
                    // A number may be 0 but not start with it: after a 0 any further digit fails.
                    if (!v4) v4 = digit;
                    else if (*v4 == 0) return std::nullopt;
                    else v4 = *v4 * 10 + digit;
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers make one piece: 127 and 0 give 0x7f00, then 0 and 1 give
                // 0x0001.
                address[piece] = std::uint16_t(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end is refused; in "1::" the second colon is still ahead and
            // is handled by the next turn.
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece++] = std::uint16_t(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "::1" the 1
        // sits at index 1 with compress 1 and piece 2, so one swap takes it to index 7.
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // Serialise: lower-case hex, the first longest run of two or more zero pieces as "::".
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // A piece before the run has already written its own colon, so one more completes the
            // "::"; at the start both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        unsigned v = address[i];
        do {
            hex.insert(hex.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += hex;
        if (i != 7) out += ':';
    }
    return out + "]";
}

std::optional<std::string> parse_host(std::string_view in, bool special) {
    if (!in.empty() && in.front() == '[') {
        if (in.size() < 2 || in.back() != ']') return std::nullopt;
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (!special) {  // an opaque host is kept as written
        for (char c : in)
            if (c != '%' && is_forbidden_domain_char(c)) return std::nullopt;
        return std::string(in);
    }
    // Escapes go first, since they may hide full-width characters that the mapping must see. The
    // number test needs the finished text: "%3127.1" becomes "127.1" and only then 127.0.0.1.
    auto domain = map_domain(percent_decode(in));
    if (!domain || domain->empty()) return std::nullopt;
    for (char c : *domain)
        if (is_forbidden_domain_char(c)) return std::nullopt;
    if (ends_in_number(*domain)) return parse_ipv4(*domain);
    return domain;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view raw) {
    // The views below point into this string, so it has to live until the parts have been copied
    // out.
    const std::string url = clean_input(raw);
    std::string_view rest = url;

    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    if (rest.empty() || !is_alpha(rest[0])) return std::nullopt;
    std::size_t colon = 1;
    while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) || rest[colon] == '+' ||
                                   rest[colon] == '-' || rest[colon] == '.'))
        ++colon;
    if (colon >= rest.size() || rest[colon] != ':') return std::nullopt;
    UrlParts parts;
    for (char c : rest.substr(0, colon)) parts.scheme += lower(c);
    rest.remove_prefix(colon + 1);

    const bool special = is_special(parts.scheme);
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    if (special) {
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
    } else {
        return parts;  // no authority: mailto:, data:, javascript:, about:
    }

    // The authority ends at the path, the query or the fragment; credentials end at its last "@".
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    // Host and port split at the first ":" outside brackets.
    std::string_view host_text = authority, port_text;
    bool has_port = false;
    // Colons inside an IPv6 host are passed over, so "[::1]:8080" splits into "[::1]" and "8080".
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        else if (authority[i] == ']') in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) {
            host_text = authority.substr(0, i);
            port_text = authority.substr(i + 1);
            has_port = true;
            break;
        }
    }

    if (parts.scheme == "file") {
        if (has_port) return std::nullopt;
        if (host_text.empty()) return parts;
        auto host = parse_host(host_text, true);
        if (!host) return std::nullopt;
        parts.host = *host == "localhost" ? "" : *host;
        return parts;
    }

    if (host_text.empty()) {
        // The size comparison is true when credentials were cut off, so a scheme outside the
        // special ones may have an empty host only with neither credentials nor a port.
        if (special || has_port || authority.size() != rest.substr(0, end).size()) return std::nullopt;
        return parts;
    }
    auto host = parse_host(host_text, special);
    if (!host) return std::nullopt;
    parts.host = std::move(*host);

    // A colon with nothing after it leaves the port unset, as if it were absent.
    if (!port_text.empty()) {
        std::uint32_t port = 0;
        for (char c : port_text) {
            if (!is_digit(c)) return std::nullopt;
            port = port * 10 + std::uint32_t(c - '0');
            // Checked at each digit, so a long run of digits cannot overflow the number.
            if (port > 65535) return std::nullopt;
        }
        if (port != default_port(parts.scheme)) parts.port = std::uint16_t(port);
    }
    return parts;
}

NavigationDecision decide_navigation(std::string_view url, std::uint16_t server_port) {
    auto parts = split_url(url);
    if (!parts) return NavigationDecision::refuse;
    // Tested before the general web rule, so https to the server's own host and port is refused
    // instead of being opened outside. The same host with another port falls through to that rule.
    if (parts->host == local_host && parts->port == server_port)
        return parts->scheme == "http" ? NavigationDecision::allow : NavigationDecision::refuse;
    if (parts->scheme == "http" || parts->scheme == "https") return NavigationDecision::open_outside;
    return NavigationDecision::refuse;
}

// The gesture matters only for leaving the shell: the server's own pages load without one, and no
// gesture turns a refusal into anything else.
NavigationDecision decide_navigation(std::string_view url, std::uint16_t server_port, bool user_gesture) {
    const NavigationDecision by_address = decide_navigation(url, server_port);
    if (by_address == NavigationDecision::open_outside && !user_gesture) return NavigationDecision::refuse;
    return by_address;
}

}  // namespace malvek
