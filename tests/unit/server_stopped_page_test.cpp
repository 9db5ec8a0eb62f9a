// The shell's page for a server that has stopped: what it says, the server's last lines made
// harmless, and the button's address.
#include <gtest/gtest.h>

#include "main/server_stopped_page.hpp"

namespace malvek {
namespace {

TEST(ServerStoppedPage, SaysWhatHappenedShowsTheLastLinesAndOffersARestart) {
    const std::string page = server_stopped_page(
        "exit status 255", {"PHP Fatal error: <b>x</b> & \"y\"", "second line"}, "malvek://app/restart");
    EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.find("Сервер МАЛВЕК остановился"), std::string::npos);
    EXPECT_NE(page.find("exit status 255"), std::string::npos);
    EXPECT_NE(page.find("PHP Fatal error: &lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;\nsecond line\n"), std::string::npos)
        << page;
    EXPECT_EQ(page.find("<b>x</b>"), std::string::npos) << "the server's text became markup";
    EXPECT_NE(page.find("href=\"malvek://app/restart\">Перезапустить</a>"), std::string::npos) << page;
}

TEST(ServerStoppedPage, WithoutOutputThereIsNoEmptyBlock) {
    const std::string page = server_stopped_page("signal 9", {}, "https://malvek.app/restart");
    EXPECT_NE(page.find("signal 9"), std::string::npos);
    EXPECT_EQ(page.find("<pre>"), std::string::npos);
    EXPECT_NE(page.find("href=\"https://malvek.app/restart\""), std::string::npos);
}

}  // namespace
}  // namespace malvek
