// The shell's page for a server that has stopped: what it says, in Russian, the server's last
// lines made harmless, and the button's address.
#include <gtest/gtest.h>

#include "main/server_stopped_page.hpp"

namespace malvek {
namespace {

// Renders the page from an exit record, a list of output lines and a restart address, then
// searches the markup for text that must or must not be there. The wording of the exit is checked
// both as server_exit_russian_text returns it and inside the page, so the two have to agree.
TEST(ServerStoppedPage, SaysWhatHappenedShowsTheLastLinesAndOffersARestart) {
    const std::string page = server_stopped_page(platform::ServerExit{.code = 255, .signal = 0},
                                                 {"PHP Fatal error: <b>x</b> & \"y\"", "second line"},
                                                 "malvek://app/restart");
    EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.find("Сервер МАЛВЕК остановился"), std::string::npos);
    EXPECT_NE(page.find("Сервер завершил работу: код завершения 255."), std::string::npos) << page;
    // Each output line ends with its own newline, the last one included, and the lines keep the
    // order they were given in.
    EXPECT_NE(page.find("PHP Fatal error: &lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;\nsecond line\n"), std::string::npos)
        << page;
    EXPECT_EQ(page.find("<b>x</b>"), std::string::npos) << "the server's text became markup";
    EXPECT_NE(page.find("href=\"malvek://app/restart\">Перезапустить</a>"), std::string::npos) << page;
}

TEST(ServerStoppedPage, WithoutOutputThereIsNoEmptyBlock) {
    const std::string page = server_stopped_page(platform::ServerExit{.code = 0, .signal = 9}, {},
                                                 "https://malvek.app/restart");
    EXPECT_NE(page.find("сигнал 9"), std::string::npos);
    // An empty list must leave out the whole block, not just its text.
    EXPECT_EQ(page.find("<pre>"), std::string::npos);
    EXPECT_NE(page.find("href=\"https://malvek.app/restart\""), std::string::npos);
}

TEST(ServerStoppedPage, TellsTheExitInRussian) {
    struct Case {
        platform::ServerExit exit;
        const char* text;
    };
    // A signal other than 0 wins over the code: code 1 with signal 15 reads as signal 15. The
    // value 0xC0000005 is negative as an int, -1073741819, and must still come out in hexadecimal.
    for (const Case& c : {
             Case{{.code = 1, .signal = 0}, "код завершения 1"},
             Case{{.code = 0, .signal = 0}, "код завершения 0"},
             Case{{.code = 0, .signal = 9}, "сигнал 9"},
             Case{{.code = 1, .signal = 15}, "сигнал 15"},
             // A Windows status, as the system documents it.
             Case{{.code = int(0xC0000005u), .signal = 0}, "код завершения 0xC0000005"},
         }) {
        EXPECT_EQ(server_exit_russian_text(c.exit), c.text);
        const std::string page = server_stopped_page(c.exit, {"line"}, "malvek://app/restart");
        EXPECT_NE(page.find(c.text), std::string::npos) << page;
        // The search covers the whole markup, so a style or attribute name containing one of these
        // words fails the test too.
        for (const char* english : {"exit", "status", "signal"}) EXPECT_EQ(page.find(english), std::string::npos) << page;
    }
}

}  // namespace
}  // namespace malvek
