// The page's downloads on Windows by the Linux shell's rule: the app's own, blob: and data: are
// saved in the Downloads folder under a free name without the runtime's own UI; anything else is
// cancelled. Raised by the stand-in runtime as DownloadStarting.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "identity.hpp"
#include "platform/app.hpp"
#include "platform/tray.hpp"
#include "platform/windows/app_loop.hpp"
#include "platform/windows/webview_downloads.hpp"
#include "platform/windows/webview_window.hpp"
#include "support/standin.hpp"
#include "support/standin_webview2.hpp"
#include "support/windows_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace malvek::platform;
using namespace malvek::testing::webview2;

// Scheme, host and port with no trailing slash, so the rule must itself decide where the origin
// ends in an address.
constexpr std::wstring_view server = L"http://127.0.0.1:8123";

TEST(WindowDownloads, OnlyTheAppsOwnAndThePagesOwnDataMaySave) {
    struct Case {
        const wchar_t* uri;
        bool allowed;
    };
    // Port 81234 begins with the same characters as the server's 8123, so a bare prefix comparison
    // would let it through; what follows the port has to be looked at too. The origin with nothing
    // after it must still pass, and capitals in the scheme make no difference.
    const Case cases[] = {
        {L"http://127.0.0.1:8123/export/staff.csv", true},
        {L"http://127.0.0.1:8123", true},
        {L"HTTP://127.0.0.1:8123/report?x=1", true},
        {L"blob:http://127.0.0.1:8123/5f0c-11", true},
        {L"data:text/csv;base64,YSxi", true},
        {L"http://127.0.0.1:81234/other-server", false},
        {L"http://127.0.0.1:8124/neighbour", false},
        {L"https://127.0.0.1:8123/other-scheme", false},
        {L"https://example.com/file.zip", false},
        {L"file:///C:/Windows/win.ini", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::download_allowed(c.uri, server), c.allowed) << fs::path(c.uri).string();
    }
}

TEST(WindowDownloads, AFileThereAlreadyGivesTheNextFreeName) {
    const fs::path folder = L"C:\\Users\\me\\Downloads";
    std::set<fs::path> there;
    // Answers from the set instead of the disk. The set is captured by reference, so each new
    // value given to it below changes what the next call finds taken.
    auto taken = [&there](const fs::path& path) { return there.count(path) > 0; };
    EXPECT_EQ(win::free_download_path(folder, L"staff.csv", taken), folder / L"staff.csv");
    // Numbering starts at 2 and goes before the extension: staff.csv and staff (2).csv are both
    // taken, so the search moves on to staff (3).csv.
    there = {folder / L"staff.csv", folder / L"staff (2).csv"};
    EXPECT_EQ(win::free_download_path(folder, L"staff.csv", taken), folder / L"staff (3).csv");
    // With no extension to keep last, the number goes at the very end of the name.
    there = {folder / L"README"};
    EXPECT_EQ(win::free_download_path(folder, L"README", taken), folder / L"README (2)");
    EXPECT_EQ(win::free_download_path(folder, L"", taken), folder / L"download") << "no name proposed";
    // Joined to the folder as it stands, this name would climb two levels out of it; the expected
    // result keeps the last component alone.
    EXPECT_EQ(win::free_download_path(folder, L"..\\..\\evil.exe", taken), folder / L"evil.exe")
        << "only the name is taken from the page";
}

// The handler itself, into a scratch folder: the runtime's own UI hidden, the folder the shell's.
TEST(WindowDownloads, ASavedDownloadGoesToTheFolderUnderAFreeNameAndTheRestIsCancelled) {
    malvek::testing::TempDir folder("downloads");
    // The handler is given no test of its own for taken names, so a real file has to occupy
    // staff.csv. The temporary stream closes at the end of this statement, before the handler
    // runs.
    std::ofstream(folder.path() / "staff.csv") << "taken";
    struct Case {
        const wchar_t* uri;
        bool saved;
        const wchar_t* file;  // in the folder, when saved
    };
    // Both saved cases expect the number 2 because the handler merely chooses a path and nothing
    // here writes the file; the second case again finds staff.csv alone in the folder.
    const Case cases[] = {
        {L"http://127.0.0.1:8123/export", true, L"staff (2).csv"},
        {L"blob:http://127.0.0.1:8123/5f0c-11", true, L"staff (2).csv"},
        {L"https://example.com/staff.csv", false, L""},
    };
    for (const auto& c : cases) {
        FakeDownloadArgs args;
        args.operation.uri = c.uri;
        // The proposed path lies in another folder, which shows that its file name is kept and its
        // directory is replaced.
        args.result_path = L"C:\\Users\\me\\Downloads\\staff.csv";
        // Stays empty unless the handler calls back, so it shows both whether the callback ran and
        // which path it was given.
        std::optional<fs::path> told;
        win::on_download_starting(&args.iface, server, folder.path(),
                                  [&told](ICoreWebView2DownloadOperation*, const fs::path& file) { told = file; });
        const std::string what = fs::path(c.uri).string();
        if (c.saved) {
            // An allowed download must leave the cancel flag untouched, which is not the same as
            // setting it to FALSE.
            EXPECT_EQ(args.cancel, std::nullopt) << what;
            EXPECT_EQ(args.handled, std::optional<BOOL>(TRUE)) << what << ": the runtime's own UI stays hidden";
            EXPECT_EQ(fs::path(args.result_path), folder.path() / c.file) << what;
            EXPECT_EQ(told, std::optional<fs::path>(folder.path() / c.file)) << what;
        } else {
            EXPECT_EQ(args.cancel, std::optional<BOOL>(TRUE)) << what;
            EXPECT_FALSE(told) << what;
        }
    }
}

