#pragma once
// The notification-area icon: a hidden window of its own receives the icon's clicks, the menu's
// commands and the taskbar's restarts. Everything here runs on the thread that created it (the
// main thread); other threads go through the application's loop (see tray.cpp and notify.cpp).
#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/windows/popup_menu.hpp"

namespace malvek::platform::win {

class TrayWindow {
public:
    using MenuHandler = std::function<void(std::string_view id)>;

    // On the thread whose message loop will serve the icon (the main thread). Takes ownership of
    // `icon` in every case. Fails when the window cannot be made or the icon cannot be added.
    static Result<std::shared_ptr<TrayWindow>> create(HICON icon, std::shared_ptr<PopupMenu> menu,
                                                      MenuHandler on_menu);
    ~TrayWindow();
    TrayWindow(const TrayWindow&) = delete;
    TrayWindow& operator=(const TrayWindow&) = delete;

    // Shows `icon` instead of the current image, taking ownership of it. Fails when the shell
    // refuses the change.
    Result<> replace_icon(HICON icon);
    // The icon's balloon, silent, with its texts cut to fit. A click on it runs `on_click` (the
    // latest balloon's), on this window's thread.
    Result<> show_balloon(std::string_view title, std::string_view body, std::function<void()> on_click = nullptr);

    HWND window() const { return window_; }
    // True on the thread that serves the icon's window.
    bool on_window_thread() const;

    // What the icon sends to its window on mouse events (NOTIFYICON_VERSION_4 layout: the event in
    // the low word of lParam, the anchor point in wParam).
    static constexpr UINT callback_message = WM_APP + 1;
    static constexpr UINT icon_id = 1;

private:
    TrayWindow(std::shared_ptr<PopupMenu> menu, MenuHandler on_menu, HICON icon);
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    NOTIFYICONDATAW icon_data(UINT flags) const;
    bool add_icon();
    void open_menu(POINT anchor);

    HWND window_ = nullptr;
    std::shared_ptr<PopupMenu> menu_;
    MenuHandler on_menu_;
    HICON icon_;  // the image shown now, owned
    bool menu_open_ = false;
    std::function<void()> balloon_click_;
};

}  // namespace malvek::platform::win
