/*
 * Builds notification bodies as UTF-8 text, inserting domains and version exactly as given.
 */
#include "tray/notifications.hpp"

namespace malvek {

std::string problem_notification_body(const std::vector<std::string>& domains) {
    // Without names the general sentence stands alone, not a heading with nothing after it.
    if (domains.empty()) return "Обнаружены проблемы с сертификатами.";
    std::string body = "Проблемы: ";
    // The separator precedes every name but the first: "a" and "b" give "a, b".
    for (std::size_t i = 0; i < domains.size(); ++i) {
        if (i > 0) body += ", ";
        body += domains[i];
    }
    return body;
}

std::string release_notification_body(std::string_view version) {
    std::string body = "Доступна новая версия ";
    body += version;
    body += " \u2014 откройте приложение, чтобы перейти к загрузке.";
    return body;
}

}  // namespace malvek
