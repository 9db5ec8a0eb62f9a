#pragma once
// The table of quoted command lines, shared by the exact-text test and the Windows round trip.
#include <string>
#include <vector>

namespace malvek {

struct QuoteCase {
    std::string program;
    std::vector<std::string> args;
    std::string expected;
};

inline const std::vector<QuoteCase> quote_cases = {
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

}  // namespace malvek
