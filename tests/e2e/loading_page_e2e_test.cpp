// The shell's own origin: every path answers with the built-in loading page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// Each address is loaded by a separate run of this test binary in its probe_page mode; the
// script's JSON comes back through a file, and the checks read that.
TEST(LoadingPage, EveryPathOfTheShellsOwnOriginShowsTheLoadingPage) {
    testing::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    const fs::path work = session.dir() / "work";
    fs::create_directories(work);
    const std::string script =
        "return JSON.stringify({title: document.title, text: document.body.innerText.trim(),"
        " background: getComputedStyle(document.body).backgroundColor,"
        " color: getComputedStyle(document.body).color,"
        " scripts: document.scripts.length, links: document.links.length})";

    // The root, a plain file name, and a nested stylesheet path with a query: neither depth,
    // extension nor query may change the answer.
    for (const char* url : {"malvek://app/", "malvek://app/index.html", "malvek://app/no/such/page.css?x=1"}) {
        SCOPED_TRACE(url);
        const fs::path out = work / "page.json";
        // Every round reuses this file name, so a leftover would pass for the next address's
        // answer.
        fs::remove(out);
        ShellProcess probe(test_executable(), {"--child", "probe_page", url, script, out.string()}, {}, work);
        auto status = probe.wait_exit(60s);
        ASSERT_TRUE(status);
        ASSERT_EQ(*status, 0) << probe.stderr_text();
        // With exceptions off, empty or broken text gives a discarded value, which fails the
        // is_object check below and prints the text.
        auto page = nlohmann::json::parse(read_file(out), nullptr, false);
        ASSERT_TRUE(page.is_object()) << read_file(out);
        EXPECT_EQ(page["title"], "МАЛВЕК");
        EXPECT_EQ(page["text"], "Загрузка\u2026");
        // Computed colours come back in rgb() form however the style writes them: #111 reads as
        // 17, 17, 17.
        EXPECT_EQ(page["background"], "rgb(17, 17, 17)");
        EXPECT_EQ(page["color"], "rgb(170, 170, 170)");
        EXPECT_EQ(page["scripts"], 0);
        EXPECT_EQ(page["links"], 0);
    }
}

}  // namespace
}  // namespace malvek::e2e
