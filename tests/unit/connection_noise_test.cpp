// Which of the server's lines are about connections (the readiness probe, the status polls, PHP's
// built-in server's bookkeeping) and are left out of the stopped server's last lines.
#include <gtest/gtest.h>

#include "sidecar/connection_noise.hpp"

namespace malvek {
namespace {

TEST(ConnectionNoise, TellsConnectionLinesFromTheServersOwn) {
    struct Case {
        const char* line;
        bool noise;
    };
    for (const Case& c : {
             // PHP's built-in server, as it writes them (the probe's bare connection, a poll).
             Case{"[Mon Dec 21 21:37:27 2026] 127.0.0.1:51424 Accepted", true},
             Case{"[Mon Dec 21 21:37:27 2026] 127.0.0.1:51424 [200]: GET /api/tray-status", true},
             Case{"[Mon Dec 21 21:37:27 2026] 127.0.0.1:51424 [503]: GET /api/tray-status?x=1", true},
             Case{"[Mon Dec 21 21:37:27 2026] 127.0.0.1:51424 Closing", true},
             Case{"[Mon Dec 21 21:37:28 2026] 127.0.0.1:51446 Closed without sending a request; it was probably just "
                  "an unused speculative preconnection",
                  true},
             Case{"[Mon Dec  1 09:07:28 2026] [::1]:51446 Accepted", true},
             Case{"[4242] [Mon Dec 21 21:37:27 2026] 127.0.0.1:51424 Closing", true},
             // A plain request log.
             Case{"GET /api/tray-status 200", true},
             Case{"GET /api/tray-status", true},
             // The server's own words, and requests of the page, stay.
             Case{"[Mon Dec 21 21:37:27 2026] PHP 8.2.37 Development Server (http://127.0.0.1:18799) started", false},
             Case{"[Mon Dec 21 21:37:28 2026] 127.0.0.1:51432 [200]: GET /x?y", false},
             Case{"[Mon Dec 21 21:37:28 2026] 127.0.0.1:51432 [500]: POST /api/tray-status", false},
             Case{"[Mon Dec 21 21:37:28 2026] 127.0.0.1:51432 [200]: GET /api/tray-statuses", false},
             Case{"[Mon Dec 21 21:37:28 2026] PHP Fatal error:  Uncaught Error: Accepted", false},
             Case{"PHP Fatal error:  Allowed memory size exhausted in /app/index.php on line 3", false},
             Case{"GET /dashboard 200", false},
             Case{"Accepted", false},
             Case{"", false},
             Case{"[unterminated 127.0.0.1:1 Accepted", false},
         }) {
        EXPECT_EQ(is_connection_noise(c.line), c.noise) << c.line;
    }
}

}  // namespace
}  // namespace malvek
