#pragma once
// The shell's own page for a server that ended while the shell runs: what happened, the last
// lines the server wrote, and a button that restarts the shell.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace malvek {

// The path on the shell's own origin that the page's button leads to.
inline constexpr std::string_view restart_link_path = "/restart";

// How the server ended, in Russian: "код завершения 1", "сигнал 9"; a Windows status past the
// 31-bit range (an NTSTATUS such as 0xC0000005) in hexadecimal, as it is documented.
std::string server_exit_russian_text(const platform::ServerExit& exit);

// The page, in Russian; the server's lines are escaped for HTML. Its button leads to
// `restart_url` (the restart path on the shell's own origin).
std::string server_stopped_page(const platform::ServerExit& exit, const std::vector<std::string>& last_lines,
                                std::string_view restart_url);

}  // namespace malvek
