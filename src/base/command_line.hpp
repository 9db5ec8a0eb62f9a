#pragma once
// The Windows command line of a child process, quoted so that the child's standard argument
// parsing (CommandLineToArgvW, the C runtime) gives back exactly the program and arguments.
#include <span>
#include <string>
#include <string_view>

namespace malvek {

// The program is always quoted; an argument is quoted when it is empty or holds a space or a tab.
// Backslashes are literal unless they precede a quote: then they are doubled, and so are the
// trailing backslashes of a quoted argument. Text is UTF-8 in and out.
std::string quote_command_line(std::string_view program, std::span<const std::string> args);

}  // namespace malvek
