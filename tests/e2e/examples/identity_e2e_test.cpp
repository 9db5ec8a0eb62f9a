// Two apps built on the shell with identities of their own, run at once by one user: this build
// (the default identity, on the demo) and an example shell (examples.build_shells). Each has its
// window under its own name, its own data folder with its own server, its own tray icon, and a
// one-shell claim that only its own second launch meets.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e_support.hpp"
#include "support/desktop_session.hpp"

namespace malvek::e2e {
namespace {

// The tray icons of the shells whose windows carry `window_class`: their small visible windows.
std::size_t tray_icons_of(const std::string& window_class) {
    std::istringstream ids(
        run_command("xdotool search --onlyvisible --classname '^" + window_class + "$' 2>/dev/null").output);
    std::size_t count = 0;
    for (unsigned long id; ids >> id;)
        if (auto g = window_geometry(id); g && g->width <= 64 && g->height <= 64) ++count;
    return count;
}

TEST(TwoIdentities, RunSideBySideEachWithItsOwnWindowDataFolderServerAndTrayIcon) {
    testing::DesktopSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    const fs::path work = session.dir() / "work";
    const fs::path example = fs::path(MALVEK_EXAMPLE_SHELLS) / "plain-php" / "malvek";
    ASSERT_TRUE(fs::exists(example)) << "the examples.build_shells fixture made no shell";
    const fs::path data_home = session.get("XDG_DATA_HOME");

    ShellProcess ours(shell_executable(), {}, {}, work / "ours");
    ShellProcess notes(example, {}, {}, work / "notes");
    ASSERT_TRUE(wait_until([&] { return visible_windows("МАЛВЕК").size() == 1; }, 60s)) << ours.stderr_text();
    ASSERT_TRUE(wait_until([&] { return visible_windows(MALVEK_EXAMPLE_PRODUCT).size() == 1; }, 60s))
        << notes.stderr_text();

    const fs::path our_data = data_home / "dev.malvek.desktop", their_data = data_home / MALVEK_EXAMPLE_IDENTIFIER;
    std::string our_port, their_port;
    ASSERT_TRUE(wait_until([&] { return !(our_port = read_file(our_data / "server.port")).empty(); }, 30s));
    ASSERT_TRUE(wait_until([&] { return !(their_port = read_file(their_data / "server.port")).empty(); }, 30s));
    EXPECT_NE(our_port, their_port);
    EXPECT_TRUE(fs::exists(our_data / "logs" / "malvek.log"));
    EXPECT_TRUE(fs::exists(their_data / "logs" / "malvek.log"));

    EXPECT_TRUE(wait_until([&] { return tray_icons_of("malvek") == 1 && tray_icons_of(MALVEK_EXAMPLE_PACKAGE) == 1; }, 30s))
        << "tray icons: " << tray_icons_of("malvek") << " and " << tray_icons_of(MALVEK_EXAMPLE_PACKAGE);

    // A second launch of the example goes to its own first shell and ends; neither shell moves.
    ShellProcess again(example, {}, {}, work / "again");
    auto again_status = again.wait_exit(30s);
    ASSERT_TRUE(again_status) << again.stderr_text();
    EXPECT_EQ(*again_status, 0) << again.stderr_text();
    EXPECT_TRUE(ours.running());
    EXPECT_TRUE(notes.running());
    EXPECT_EQ(read_file(their_data / "server.port"), their_port) << "the second launch started a server";

    for (auto* shell : {&ours, &notes}) {
        shell->terminate();
        auto status = shell->wait_exit(30s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << shell->stderr_text();
    }
    EXPECT_FALSE(fs::exists(our_data / "server.port"));
    EXPECT_FALSE(fs::exists(their_data / "server.port"));
}

}  // namespace
}  // namespace malvek::e2e
