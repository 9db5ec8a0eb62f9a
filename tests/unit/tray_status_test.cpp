// The strict reader of the server's tray-status record.
#include "tray/tray_status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace malvek {
namespace {

// `body` is a std::string because some bodies contain NUL bytes, which a plain C string could not
// carry past the first one. `accepted` says only whether a record comes back; the field values are
// checked by the separate tests below the table.
struct ReaderCase {
    const char* name;
    std::string body;
    bool accepted;
};

// Builds `depth` opening brackets followed by as many closing ones, so nested(2) is "[[]]". At the
// depth of 100000 used below, a reader that called itself once per level would risk exhausting the
// stack.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

class TrayStatusReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(TrayStatusReaderTable, AcceptsOrRejects) {
    const ReaderCase& c = GetParam();
    // The failure message is cut to 200 bytes because the deep-nesting bodies run to 100000 bytes
    // and more. substr(0, ...) is also valid for the empty body.
    EXPECT_EQ(parse_tray_status(c.body).has_value(), c.accepted) << c.body.substr(0, 200);
}

// Each rejected body should break one rule, so that a failure points at that rule. Bodies with a
// NUL give their length explicitly: the object {"has_problems":false} takes 22 bytes and the NUL
// makes 23. Built without the length, "nul_after_object" would stop at the NUL and become a valid
// record, and "nul_before_object" would shrink to an empty body. Recount the length when editing
// such a body. Huge numbers come in pairs: 1e400 passes under an unknown key, but under a listed
// key it fails for its type, as any number would.
const ReaderCase reader_cases[] = {
    // Valid records.
    {"only_has_problems", R"({"has_problems":false})", true},
    {"null_token_and_release", R"({"has_problems":true,"last_new_problem_at":null,"release":null})", true},
    {"whitespace_around", " \t\r\n{\"has_problems\":true}\n\r\t ", true},
    {"unknown_nested_values",
     R"({"x":{"has_problems":"no","release":[1,{"y":null}]},"has_problems":false,"z":[[],{}],"n":-1.5e300})",
     true},
    {"unknown_key_repeated", R"({"x":1,"x":2,"has_problems":false})", true},
    {"unknown_key_in_release",
     R"({"has_problems":false,"release":{"target":"t","version":"1","extra":{"target":5},"release_url":null}})",
     true},
    {"deep_nesting_under_unknown_key", "{\"deep\":" + nested(100000) + ",\"has_problems\":false}", true},
    {"empty_domains", R"({"has_problems":true,"problem_domains":[]})", true},
    // Numbers beyond a double's range are well-formed JSON: skipped under an unknown key.
    {"huge_exponent_in_unknown_value", R"({"x":1e400,"has_problems":false})", true},
    {"huge_negative_in_unknown_array", R"({"has_problems":false,"x":[-1.5E+999,{"y":2e-999}]})", true},
    {"huge_integer_in_release_extra",
     "{\"has_problems\":false,\"release\":{\"target\":\"t\",\"version\":\"1\",\"n\":" + std::string(400, '9') + "}}",
     true},
    {"huge_number_as_last_value", R"({"has_problems":false,"x":1e400})", true},
    {"huge_number_lookalike_in_string", R"({"has_problems":false,"x":"1e400","y":1e400})", true},
    // Required keys.
    {"missing_has_problems", R"({"problem_domains":["a"]})", false},
    {"empty_object", "{}", false},
    {"release_without_target", R"({"has_problems":false,"release":{"version":"1"}})", false},
    {"release_without_version", R"({"has_problems":false,"release":{"target":"t"}})", false},
    // Nulls where a value is required.
    {"null_has_problems", R"({"has_problems":null})", false},
    {"null_sound", R"({"has_problems":false,"notifications_sound_enabled":null})", false},
    {"null_domains", R"({"has_problems":false,"problem_domains":null})", false},
    {"null_target", R"({"has_problems":false,"release":{"target":null,"version":"1"}})", false},
    {"null_version", R"({"has_problems":false,"release":{"target":"t","version":null}})", false},
    // Wrong types.
    {"has_problems_number", R"({"has_problems":0})", false},
    {"has_problems_string", R"({"has_problems":"false"})", false},
    {"sound_string", R"({"has_problems":false,"notifications_sound_enabled":"true"})", false},
    {"domains_string", R"({"has_problems":false,"problem_domains":"a"})", false},
    {"domains_object", R"({"has_problems":false,"problem_domains":{}})", false},
    {"domains_with_number", R"({"has_problems":false,"problem_domains":["a",1]})", false},
    {"domains_with_null", R"({"has_problems":false,"problem_domains":["a",null]})", false},
    {"domains_with_array", R"({"has_problems":false,"problem_domains":[["a"]]})", false},
    {"token_number", R"({"has_problems":false,"last_new_problem_at":1700000000})", false},
    {"has_problems_huge_number", R"({"has_problems":1e400})", false},
    {"token_huge_number", R"({"has_problems":false,"last_new_problem_at":-1e400})", false},
    {"domain_huge_number", R"({"has_problems":false,"problem_domains":["a",1e999]})", false},
    {"release_array", R"({"has_problems":false,"release":[]})", false},
    {"release_string", R"({"has_problems":false,"release":"0.3.0"})", false},
    {"version_number", R"({"has_problems":false,"release":{"target":"t","version":1.0}})", false},
    {"installed_version_bool",
     R"({"has_problems":false,"release":{"target":"t","version":"1","installed_version":true}})", false},
    // Duplicates of listed keys, in both objects; null counts as an occurrence.
    {"duplicate_has_problems", R"({"has_problems":false,"has_problems":false})", false},
    {"duplicate_token_after_null",
     R"({"has_problems":false,"last_new_problem_at":null,"last_new_problem_at":"a"})", false},
    {"duplicate_release", R"({"has_problems":false,"release":null,"release":null})", false},
    {"duplicate_target", R"({"has_problems":false,"release":{"target":"t","target":"t","version":"1"}})",
     false},
    {"duplicate_release_url",
     R"({"has_problems":false,"release":{"target":"t","version":"1","release_url":"a","release_url":"b"}})",
     false},
    // Keys are case-sensitive: a differently spelt key is unknown, so the required one is missing.
    {"key_case", R"({"Has_Problems":false})", false},
    // Framing.
    {"empty_body", "", false},
    {"whitespace_only", " \n", false},
    {"top_level_array", R"([{"has_problems":false}])", false},
    {"top_level_string", R"("{}")", false},
    {"two_objects", R"({"has_problems":false}{"has_problems":false})", false},
    {"trailing_text", R"({"has_problems":false}x)", false},
    {"trailing_comma", R"({"has_problems":false},)", false},
    {"byte_order_mark", "\xEF\xBB\xBF{\"has_problems\":false}", false},
    {"form_feed_is_not_whitespace", "\f{\"has_problems\":false}", false},
    {"nbsp_is_not_whitespace", "{\"has_problems\":false}\xC2\xA0", false},
    {"comment", "{\"has_problems\":false} // c", false},
    {"truncated", R"({"has_problems":false)", false},
    {"bad_json_in_unknown_value", R"({"has_problems":false,"x":[1,]})", false},
    {"invalid_utf8_in_string", "{\"has_problems\":false,\"x\":\"\xFF\"}", false},
    {"nul_after_object", std::string("{\"has_problems\":false}\0", 23), false},
    {"nul_then_text_after_object", std::string("{\"has_problems\":false}\0{\"x\":1}", 30), false},
    {"nul_before_object", std::string("\0{\"has_problems\":false}", 23), false},
    {"nul_in_string", std::string("{\"has_problems\":false,\"x\":\"a\0b\"}", 32), false},
    // A number that stops being one is malformed however large its first part.
    {"huge_number_then_fraction", R"({"has_problems":false,"x":1e400.5})", false},
    {"huge_number_with_leading_zero", R"({"has_problems":false,"x":01e400})", false},
    {"huge_number_then_letter", R"({"has_problems":false,"x":1e400x})", false},
    {"deep_nesting_unclosed", "{\"deep\":" + std::string(100000, '[') + "}", false},
};

// The lambda turns each case's name into part of the test name, so names must be unique within the
// table and hold only ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TrayStatusReaderTable, ::testing::ValuesIn(reader_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrayStatusReader, AbsentKeysTakeTheirDefaults) {
    auto s = parse_tray_status(R"({"has_problems":true})");
    // ASSERT leaves the test when nothing was returned; the lines after it dereference the
    // optional and could not run without a value.
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->has_problems);
    EXPECT_TRUE(s->problem_domains.empty());
    EXPECT_FALSE(s->last_new_problem_at);
    // Sound is the one default that is on: a server that omits the key gets sound, while an
    // explicit null for it is refused ("null_sound" above).
    EXPECT_TRUE(s->notifications_sound_enabled);
    EXPECT_FALSE(s->release);
}

