#pragma once
// The shell's own pages for a page whose process failed under it: one that ended ("Страница
// перестала работать", with "Перезагрузить") and one that stopped answering ("Подождать" and
// "Перезагрузить"). Both windows, Linux's and Windows', show them; the buttons are links to the
// shell's own origin, which the window's navigation rule turns into the action.
#include <string>
#include <string_view>

namespace malvek {

// The paths on the shell's own origin that the pages' buttons lead to.
inline constexpr std::string_view page_reload_link_path = "/page-reload";
inline constexpr std::string_view page_wait_link_path = "/page-wait";

// The page's process ended. Its button leads to `reload_url`.
std::string page_crashed_page(std::string_view reload_url);

// The page's process stopped answering. "Подождать" leads to `wait_url`, "Перезагрузить" to
// `reload_url` (which ends the hung process and loads the page again).
std::string page_unresponsive_page(std::string_view wait_url, std::string_view reload_url);

}  // namespace malvek
