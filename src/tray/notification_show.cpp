/*
 * Joins the fixed title with the body built for each event and drops the platform's result, so
 * callers never learn whether a notification was shown.
 */
#include "platform/notify.hpp"
#include "tray/notifications.hpp"

namespace malvek {

void show_problem_notification(platform::App& app, const std::vector<std::string>& domains) {
    (void)platform::show_notification(app, notification_title, problem_notification_body(domains));
}

void show_release_notification(platform::App& app, const ReleaseNotice& notice) {
    (void)platform::show_notification(app, notification_title, release_notification_body(notice.version));
}

}  // namespace malvek
