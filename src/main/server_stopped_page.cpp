/*
 * Turns the way the server ended into a short Russian phrase and builds the HTML page around it.
 * The page function places that phrase in its first paragraph, then adds the server's last lines
 * if there are any, and ends with the restart link.
 */
#include "main/server_stopped_page.hpp"

#include <cstdint>
#include <cstdio>

#include "main/html_text.hpp"

namespace malvek {

std::string server_exit_russian_text(const platform::ServerExit& exit) {
    // A nonzero signal wins: the exit code is then not looked at.
    if (exit.signal != 0) return "сигнал " + std::to_string(exit.signal);
    if (exit.code < 0) {
        char hex[16];
        // The cast keeps the low 32 bits, so -1073741819 prints as 0xC0000005; those ten
        // characters and the terminator fit the buffer.
        std::snprintf(hex, sizeof hex, "0x%08X", unsigned(std::uint32_t(exit.code)));
        return std::string("код завершения ") + hex;
    }
    return "код завершения " + std::to_string(exit.code);
}

std::string server_stopped_page(const platform::ServerExit& exit, const std::vector<std::string>& last_lines,
                                std::string_view restart_url) {
    std::string page = R"(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<title>МАЛВЕК</title>
<style>
body { background: #111; color: #ccc; font: 14px system-ui, sans-serif; margin: 0; padding: 48px; }
h1 { font-size: 22px; color: #eee; margin: 0 0 8px; }
pre { background: #1c1c1c; color: #bbb; padding: 12px; max-height: 50vh; overflow: auto; white-space: pre-wrap; }
a.button { display: inline-block; margin-top: 16px; padding: 10px 20px; background: #2d6cdf; color: #fff;
           text-decoration: none; border-radius: 4px; }
</style>
</head>
<body>
<h1>Сервер МАЛВЕК остановился</h1>
<p>Сервер завершил работу: )";
    page += server_exit_russian_text(exit);
    page += ".</p>\n";
    // With no lines, both the caption and the block are left out, so no empty box shows.
    if (!last_lines.empty()) {
        page += "<p>Последние строки вывода сервера (строки о соединениях, проверке готовности и опросах "
                "состояния опущены):</p>\n<pre>";
        for (const std::string& line : last_lines) {
            // Server output can hold any characters, so each line is escaped before it joins the
            // markup; the newline after it survives because the block is preformatted.
            append_html_escaped(page, line);
            page += '\n';
        }
        page += "</pre>\n";
    }
    page += "<a class=\"button\" href=\"";
    append_html_escaped(page, restart_url);
    page += "\">Перезапустить</a>\n</body>\n</html>\n";
    return page;
}

}  // namespace malvek
