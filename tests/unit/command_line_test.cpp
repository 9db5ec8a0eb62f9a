// Quoting of the server's command line: the table fixes the exact text; under Windows the round
// trip through the system's own parser proves the child gets its arguments back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#endif

namespace malvek {
namespace {

struct QuoteCase {
    std::string program;
    std::vector<std::string> args;
    std::string expected;
};

const std::vector<QuoteCase> quote_cases = {
    {R"(C:\app\php\php.exe)", {"artisan"}, R"("C:\app\php\php.exe" artisan)"},
    {R"(C:\Program Files\php.exe)", {}, R"("C:\Program Files\php.exe")"},
    {"php.exe", {""}, R"("php.exe" "")"},
    {"php.exe", {"a b", "tab\there"}, "\"php.exe\" \"a b\" \"tab\there\""},
    {"php.exe", {R"(say "hi")"}, R"("php.exe" "say \"hi\"")"},
    {"php.exe", {R"(no"space)"}, R"("php.exe" no\"space)"},
    {"php.exe", {R"(back\\"quote)"}, R"("php.exe" back\\\\\"quote)"},
    {"php.exe", {R"(C:\data dir\)"}, R"("php.exe" "C:\data dir\\")"},
    {"php.exe", {R"(C:\data\)"}, R"("php.exe" C:\data\)"},
    {"php.exe", {R"(a\\b)"}, R"("php.exe" a\\b)"},
    {R"(C:\dir\)", {}, R"("C:\dir\\")"},
    {"php.exe", {"Данные"}, R"("php.exe" Данные)"},
};

TEST(CommandLineQuoting, MatchesTheTable) {
    for (const auto& c : quote_cases) {
        EXPECT_EQ(quote_command_line(c.program, c.args), c.expected) << "program " << c.program;
    }
}

#ifdef _WIN32
TEST(CommandLineQuoting, RoundTripsThroughCommandLineToArgvW) {
    const std::vector<std::vector<std::string>> argument_lists = {
        {"artisan", "app:serve-local-api", "--port-file", R"(C:\Users\Иван Петров\AppData\Local\dev.malvek.desktop\server.port)"},
        {""},
        {"", "", "x"},
        {"a b", "\tlead", "trail\t", "mid dle"},
        {R"(")", R"("")", R"(a"b"c)", R"(" quoted ")"},
        {R"(\)", R"(\\)", R"(a\)", R"(a b\)", R"(a b\\)", R"(\")", R"(\\")", R"(a\\\"b)"},
        {"Данные пользователя", "МАЛВЕК", "emoji 😀"},
    };
    const std::string program = R"(C:\Program Files\МАЛВЕК\app\php\php.exe)";
    for (const auto& args : argument_lists) {
        std::wstring line = platform::utf8_to_wide(quote_command_line(program, args));
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> parsed;
        for (int i = 0; i < argc; ++i) parsed.push_back(platform::wide_to_utf8(argv[i]));
        LocalFree(argv);
        std::vector<std::string> expected{program};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(parsed, expected) << platform::wide_to_utf8(line);
    }
}
#endif

}  // namespace
}  // namespace malvek