// The listed keys arrive in an unusual order, with the required has_problems last, so the reader
// can judge what is missing only once the object has ended.
TEST(TrayStatusReader, ReadsEveryFieldAsSent) {
    auto s = parse_tray_status(R"({
        "release": {"release_url": "http://x/\u0434", "version": " 0.3.0+b ", "target": "windows-x86_64-nsis",
                    "installed_version": "0.2.1"},
        "problem_domains": ["b.example", "a.example", "b.example", ""],
        "notifications_sound_enabled": false,
        "last_new_problem_at": "2026-12-21T10:00:00+00:00",
        "has_problems": false})");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->has_problems);
    // Order, the repeated "b.example" and the empty entry all survive: the list is neither sorted,
    // deduplicated nor filtered. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(s->problem_domains, (std::vector<std::string>{"b.example", "a.example", "b.example", ""}));
    // Comparing the optional directly with the text also fails when it is empty, so no separate
    // presence check is needed.
    EXPECT_EQ(s->last_new_problem_at, "2026-12-21T10:00:00+00:00");
    // The opposite of the default, which proves that the value was read and not merely left alone.
    EXPECT_FALSE(s->notifications_sound_enabled);
    ASSERT_TRUE(s->release);
    EXPECT_EQ(s->release->target, "windows-x86_64-nsis");
    EXPECT_EQ(s->release->version, " 0.3.0+b ");  // kept as sent; cleaning is the marker's job
    EXPECT_EQ(s->release->installed_version, "0.2.1");
    // The escape comes out as the two UTF-8 bytes D0 B4.
    EXPECT_EQ(s->release->release_url, "http://x/\xD0\xB4");
}

