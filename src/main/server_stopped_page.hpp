#pragma once
// The shell's own page for a server that ended while the shell runs: what happened, the last
// lines the server wrote, and a button that restarts the shell.
#include <string>
#include <string_view>
#include <vector>

namespace malvek {

// The path on the shell's own origin that the page's button leads to.
inline constexpr std::string_view restart_link_path = "/restart";

// The page, in Russian; the exit text and the lines are escaped for HTML. Its button leads to
// `restart_url` (the restart path on the shell's own origin).
std::string server_stopped_page(std::string_view server_exit, const std::vector<std::string>& last_lines,
                                std::string_view restart_url);

}  // namespace malvek