TEST(WindowDownloads, TheNoticeNamesTheFolderAsThePersonSeesItAndTheFile) {
    // Wide text goes in and UTF-8 bytes come out. Escapes on both sides keep the comparison
    // independent of the encoding the compiler assumes for this source.
    EXPECT_EQ(win::download_notice_text(L"\u0417\u0430\u0433\u0440\u0443\u0437\u043A\u0438", L"staff (2).csv"),
              "\xD0\xA1\xD0\xBE\xD1\x85\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xBE \xD0\xB2 "
              "\xC2\xAB\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8\xC2\xBB: staff (2).csv");
}

// A tray icon that records its balloons.
struct RecordingTray final : TrayIcon {
    std::vector<std::pair<std::string, std::string>> balloons;
    std::function<void()> last_click;
    malvek::Result<> set_image(const RgbaImage&) override { return {}; }
    malvek::Result<> notify(std::string_view title, std::string_view body, std::function<void()> on_click) override {
        // The views are copied into owned strings because the test reads them after the
        // application loop has returned.
        balloons.emplace_back(title, body);
        last_click = std::move(on_click);
        return {};
    }
};

// Through the window: the rule from the start, on the server's origin, and the tray's balloon
// once a saved download has finished (none for one that broke off, none for a cancelled one).
TEST(WindowDownloads, TheWindowAppliesTheRuleAndTheTrayTellsOfEachFinishedDownload) {
    if (!malvek::testing::desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    FakeWebView& webview = runtime.controller.webview;
    auto tray = std::make_shared<RecordingTray>();
    // Declared outside the loop so that they outlive it: the downloads finish inside the callback,
    // and the results are read after run_app returns.
    FakeDownloadArgs own, broken, outside;
    own.operation.uri = L"http://127.0.0.1:8123/export";
    own.result_path = L"C:\\x\\report-window-test.csv";
    broken.operation.uri = L"blob:http://127.0.0.1:8123/1";
    broken.result_path = L"C:\\x\\broken-window-test.csv";
    outside.operation.uri = L"https://example.com/a.zip";
    outside.result_path = L"C:\\x\\a.zip";
    // Carries a failure out of the callback, since an ASSERT inside a lambda would leave just the
    // lambda and not the test.
    std::optional<std::string> error;
    run_app(
        [&](App& app) {
            App::Loop::of(app).tray_icon = tray;
            auto window = create_window_with(app, malvek::testing::main_options(false), runtime.starter());
            if (!window) error = window.error().text;
            // All three are raised before any of them ends, so the window has to keep the two
            // allowed downloads apart when they finish.
            for (auto* args : {&own, &broken, &outside}) webview.raise_download(*args);
            own.operation.finish(download_completed);
            broken.operation.finish(download_interrupted);
            app.request_exit(0);
        },
        [](App&, RunEvent) {});
    // Failure to create a window counts as a limit of the machine and skips the test; an error
    // with any other text fails it below.
    if (error && error->starts_with("cannot create the window")) GTEST_SKIP() << *error;
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(own.cancel, std::nullopt);
    EXPECT_EQ(own.handled, std::optional<BOOL>(TRUE));
    EXPECT_EQ(fs::path(own.result_path).parent_path(), win::downloads_folder());
    // The window uses the person's real Downloads folder, so the name comes back without a number
    // just as long as no file there has it already; hence the unusual name.
    EXPECT_EQ(fs::path(own.result_path).filename(), fs::path(L"report-window-test.csv"));
    EXPECT_EQ(outside.cancel, std::optional<BOOL>(TRUE));
    // An ASSERT, because the lines below read the first element.
    ASSERT_EQ(tray->balloons.size(), 1u) << "one balloon: the finished download's";
    EXPECT_EQ(tray->balloons[0].first, std::string(malvek::identity::product_name));
    EXPECT_NE(tray->balloons[0].second.find("report-window-test.csv"), std::string::npos) << tray->balloons[0].second;
    // Checks that an action came with the balloon; the action itself is not run.
    EXPECT_TRUE(tray->last_click) << "a click shows the file in its folder";
}

}  // namespace