// Null stands for absence only where a field is optional: the token, the release as a whole, and
// the two optional strings inside it. The table above shows null refused for target, version and
// the other listed keys.
TEST(TrayStatusReader, NullOptionalsCountAsAbsent) {
    auto s = parse_tray_status(
        R"({"has_problems":true,"last_new_problem_at":null,"release":{"target":"t","version":"1","installed_version":null,"release_url":null}})");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->last_new_problem_at);
    // Null members do not make the release itself vanish; target and version are enough for it to
    // exist.
    ASSERT_TRUE(s->release);
    EXPECT_FALSE(s->release->installed_version);
    EXPECT_FALSE(s->release->release_url);
    auto no_release = parse_tray_status(R"({"has_problems":true,"release":null})");
    ASSERT_TRUE(no_release);
    EXPECT_FALSE(no_release->release);
}

// A key counts only at its own level. "meta" comes before the real has_problems, so a reader
// matching names at any depth would either take the wrong value or see a duplicate and reject the
// record.
TEST(TrayStatusReader, UnknownValuesDoNotLeakIntoListedFields) {
    // Listed names inside an unknown value, and inside the release object, must be passed over.
    auto s = parse_tray_status(
        R"({"meta":{"has_problems":true,"problem_domains":["x"],"last_new_problem_at":"x"},"has_problems":false,
            "release":{"target":"t","version":"1","has_problems":true,"problem_domains":["y"]}})");
    ASSERT_TRUE(s);
    // Both nested copies say true, one before and one after the top-level false, so a leak from
    // either side that overwrote the field would show here.
    EXPECT_FALSE(s->has_problems);
    EXPECT_TRUE(s->problem_domains.empty());
    EXPECT_FALSE(s->last_new_problem_at);
}

// Presence is decided by the kind of JSON value, not by its content: a string gives a token and
// null gives none. The problem tracker relies on this difference, because an absent token never
// notifies.
TEST(TrayStatusReader, EmptyStringTokenIsPresent) {
    auto s = parse_tray_status(R"({"has_problems":false,"last_new_problem_at":""})");
    ASSERT_TRUE(s);
    // The right side is an optional that holds a value, so a token reported as absent fails the
    // comparison.
    EXPECT_EQ(s->last_new_problem_at, std::optional<std::string>(""));
}

}  // namespace
}  // namespace malvek
