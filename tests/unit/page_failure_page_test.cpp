// The shell's own pages for a page whose process ended or stopped answering: what they say, and
// that each button leads where the window's rule expects, with the address made harmless.
#include <gtest/gtest.h>

#include <string>

#include "main/page_failure_page.hpp"

namespace malvek {
namespace {

// Builds each page from plain button addresses and searches the returned markup as text, so the
// checks depend on exact spelling, quoting and order. The helper counts matches that do not
// overlap, because it resumes the search after the end of each one. Its part must not be empty:
// the position would then never advance and the loop would not end.
std::size_t count(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(PageFailurePage, ACrashedPageSaysSoAndOffersOnlyAReload) {
    const std::string page = page_crashed_page("malvek://app/page-reload");
    EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.find("<h1>Страница перестала работать</h1>"), std::string::npos) << page;
    EXPECT_NE(page.find("href=\"malvek://app/page-reload\">Перезагрузить</a>"), std::string::npos) << page;
    // The trailing space matches a link's opening tag but not its closing one, so the count is the
    // number of buttons.
    EXPECT_EQ(count(page, "<a "), 1u) << page;
    EXPECT_EQ(page.find("Подождать"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(PageFailurePage, AnUnresponsivePageOffersToWaitOrToReload) {
    const std::string page = page_unresponsive_page("https://malvek.app/page-wait", "https://malvek.app/page-reload");
    EXPECT_NE(page.find("<h1>Страница не отвечает</h1>"), std::string::npos) << page;
    const auto wait = page.find("href=\"https://malvek.app/page-wait\">Подождать</a>");
    const auto reload = page.find("href=\"https://malvek.app/page-reload\">Перезагрузить</a>");
    ASSERT_NE(wait, std::string::npos) << page;
    ASSERT_NE(reload, std::string::npos) << page;
    EXPECT_LT(wait, reload) << "waiting comes first: it loses nothing";
    EXPECT_EQ(count(page, "<a "), 2u) << page;
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(PageFailurePage, TheButtonsAddressesNeverBecomeMarkup) {
    const std::string evil = "x\"><script>alert(1)</script>&";
    for (const std::string& page : {page_crashed_page(evil), page_unresponsive_page(evil, evil)}) {
        EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
        // The exact text also shows that each character is escaped once. Escaping the ampersand
        // after the others would escape the entities already written for the quote and the
        // brackets.
        EXPECT_NE(page.find("x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;"), std::string::npos) << page;
    }
}

}  // namespace
}  // namespace malvek
