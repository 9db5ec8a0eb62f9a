/*
 * Carries what a web page observes back to a test through a server's request log. The child mode
 * fills the template's two placeholders once at start and gives serve_pages a function that picks
 * an answer from the request line. In the browser, the page's script puts each observation into
 * the query of a GET /report request. On the test's side, page_reports turns those log lines into
 * maps of decoded values, and last_report searches its result. The reading functions keep no state
 * and read the log afresh on each call, so a test can poll them until a report arrives.
 */
#include "reporting_page.hpp"

#include <algorithm>
#include <cstdlib>

#include "support/child_mode.hpp"

namespace malvek::e2e {
namespace {

// Blocks at fixed places, so that clicks need no layout of their own. $MALVEK_OUTSIDE_URL is the
// outside link's address; with $MALVEK_PAGE_OWN_KEYS=1 the page takes Ctrl+F itself.
constexpr std::string_view page_template = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>page</title>
<style>
body { margin: 0; font: 16px sans-serif; }
.spot { position: absolute; left: 0; width: 600px; height: 40px; display: block; }
</style></head><body>
<p class="spot" id="text" style="top: 0">alpha beta alpha gamma alpha</p>
<a class="spot" style="top: 50px" href="/second">second</a>
<a class="spot" style="top: 100px" href="/files/staff.csv">staff.csv</a>
<a class="spot" style="top: 150px" href="OUTSIDE_URL">outside</a>
<form class="spot" style="top: 200px" method="post" action="/submitted">
  <input type="hidden" name="n" value="1"><button style="width: 600px; height: 40px">send</button></form>
<input class="spot" style="top: 250px" id="paste">
<input class="spot" style="top: 300px" type="file" multiple>
<input class="spot" style="top: 350px" type="file">
<script>
const report = (event, extra = '') => fetch('/report?event=' + event + '&path=' + encodeURIComponent(location.pathname) +
  '&w=' + innerWidth + '&h=' + innerHeight + '&lang=' + navigator.language + '&focus=' + document.hasFocus() + extra);
addEventListener('pageshow', () => report('show'));
addEventListener('resize', () => report('resize'));
addEventListener('blur', () => report('blur'));
addEventListener('focus', () => report('focus'));
document.addEventListener('selectionchange', () => {
  const s = getSelection();
  if (s.rangeCount && s.toString()) report('selection', '&at=' + s.getRangeAt(0).startOffset + '&text=' + s.toString());
});
if (OWN_KEYS) addEventListener('keydown', e => {
  if (e.ctrlKey && e.key == 'f') { e.preventDefault(); report('own-find'); }
});
document.getElementById('paste').addEventListener('input', e => report('pasted', '&value=' + encodeURIComponent(e.target.value)));
</script>
</body></html>)html";

// Replaces the first occurrence alone, which is enough because each placeholder stands once in the
// template. Text without the placeholder comes back unchanged.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
    if (auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// Undoes percent-encoding byte by byte, so a UTF-8 letter sent as several escapes comes together
// again: "%2Fsecond" gives "/second", and "%D0%98" gives the two bytes of one Cyrillic letter. A
// plus sign stays a plus sign, because encodeURIComponent writes a space as %20.
std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text; a percent sign too near the end is copied as it
        // is.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::vector<Report> page_reports(const fs::path& requests_log) {
    std::vector<Report> reports;
    for (const std::string& line : read_lines(requests_log)) {
        const std::string prefix = "GET /report?";
        // Searching backwards from position 0 can match at the start of the line alone, so this is
        // a starts-with test.
        if (line.rfind(prefix, 0) != 0) continue;
        std::string_view query(line);
        query.remove_prefix(prefix.size());
        // The query ends at the space before the protocol version; the page's own text must not be
        // able to move that end.
        query = query.substr(0, query.find(' '));
        Report report;
        while (!query.empty()) {
            std::string_view pair = query.substr(0, query.find('&'));
            // The extra 1 drops the ampersand. The last pair has none, hence the min: with
            // "w=1340&h=900" the first round removes 7 characters and the second 5, not 6, which
            // leaves the query empty and ends the loop.
            query.remove_prefix(std::min(query.size(), pair.size() + 1));
            auto eq = pair.find('=');
            // Splitting comes before decoding, so an encoded "&" or "=" stays part of its value. A
            // pair without "=" is dropped, and a repeated name keeps its last value.
            if (eq != std::string_view::npos) report[std::string(pair.substr(0, eq))] = decoded(pair.substr(eq + 1));
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

std::optional<Report> last_report(const fs::path& requests_log, const std::string& event) {
    auto reports = page_reports(requests_log);
    // Going from the end makes the first match the latest one. The lookup adds an empty "event" to
    // a report that lacks it, which touches just this local copy.
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
        if ((*it)["event"] == event) return *it;
    return std::nullopt;
}

long requests_of(const fs::path& requests_log, const std::string& line) {
    auto lines = read_lines(requests_log);
    return std::count(lines.begin(), lines.end(), line);
}

}  // namespace malvek::e2e

// Keeps the shell's server contract; answers /report with 204, /files/staff.csv with a CSV file,
// and every other path (GET or POST) with the page.
MALVEK_CHILD_MODE(reporting_page_server) {
    using namespace malvek::e2e;
    const char* outside = std::getenv("MALVEK_OUTSIDE_URL");
    const char* own_keys = std::getenv("MALVEK_PAGE_OWN_KEYS");
    std::string page = replaced(std::string(page_template), "OUTSIDE_URL", outside ? outside : "https://example.org/");
    // The placeholder becomes a JavaScript literal, so with "false" the key listener is never
    // added and Ctrl+F is left to the shell. Any value other than "1" counts as off.
    page = replaced(page, "OWN_KEYS", own_keys && std::string(own_keys) == "1" ? "true" : "false");
    const std::string page_answer = http_ok("text/html; charset=utf-8", page);
    const std::string csv_answer = http_ok("text/csv", "name,room\nИванов,101\n");
    // The lambda copies the finished answers, so no request builds a page again.
    return serve_pages(args, [=](const std::string& line) {
        if (line.find(" /report?") != std::string::npos) return std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        // The spaces on both sides make this match the whole path; a longer path or one with a
        // query gets the page.
        if (line.find(" /files/staff.csv ") != std::string::npos) return csv_answer;
        return page_answer;
    });
}
