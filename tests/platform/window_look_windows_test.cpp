// How the main window looks before and around its page: icons sharp at the taskbar's sizes, the
// loading page's colour behind the webview, the title bar following the system's dark mode.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/windows/webview_window.hpp"
#include "platform/windows/window_icon.hpp"
#include "platform/windows/window_theme.hpp"
#include "support/built_shell_windows.hpp"
#include "support/standin_webview2.hpp"
#include "support/windows_desktop.hpp"

namespace {

using namespace malvek::platform;
using namespace malvek::testing::webview2;

// The width of an icon's colour image.
int icon_width(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

// The taskbar and Alt+Tab draw 32 px at 100 % and 48 px at 150 %: the shell's icon group has
// both, so neither is scaled up from 16 px.
TEST(WindowIcons, TheShellsIconGroupGivesEachSizeItsOwnImage) {
    HMODULE shell = LoadLibraryExW(malvek::testing::built_shell_path().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(shell, nullptr) << "the built shell is not there";
    for (int size : {16, 32, 48}) {
        HICON icon = icon_from_group(shell, shell_icon_group_id, size);
        ASSERT_NE(icon, nullptr) << size;
        EXPECT_EQ(icon_width(icon), size);
        DestroyIcon(icon);
    }
    EXPECT_EQ(icon_from_group(shell, shell_icon_group_id + 1, 32), nullptr) << "no such group";
    FreeLibrary(shell);
}

// The person's choice of dark or light apps, read from a scratch key of the same form.
TEST(WindowTitleBar, DarkOnlyWhenAppsUseTheLightThemeIsZero) {
    const std::wstring key = L"Software\\MalvekTests\\Personalize-" + std::to_wstring(GetCurrentProcessId());
    struct Case {
        const char* what;
        std::optional<DWORD> light;
        bool dark;
    };
    const Case cases[] = {{"dark", 0u, true}, {"light", 1u, false}, {"no choice", std::nullopt, false}};
    for (const auto& c : cases) {
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        if (c.light) RegSetValueExW(handle, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*c.light), 4);
        RegCloseKey(handle);
        EXPECT_EQ(win::apps_use_dark_theme(HKEY_CURRENT_USER, key), c.dark) << c.what;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    EXPECT_FALSE(win::apps_use_dark_theme(HKEY_CURRENT_USER, key)) << "no key at all";
}

// The webview shows the loading page's #111 until the page paints; a runtime without the
// setting still makes the window.
TEST(WindowBackground, TheWebViewStartsOnTheLoadingPagesColour) {
    if (!malvek::testing::desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    for (bool has_setting : {true, false}) {
        FakeRuntime runtime;
        runtime.controller.has_background_setting = has_setting;
        std::optional<std::string> error;
        run_app(
            [&](App& app) {
                auto window = create_window_with(app, malvek::testing::main_options(false), runtime.starter());
                if (!window) error = window.error().text;
                app.request_exit(0);
            },
            [](App&, RunEvent) {});
        if (error && error->starts_with("cannot create the window")) GTEST_SKIP() << *error;
        ASSERT_FALSE(error) << *error;
        const auto& color = runtime.controller.second.background;
        if (has_setting) {
            ASSERT_TRUE(color);
            EXPECT_EQ((std::array<int, 4>{color->A, color->R, color->G, color->B}),
                      (std::array<int, 4>{255, 0x11, 0x11, 0x11}));
        } else {
            EXPECT_FALSE(color);
        }
    }
}

// The zoom kept from the last start is the webview's first; each the person chooses is told.
TEST(WindowZoom, TheKeptZoomComesBackAndEachNewOneIsTold) {
    if (!malvek::testing::desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    std::vector<double> told;
    auto options = malvek::testing::main_options(false);
    options.zoom = 1.5;
    options.zoom_changed = [&told](double factor) { told.push_back(factor); };
    std::optional<std::string> error;
    std::optional<double> at_start;
    run_app(
        [&](App& app) {
            auto window = create_window_with(app, std::move(options), runtime.starter());
            if (!window) error = window.error().text;
            at_start = runtime.controller.zoom;
            runtime.controller.raise_zoom(2.0);
            app.request_exit(0);
        },
        [](App&, RunEvent) {});
    if (error && error->starts_with("cannot create the window")) GTEST_SKIP() << *error;
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(at_start, std::optional<double>(1.5));
    EXPECT_EQ(told, std::vector<double>{2.0});
}

}  // namespace
