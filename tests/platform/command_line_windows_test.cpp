// The server's command line through the system's own parser: the child gets its program and
// arguments back unchanged.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "base/command_line.hpp"
#include "platform/windows/wide_text.hpp"
#include "unit/command_line_cases.hpp"

namespace malvek {
namespace {

// Quotes a program and its arguments into one line, lets CommandLineToArgvW split it again and
// expects the same list back. Text goes from UTF-8 to wide for the system call and back to UTF-8
// for the comparison, so non-ASCII arguments test both conversions too.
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
        // The pointer array and its strings share one allocation, so the arguments are copied out
        // before this single free.
        LocalFree(argv);
        // The program itself comes back as the first parsed element, ahead of the arguments.
        std::vector<std::string> expected{program};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(parsed, expected) << platform::wide_to_utf8(line);
    }
}

}  // namespace
}  // namespace malvek
