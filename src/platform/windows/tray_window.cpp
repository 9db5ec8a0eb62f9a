#include "platform/windows/tray_window.hpp"

#include <windowsx.h>

#include <cstdlib>
#include <cwchar>
#include <vector>
#include <mutex>

#include "platform/windows/balloon_text.hpp"
#include "platform/windows/os_error.hpp"

namespace malvek::platform::win {
namespace {

constexpr const wchar_t* window_class = L"MalvekTrayWindow";

// Sent to every top-level window when the taskbar (re)starts: icons must be added again.
UINT taskbar_created_message() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

HINSTANCE this_module() { return GetModuleHandleW(nullptr); }

Result<> register_window_class() {
    static std::once_flag once;
    static DWORD error = 0;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;  // replaced per window: see TrayWindow::create
        wc.hInstance = this_module();
        wc.lpszClassName = window_class;
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) error = GetLastError();
    });
    if (error) return fail("RegisterClassExW failed: " + win32_error_text(error));
    return {};
}

// The application object lives until the process ends, so a tray icon may never be destroyed;
// the shell still takes its icon out of the notification area when the process exits normally,
// rather than leaving it there until the pointer passes over it.
std::mutex live_icons_mutex;
std::vector<HWND> live_icons;

void remove_live_icons() {
    std::lock_guard lock(live_icons_mutex);
    for (HWND window : live_icons) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = TrayWindow::icon_id;
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    live_icons.clear();
}

void track_live_icon(HWND window) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(remove_live_icons); });
    std::lock_guard lock(live_icons_mutex);
    live_icons.push_back(window);
}

void forget_live_icon(HWND window) {
    std::lock_guard lock(live_icons_mutex);
    std::erase(live_icons, window);
}

}  // namespace

TrayWindow::TrayWindow(std::shared_ptr<PopupMenu> menu, MenuHandler on_menu, HICON icon)
    : menu_(std::move(menu)), on_menu_(std::move(on_menu)), icon_(icon) {}

Result<std::shared_ptr<TrayWindow>> TrayWindow::create(HICON icon, std::shared_ptr<PopupMenu> menu,
                                                       MenuHandler on_menu) {
    std::shared_ptr<TrayWindow> tray(new TrayWindow(std::move(menu), std::move(on_menu), icon));
    if (!tray->menu_) return fail("the tray icon needs a menu");
    if (auto registered = register_window_class(); !registered) return std::unexpected(registered.error());
    (void)taskbar_created_message();

    // A top-level window that is never shown rather than a message-only one: message-only windows
    // miss the TaskbarCreated broadcast.
    tray->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    this_module(), nullptr);
    if (!tray->window_) return fail("CreateWindowExW failed: " + win32_error_text(GetLastError()));
    SetWindowLongPtrW(tray->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
    SetWindowLongPtrW(tray->window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TrayWindow::window_proc));
    // An elevated shell still hears the taskbar's restart.
    ChangeWindowMessageFilterEx(tray->window_, taskbar_created_message(), MSGFLT_ALLOW, nullptr);

    if (!tray->add_icon()) return fail("Shell_NotifyIconW(NIM_ADD) failed");
    track_live_icon(tray->window_);
    return tray;
}

TrayWindow::~TrayWindow() {
    if (window_) {
        forget_live_icon(window_);
        NOTIFYICONDATAW data = icon_data(0);
        Shell_NotifyIconW(NIM_DELETE, &data);
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        // Only the window's own thread may destroy it.
        if (GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId())
            DestroyWindow(window_);
        else
            PostMessageW(window_, WM_CLOSE, 0, 0);
    }
    if (icon_) DestroyIcon(icon_);
}

NOTIFYICONDATAW TrayWindow::icon_data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = icon_id;
    data.uFlags = flags;
    return data;
}

// No NIF_TIP (and, with version 4, no NIF_SHOWTIP): the icon has no tooltip.
bool TrayWindow::add_icon() {
    NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON);
    data.uCallbackMessage = callback_message;
    data.hIcon = icon_;
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
}

bool TrayWindow::on_window_thread() const { return GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId(); }

Result<> TrayWindow::replace_icon(HICON icon) {
    HICON old = icon_;
    icon_ = icon;  // kept even if the shell refuses it now, so that a re-add shows it
    NOTIFYICONDATAW data = icon_data(NIF_ICON);
    data.hIcon = icon_;
    bool applied = Shell_NotifyIconW(NIM_MODIFY, &data);
    if (old) DestroyIcon(old);
    if (!applied) return fail("Shell_NotifyIconW(NIM_MODIFY) failed");
    return {};
}

Result<> TrayWindow::show_balloon(std::string_view title, std::string_view body, std::function<void()> on_click) {
    balloon_click_ = std::move(on_click);
    NOTIFYICONDATAW data = icon_data(NIF_INFO);
    std::wstring fitted_title = fit_utf16(title, balloon_title_capacity);
    std::wstring fitted_body = fit_utf16(body, balloon_body_capacity);
    std::wcsncpy(data.szInfoTitle, fitted_title.c_str(), balloon_title_capacity - 1);
    std::wcsncpy(data.szInfo, fitted_body.c_str(), balloon_body_capacity - 1);
    // The shell plays its own sound.
    data.dwInfoFlags = NIIF_NONE | NIIF_NOSOUND;
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return fail("Shell_NotifyIconW(NIM_MODIFY, NIF_INFO) failed");
    return {};
}

// The menu closes properly when the user clicks elsewhere only if its owner is the foreground
// window while it tracks, and the queued WM_NULL makes the next click register.
void TrayWindow::open_menu(POINT anchor) {
    if (menu_open_) return;
    menu_open_ = true;
    SetForegroundWindow(window_);
    UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu_->handle(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, anchor.x, anchor.y, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
    menu_open_ = false;
}

LRESULT CALLBACK TrayWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<TrayWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT TrayWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == callback_message) {
        switch (LOWORD(lparam)) {
            case WM_LBUTTONUP:
            case WM_RBUTTONUP:
                open_menu(POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
                break;
            case NIN_BALLOONUSERCLICK:
                if (balloon_click_) {
                    auto on_click = balloon_click_;  // it may raise a balloon of its own
                    on_click();
                }
                break;
            default:
                break;
        }
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(wparam) == 0 && lparam == 0) {
        if (auto id = menu_->item_id(LOWORD(wparam)); id && on_menu_) {
            std::string chosen(*id);
            on_menu_(chosen);
        }
        return 0;
    }
    if (message == taskbar_created_message() && message != 0) {
        add_icon();
        return 0;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace malvek::platform::win
