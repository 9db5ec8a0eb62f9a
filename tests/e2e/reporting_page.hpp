#pragma once
// A server page that tells the test what it sees: every "show" (load or return through the
// history), resize, focus and blur of the page, the selection's place, a paste, and a Ctrl+F it
// took itself, as GET /report?event=...&path=...&w=<innerWidth>&h=<innerHeight>&lang=<navigator.language>
// &focus=<document.hasFocus()>
// requests in the server's request log. The child mode "reporting_page_server" serves it.
#include <map>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace malvek::e2e {

// Where the page's blocks are, at 100 % zoom: a click at (x, y) lands on the block.
struct PageSpot {
    int x, y;
};
inline constexpr PageSpot text_spot{200, 20};
inline constexpr PageSpot second_link{200, 70};        // /second
inline constexpr PageSpot own_file_link{200, 120};     // /files/staff.csv
inline constexpr PageSpot outside_link{200, 170};      // $MALVEK_OUTSIDE_URL
inline constexpr PageSpot send_button{200, 220};       // posts the form to /submitted
inline constexpr PageSpot paste_field{200, 270};       // reports what is pasted into it
inline constexpr PageSpot files_field{200, 320};      // <input type="file" multiple>
inline constexpr PageSpot file_field{200, 370};       // <input type="file">
inline constexpr PageSpot empty_spot{700, 600};

using Report = std::map<std::string, std::string>;

// The reports in the request log, in order.
std::vector<Report> page_reports(const fs::path& requests_log);
// The latest report of `event`, if any.
std::optional<Report> last_report(const fs::path& requests_log, const std::string& event);
// How many requests the log holds with exactly this request line ("POST /submitted HTTP/1.1").
long requests_of(const fs::path& requests_log, const std::string& line);

}  // namespace malvek::e2e
