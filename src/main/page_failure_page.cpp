/*
 * Builds two complete HTML documents as strings, one for a page whose process ended and one for a
 * page that hangs. Both start from the same head, which leaves the body open, add a heading and a
 * paragraph, append their links through one helper and then close the document. No state is kept
 * between calls, and the caller supplies the link targets.
 */
#include "main/page_failure_page.hpp"

#include "main/html_text.hpp"

namespace malvek {
namespace {

// The same look as the shell's other own pages; the buttons are plain links, so the pages need
// no script (the unresponsive one is shown beside a process that runs none).
constexpr std::string_view page_head = R"(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<title>МАЛВЕК</title>
<style>
body { background: #111; color: #ccc; font: 14px system-ui, sans-serif; margin: 0; padding: 48px; }
h1 { font-size: 22px; color: #eee; margin: 0 0 8px; }
a.button { display: inline-block; margin: 16px 12px 0 0; padding: 10px 20px; background: #2d6cdf; color: #fff;
           text-decoration: none; border-radius: 4px; }
a.button.secondary { background: #333; }
</style>
</head>
<body>
)";

// The address is escaped because it lands inside a quoted attribute; `text` goes in as it is, so
// pass only fixed wording that needs no escaping.
void append_button(std::string& page, std::string_view url, std::string_view text, bool secondary) {
    page += secondary ? "<a class=\"button secondary\" href=\"" : "<a class=\"button\" href=\"";
    append_html_escaped(page, url);
    page += "\">";
    page += text;
    page += "</a>\n";
}

}  // namespace

std::string page_crashed_page(std::string_view reload_url) {
    std::string page(page_head);
    page += "<h1>Страница перестала работать</h1>\n"
            "<p>Процесс, который показывал страницу, завершился. Перезагрузите её, чтобы продолжить.</p>\n";
    append_button(page, reload_url, "Перезагрузить", false);
    page += "</body>\n</html>\n";
    return page;
}

std::string page_unresponsive_page(std::string_view wait_url, std::string_view reload_url) {
    std::string page(page_head);
    page += "<h1>Страница не отвечает</h1>\n"
            "<p>Можно подождать, пока она ответит, или перезагрузить её: тогда несохранённое на ней "
            "будет потеряно.</p>\n";
    // Waiting comes first but in the grey secondary style, which leaves the blue button to
    // reloading, the choice that loses unsaved input.
    append_button(page, wait_url, "Подождать", true);
    append_button(page, reload_url, "Перезагрузить", false);
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace malvek
