// A Win32 top-level window hosting a WebView2 webview.
#include "platform/window.hpp"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "assets/embedded.hpp"
#include "platform/std_stream.hpp"
#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/app_loop.hpp"
#include "platform/windows/app_origin.hpp"
#include "platform/windows/com_callback.hpp"
#include "platform/windows/dpi.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/webview2_abi.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/webview_environment.hpp"
#include "platform/windows/webview_events.hpp"
#include "platform/windows/webview_context_menu.hpp"
#include "platform/windows/webview_downloads.hpp"
#include "platform/windows/webview_handler_scope.hpp"
#include "platform/windows/webview_keys.hpp"
#include "platform/windows/webview_window.hpp"
#include "platform/windows/window_close.hpp"
#include "platform/windows/window_cookie.hpp"
#include "platform/windows/window_place.hpp"
#include "platform/windows/window_icon.hpp"
#include "platform/windows/window_theme.hpp"

namespace malvek::platform {
namespace {

using namespace webview2;

constexpr const wchar_t* window_class_name = L"MalvekShellWindow";
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_ex_style = 0;
// A first start of the runtime on a slow machine takes seconds; a runtime that never answers
// must not keep the shell from reporting the failure.
constexpr auto webview_creation_limit = std::chrono::seconds(60);

class Win32Window;

// Shared by the window and the runtime's completion handlers, which may still arrive after the
// window has given up waiting for them.
struct Creation {
    Win32Window* window = nullptr;
    bool finished = false;
    std::optional<Error> error;
    std::optional<int> quit_status;  // the shell was asked to quit meanwhile, with this status
    int controller_tries = 0;
};

// A controller that could not be made is asked for again, up to this many tries in all, unless
// the runtime said that asking again cannot help: aborted (the window went, or the environment
// is closing) or an invalid state (a conflicting environment in the same user-data folder).
constexpr int controller_tries_limit = 3;
inline bool controller_failure_may_pass(HRESULT result) {
    return result != E_ABORT && result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

bool is_web_address(std::string_view url) {
    auto starts = [url](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i] >= 'A' && url[i] <= 'Z' ? char(url[i] - 'A' + 'a') : url[i];
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return starts("http:") || starts("https:");
}

// "http://127.0.0.1:8123" of "http://127.0.0.1:8123/path".
std::wstring origin_of(const std::wstring& url) {
    const auto scheme_end = url.find(L"://");
    if (scheme_end == std::wstring::npos) return url;
    return url.substr(0, url.find(L'/', scheme_end + 3));
}

constexpr const wchar_t* resend_form_question =
    L"Эта страница получена отправкой формы. Отправить форму ещё раз?\n\n"
    L"То, что она сделала (например, импорт или оплата), может повториться.\n\n"
    L"«Да» — отправить форму ещё раз.\n"
    L"«Нет» — загрузить страницу заново, без данных формы.";

// The developer of the server's app may open the webview's developer tools; users never do.
bool developer_tools_requested() {
    wchar_t value[4] = {};
    DWORD n = GetEnvironmentVariableW(L"MALVEK_DEVTOOLS", value, 4);
    return n == 1 && value[0] == L'1';
}

Result<> register_window_class(WNDPROC procedure) {
    static const bool registered = [procedure] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        // The taskbar and Alt+Tab take the large icon, the title bar the small one: each from the
        // shell's icon group at its own size (the window sets them again for its monitor's scale).
        HICON fallback = icon_from_rgba(embedded::window_icon_rgba(), 16, 16);
        if (!fallback) fallback = LoadIconW(nullptr, IDI_APPLICATION);
        HICON big_icon = icon_from_group(window_class.hInstance, shell_icon_group_id, GetSystemMetrics(SM_CXICON));
        HICON little_icon = icon_from_group(window_class.hInstance, shell_icon_group_id, GetSystemMetrics(SM_CXSMICON));
        window_class.hIcon = big_icon ? big_icon : fallback;
        window_class.hIconSm = little_icon ? little_icon : fallback;
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The loading page's colour behind everything until the page paints: no white flash.
        window_class.hbrBackground = CreateSolidBrush(win::page_background);
        window_class.lpszClassName = window_class_name;
        return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return fail("cannot register the window class");
    return {};
}

class Win32Window final : public Window {
public:
    Win32Window(App& app, WindowOptions options) : app_(app), options_(std::move(options)) {}

    ~Win32Window() override {
        *alive_ = nullptr;
        if (creation_) creation_->window = nullptr;
        if (large_icon_) DestroyIcon(large_icon_);
        if (small_icon_) DestroyIcon(small_icon_);
    }

    // Until the webview is there, create_window owns this object, also when the window is
    // destroyed meanwhile; from then on the window deletes it when it goes.
    void hand_over_to_window() { owned_by_window_ = true; }
    std::optional<int> quit_during_creation() const { return creation_ ? creation_->quit_status : std::nullopt; }

    Result<> create_frame();
    Result<> create_webview(const EnvironmentStarter& start_environment);
    void register_with_app();
    HWND handle() const { return hwnd_; }
    bool shown_at_creation() const { return options_.visible; }

    Result<> show() override {
        if (!IsWindow(hwnd_)) return fail("the window is gone");
        // A window kept maximised comes back so at its first show.
        const bool maximize = options_.place && options_.place->maximized && !shown_once_;
        shown_once_ = true;
        ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : maximize ? SW_SHOWMAXIMIZED : SW_SHOW);
        return {};
    }

    Result<> focus() override {
        if (!IsWindow(hwnd_)) return fail("the window is gone");
        SetForegroundWindow(hwnd_);  // Windows may refuse; the taskbar button flashes then
        if (controller_) controller_->vtbl->MoveFocus(controller_.get(), move_focus_programmatic);
        return {};
    }

    bool visible() const override { return IsWindow(hwnd_) && IsWindowVisible(hwnd_); }

    void navigate(std::string_view url) override {
        if (!webview_) return;
        std::wstring wide = utf8_to_wide(url);
        webview_->vtbl->Navigate(webview_.get(), wide.c_str());
    }

    // The page is asked through a navigation (window_close.hpp); without a webview, nothing asks.
    void close_asking_page() override {
        if (!webview_) {
            DestroyWindow(hwnd_);
            return;
        }
        closing_ = true;
        webview_->vtbl->Navigate(webview_.get(), win::closing_address().c_str());
    }

    void show_page(std::string_view html) override {
        if (!webview_) return;
        // The string's page is the shell's own: its navigation is let through by that, not by the
        // address the runtime reports for it (take_own_page_navigation).
        ++own_pages_pending_;
        std::wstring wide = utf8_to_wide(html);
        if (FAILED(webview_->vtbl->NavigateToString(webview_.get(), wide.c_str()))) --own_pages_pending_;
    }

    void go_back() override {
        if (webview_) webview_->vtbl->GoBack(webview_.get());
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void environment_settled(const win::WebViewEnvironment& environment);
    void start_creation();
    void remake_webview();
    void process_failed(ProcessFailedKind kind);
    void request_controller();
    void controller_created(HRESULT result, ICoreWebView2Controller* controller);
    void controller_failed(HRESULT result);
    Result<> attach(ICoreWebView2Controller* controller);
    void creation_failed(Error error);
    void creation_failed(std::string text) { creation_failed(Error{.text = std::move(text)}); }
    void creation_failed(const std::unexpected<Error>& error) { creation_failed(error.error().text); }
    bool take_own_page_navigation(std::optional<std::string_view> reported);
    HRESULT on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    void note_document_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    void ask_before_sending_form_again();
    const bool developer_tools_ = developer_tools_requested();
    bool document_pending_ = false;  // a navigation went ahead; its document request is to come
    bool page_from_post_ = false;    // the page shown came from a form sent
    int own_pages_pending_ = 0;  // show_page's strings on their way in
    bool closing_ = false;       // close_asking_page has asked the page
    bool shown_once_ = false;
    bool was_maximized_ = false;
    void report_place() {
        if (!shown_once_ || !options_.place_changed) return;  // a window never shown keeps the kept place
        if (auto place = win::window_place_of(hwnd_)) options_.place_changed(*place);
    }
    void fit_webview();
    void set_icons_for_scale();
    void sync_webview_visibility();
    void release_webview();

    App& app_;
    WindowOptions options_;
    EnvironmentStarter start_environment_;
    bool remaking_ = false;  // a new webview after the browser process ended
    std::shared_ptr<Win32Window*> alive_ = std::make_shared<Win32Window*>(this);  // for posted work
    HWND hwnd_ = nullptr;
    bool owned_by_window_ = false;
    bool registered_ = false;
    std::optional<bool> webview_visible_;  // what the controller was last told
    HICON large_icon_ = nullptr, small_icon_ = nullptr;  // the window's own, for its monitor's scale
    std::shared_ptr<Creation> creation_;
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> webview_;
};

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        if (self->owned_by_window_) delete self;
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == win::close_now_message()) {
        DestroyWindow(hwnd_);
        return 0;
    }
    switch (message) {
    case WM_CLOSE:
        close_asking_page();
        return 0;
    case WM_SIZE:
        fit_webview();
        if (wparam != SIZE_MINIMIZED && (wparam == SIZE_MAXIMIZED) != was_maximized_) {
            was_maximized_ = wparam == SIZE_MAXIMIZED;
            report_place();
        }
        return 0;
    case WM_EXITSIZEMOVE:  // a move or resize by the person has ended
        report_place();
        break;
    case WM_WINDOWPOSCHANGED:
        // Shown, hidden, minimised or restored: a webview nobody can see stops rendering.
        sync_webview_visibility();
        break;
    case WM_MOVE:
        if (controller_) controller_->vtbl->NotifyParentWindowPositionChanged(controller_.get());
        break;
    case WM_DPICHANGED: {
        // Windows suggests the rectangle that keeps the logical size on the new monitor.
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        fit_webview();
        set_icons_for_scale();
        return 0;
    }
    case WM_SETTINGCHANGE:
        if (win::is_theme_change(lparam)) win::follow_system_title_bar(hwnd_);
        break;
    case WM_SETFOCUS:
        if (controller_) controller_->vtbl->MoveFocus(controller_.get(), move_focus_programmatic);
        break;
    case WM_QUERYENDSESSION:
        return TRUE;  // the session may end; the exit path runs when it does
    case WM_ENDSESSION:
        // Logoff or shutdown: the system ends the process once this returns, so the exit path
        // (the server stopped, its files removed) runs here.
        if (wparam) App::Loop::of(app_).end_at_once(0);
        return 0;
    case WM_DESTROY:
        report_place();
        // Closed while the webview is still being made (a taskkill, an installer, a logoff):
        // creation gives up at once instead of waiting for the runtime.
        if (creation_ && !creation_->finished) creation_failed("window closed");
        release_webview();
        if (registered_) {
            registered_ = false;
            auto& loop = App::Loop::of(app_);
            app_.remove_window(options_.label);
            loop.window_handles.erase(options_.label);
            loop.window_closed();
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

Result<> Win32Window::create_frame() {
    if (auto registered = register_window_class(&Win32Window::window_proc); !registered) return registered;
    std::wstring title = utf8_to_wide(options_.title);
    HWND hwnd = CreateWindowExW(window_ex_style, window_class_name, title.c_str(), window_style, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this);
    if (!hwnd) return win::hresult_failure("cannot create the window", HRESULT_FROM_WIN32(GetLastError()));
    // The monitor is known only once the window exists; size it for that monitor's scale.
    SIZE size = window_size_for_client(options_.width, options_.height, window_style, window_ex_style,
                                       dpi_for_window(hwnd));
    SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (options_.place) win::place_window(hwnd, *options_.place);
    set_icons_for_scale();
    win::follow_system_title_bar(hwnd);
    return {};
}

void Win32Window::start_creation() {
    // The environment started while the server did, when it was; it may still be on its way.
    auto environment = win::app_webview_environment(app_, start_environment_);
    creation_ = std::make_shared<Creation>();
    creation_->window = this;
    environment->when_settled([creation = creation_](const win::WebViewEnvironment& settled) {
        if (creation->window) creation->window->environment_settled(settled);
    });
}

Result<> Win32Window::create_webview(const EnvironmentStarter& start_environment) {
    start_environment_ = start_environment;
    start_creation();

    // The runtime answers through this thread's messages, so keep them flowing until it has;
    // the loop's posted work waits meanwhile (NestedPump), an exit request ends the wait.
    auto& loop = App::Loop::of(app_);
    App::Loop::NestedPump nested(loop);
    const auto deadline = std::chrono::steady_clock::now() + webview_creation_limit;
    std::shared_ptr<Creation> creation = creation_;
    auto quit = [&creation](int status) {
        creation->quit_status = status;
        creation->error = Error{.text = "the shell was asked to quit while the webview was being created"};
    };
    while (!creation->finished) {
        if (auto status = loop.exit_requested()) {
            quit(*status);
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            creation->error = Error{.text = "the WebView2 runtime did not create the webview within 60 seconds"};
            break;
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (!creation->finished && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit(int(message.wParam));
                break;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (creation->quit_status && !creation->finished) break;
    }
    creation->window = nullptr;  // late answers find nobody
    if (creation->quit_status) PostQuitMessage(*creation->quit_status);  // for the loop that owns it
    if (creation->error) {
        release_webview();
        return std::unexpected(*creation->error);
    }
    return {};
}

void Win32Window::creation_failed(Error error) {
    if (creation_->finished) return;  // the first reason stands
    creation_->error = std::move(error);
    creation_->finished = true;
    if (remaking_) {
        remaking_ = false;
        (void)write_standard_stream(StandardStream::error,
                                    "[malvek] the webview could not be made again after its browser process ended: " +
                                        creation_->error->text + "\n");
    }
}

// Every webview of a browser process goes with it: the window makes a new environment and
// controller for itself and loads the app again; the server runs on meanwhile.
void Win32Window::remake_webview() {
    if (!IsWindow(hwnd_) || (creation_ && !creation_->finished)) return;
    release_webview();
    App::Loop::of(app_).webview_environment.reset();  // it went with its browser
    remaking_ = true;
    start_creation();
}

void Win32Window::process_failed(ProcessFailedKind kind) {
    switch (kind) {
    case process_failed_browser_exited:
        // Not inside the runtime's own handler, whose webview is being let go of.
        app_.post([alive = alive_] {
            if (*alive) (*alive)->remake_webview();
        });
        break;
    case process_failed_render_exited:
        if (options_.page_process_failed) options_.page_process_failed(PageProcessFailure::ended);
        break;
    case process_failed_render_unresponsive:
        if (options_.page_process_failed) options_.page_process_failed(PageProcessFailure::unresponsive);
        break;
    default:
        break;  // a frame's, the GPU's or a helper's process: the runtime starts it again itself
    }
}

void Win32Window::environment_settled(const win::WebViewEnvironment& environment) {
    auto outcome = environment.outcome();
    if (!outcome) return creation_failed(outcome.error());
    environment_ = ComRef<ICoreWebView2Environment>::share(*outcome);
    request_controller();
}

void Win32Window::request_controller() {
    ++creation_->controller_tries;
    std::shared_ptr<Creation> creation = creation_;
    auto* handler = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::make(
        iid_controller_completed, [creation](HRESULT result, ICoreWebView2Controller* controller) {
            if (creation->window) creation->window->controller_created(result, controller);
            return S_OK;
        });
    HRESULT hr = environment_->vtbl->CreateCoreWebView2Controller(environment_.get(), hwnd_, handler);
    handler->vtbl->Release(handler);
    if (FAILED(hr)) controller_failed(hr);
}

void Win32Window::controller_failed(HRESULT result) {
    if (creation_->finished) return;
    // The runtime's advice: a failure other than these two may pass when asked again.
    if (creation_->controller_tries < controller_tries_limit && controller_failure_may_pass(result))
        return request_controller();
    creation_failed(win::hresult_failure("the webview could not be created", result));
}

void Win32Window::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) return controller_failed(FAILED(result) ? result : E_POINTER);
    if (auto attached = attach(controller); !attached) return creation_failed(attached.error().text);
    creation_->finished = true;
    remaking_ = false;
}

Result<> Win32Window::attach(ICoreWebView2Controller* controller) {
    controller_ = ComRef<ICoreWebView2Controller>::share(controller);
    HRESULT hr = controller_->vtbl->get_CoreWebView2(controller_.get(), webview_.put());
    if (FAILED(hr) || !webview_) return win::hresult_failure("the webview has no content", FAILED(hr) ? hr : E_POINTER);
    ICoreWebView2* webview = webview_.get();

    // The loading page's colour until the page paints, where the runtime can (Controller2).
    ComRef<ICoreWebView2Controller2> controller2;
    hr = controller_->vtbl->QueryInterface(controller_.get(), &iid_controller2,
                                           reinterpret_cast<void**>(controller2.put()));
    if (SUCCEEDED(hr) && controller2) {
        controller2->vtbl->put_DefaultBackgroundColor(
            controller2.get(), CoreWebView2Color{.A = 255, .R = GetRValue(win::page_background),
                                                 .G = GetGValue(win::page_background), .B = GetBValue(win::page_background)});
    }

    EventToken token{};

    // No script bridge: no host objects and no web messages reach the shell.
    ComRef<ICoreWebView2Settings> settings;
    hr = webview->vtbl->get_Settings(webview, settings.put());
    if (FAILED(hr) || !settings) return win::hresult_failure("the webview's settings are not available", hr);
    if (FAILED(hr = settings->vtbl->put_AreHostObjectsAllowed(settings.get(), FALSE)) ||
        FAILED(hr = settings->vtbl->put_IsWebMessageEnabled(settings.get(), FALSE))) {
        return win::hresult_failure("the webview's script bridge cannot be switched off", hr);
    }
    // Developer tools, and with them the context menu's "Inspect", only for the app's developer.
    const BOOL developer = developer_tools_ ? TRUE : FALSE;
    if (FAILED(hr = settings->vtbl->put_AreDevToolsEnabled(settings.get(), developer))) {
        return win::hresult_failure("the webview's developer tools cannot be switched", hr);
    }
    // The browser's own shortcut keys stay on (reload, find, print, zoom): the key event below
    // stops those that would leave the shell's rules. An older runtime has them on as it is.
    ComRef<ICoreWebView2Settings3> shortcuts;
    hr = settings->vtbl->QueryInterface(settings.get(), &iid_settings3, reinterpret_cast<void**>(shortcuts.put()));
    if (SUCCEEDED(hr) && shortcuts) shortcuts->vtbl->put_AreBrowserAcceleratorKeysEnabled(shortcuts.get(), TRUE);

    auto* keys = Callback<ICoreWebView2AcceleratorKeyPressedEventHandler>::make(
        iid_accelerator_key_pressed_handler,
        [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            return on_key(args);
        });
    hr = controller_->vtbl->add_AcceleratorKeyPressed(controller_.get(), keys, &token);
    keys->vtbl->Release(keys);
    if (FAILED(hr)) return win::hresult_failure("cannot watch the webview's keys", hr);

    auto* starting = Callback<ICoreWebView2NavigationStartingEventHandler>::make(
        iid_navigation_starting_handler,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            win::WebviewHandlerScope scope(app_);
            auto allow = [this](const NavigationRequest& navigation) {
                if (closing_ && utf8_to_wide(navigation.url) == win::closing_address()) return true;
                return !options_.allow_navigation || options_.allow_navigation(navigation);
            };
            HRESULT answer = on_navigation_starting(args, allow, [this](std::optional<std::string_view> reported) {
                if (!take_own_page_navigation(reported)) return false;
                page_from_post_ = false;
                return true;
            });
            // The page's next document request tells whether it comes from a form sent.
            BOOL cancelled = FALSE;
            args->vtbl->get_Cancel(args, &cancelled);
            if (!cancelled) document_pending_ = true;
            return answer;
        });
    hr = webview->vtbl->add_NavigationStarting(webview, starting, &token);
    starting->vtbl->Release(starting);
    if (FAILED(hr)) return win::hresult_failure("cannot watch the webview's navigations", hr);

    auto* new_window = Callback<ICoreWebView2NewWindowRequestedEventHandler>::make(
        iid_new_window_requested_handler,
        [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            win::WebviewHandlerScope scope(app_);
            return on_new_window_requested(args, options_.new_window_requested);
        });
    hr = webview->vtbl->add_NewWindowRequested(webview, new_window, &token);
    new_window->vtbl->Release(new_window);
    if (FAILED(hr)) return win::hresult_failure("cannot watch the webview's new-window requests", hr);

    auto* failed = Callback<ICoreWebView2ProcessFailedEventHandler>::make(
        iid_process_failed_handler, [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            ProcessFailedKind kind = -1;
            if (SUCCEEDED(args->vtbl->get_ProcessFailedKind(args, &kind))) process_failed(kind);
            return S_OK;
        });
    hr = webview->vtbl->add_ProcessFailed(webview, failed, &token);
    failed->vtbl->Release(failed);
    if (FAILED(hr)) return win::hresult_failure("cannot watch the webview's processes", hr);

    auto* permission = Callback<ICoreWebView2PermissionRequestedEventHandler>::make(
        iid_permission_requested_handler,
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) { return on_permission_requested(args); });
    hr = webview->vtbl->add_PermissionRequested(webview, permission, &token);
    permission->vtbl->Release(permission);
    if (FAILED(hr)) return win::hresult_failure("cannot watch the webview's permission requests", hr);

    auto* resource = Callback<ICoreWebView2WebResourceRequestedEventHandler>::make(
        iid_web_resource_requested_handler,
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (closing_ && win::requests_closing_address(args)) {
                PostMessageW(hwnd_, win::close_now_message(), 0, 0);  // the page agreed to be left
                return S_OK;
            }
            note_document_request(args);
            return on_web_resource_requested(args, environment_.get());
        });
    hr = webview->vtbl->add_WebResourceRequested(webview, resource, &token);
    resource->vtbl->Release(resource);
    if (SUCCEEDED(hr)) {
        hr = webview->vtbl->AddWebResourceRequestedFilter(webview, std::wstring(app_origin_filter).c_str(),
                                                          web_resource_context_all);
    }
    // The server's documents only, to learn each page's method (network requests go on as ever).
    if (SUCCEEDED(hr)) {
        hr = webview->vtbl->AddWebResourceRequestedFilter(webview, (origin_of(utf8_to_wide(options_.url)) + L"/*").c_str(),
                                                          web_resource_context_document);
    }
    if (FAILED(hr)) return win::hresult_failure("cannot serve the application's own pages", hr);

    // Downloads by the shell's rule, where the runtime has the event (ICoreWebView2_4); an older
    // one saves them its own way.
    ComRef<ICoreWebView2_4> webview4;
    hr = webview->vtbl->QueryInterface(webview, &iid_webview4, reinterpret_cast<void**>(webview4.put()));
    if (SUCCEEDED(hr) && webview4) {
        auto* downloads = Callback<ICoreWebView2DownloadStartingEventHandler>::make(
            iid_download_starting_handler,
            [this, origin = origin_of(utf8_to_wide(options_.url))](ICoreWebView2*,
                                                                  ICoreWebView2DownloadStartingEventArgs* args) {
                return win::on_download_starting(
                    args, origin, win::downloads_folder(),
                    [this](ICoreWebView2DownloadOperation* operation, const std::filesystem::path& file) {
                        win::announce_when_done(app_, operation, file);
                    });
            });
        hr = webview4->vtbl->add_DownloadStarting(webview4.get(), downloads, &token);
        downloads->vtbl->Release(downloads);
        if (FAILED(hr)) return win::hresult_failure("cannot watch the webview's downloads", hr);
    }

    // The context menu less what would leave the rules, where the runtime has the event
    // (ICoreWebView2_11); an older one shows its menu whole ("Inspect" goes with the tools).
    ComRef<ICoreWebView2_11> webview11;
    hr = webview->vtbl->QueryInterface(webview, &iid_webview11, reinterpret_cast<void**>(webview11.put()));
    if (SUCCEEDED(hr) && webview11) {
        auto* menu = Callback<ICoreWebView2ContextMenuRequestedEventHandler>::make(
            iid_context_menu_requested_handler,
            [developer = developer_tools_](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                return win::on_context_menu_requested(args, developer);
            });
        hr = webview11->vtbl->add_ContextMenuRequested(webview11.get(), menu, &token);
        menu->vtbl->Release(menu);
        if (FAILED(hr)) return win::hresult_failure("cannot watch the webview's context menu", hr);
    }

    // The zoom kept from the last start, and each zoom the person chooses kept for the next.
    if (options_.zoom != 1.0) controller_->vtbl->put_ZoomFactor(controller_.get(), options_.zoom);
    if (options_.zoom_changed) {
        auto* zoomed = Callback<ICoreWebView2ZoomFactorChangedEventHandler>::make(
            iid_zoom_factor_changed_handler, [this](ICoreWebView2Controller* controller, IUnknown*) {
                double factor = 1.0;
                if (SUCCEEDED(controller->vtbl->get_ZoomFactor(controller, &factor))) options_.zoom_changed(factor);
                return S_OK;
            });
        hr = controller_->vtbl->add_ZoomFactorChanged(controller_.get(), zoomed, &token);
        zoomed->vtbl->Release(zoomed);
        if (FAILED(hr)) return win::hresult_failure("cannot watch the webview's zoom", hr);
    }

    fit_webview();
    sync_webview_visibility();
    // The launch secret's cookie is the engine's before the server's first page loads.
    if (auto given = win::give_session_cookie(webview); !given)
        (void)write_standard_stream(StandardStream::error, "[malvek] " + given.error().text + "\n");
    std::wstring url = utf8_to_wide(options_.url);
    hr = webview->vtbl->Navigate(webview, url.c_str());
    if (FAILED(hr)) return win::hresult_failure("the webview cannot load " + options_.url, hr);
    return {};
}

HRESULT Win32Window::on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    KeyEventKind kind = key_event_key_up;
    UINT key = 0;
    if (FAILED(args->vtbl->get_KeyEventKind(args, &kind)) || FAILED(args->vtbl->get_VirtualKey(args, &key))) return S_OK;
    if (kind != key_event_key_down && kind != key_event_system_key_down) return S_OK;
    // Raised while the key's message is handled: the keyboard state is that message's.
    const win::KeyModifiers modifiers{.control = GetKeyState(VK_CONTROL) < 0,
                                      .shift = GetKeyState(VK_SHIFT) < 0,
                                      .alt = GetKeyState(VK_MENU) < 0};
    switch (win::browser_key_action(key, modifiers, developer_tools_)) {
    case win::KeyAction::pass:
        return S_OK;
    case win::KeyAction::swallow:
        return args->vtbl->put_Handled(args, TRUE);
    case win::KeyAction::reload:
        if (!page_from_post_) return S_OK;  // the runtime reloads as ever
        args->vtbl->put_Handled(args, TRUE);
        // A dialog is modal UI, which the runtime's handlers must not run.
        app_.post([alive = alive_] {
            if (*alive) (*alive)->ask_before_sending_form_again();
        });
        return S_OK;
    }
    return S_OK;
}

void Win32Window::note_document_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    WebResourceContext context = web_resource_context_all;
    if (!document_pending_ || FAILED(args->vtbl->get_ResourceContext(args, &context)) ||
        context != web_resource_context_document) {
        return;
    }
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->vtbl->get_Request(args, request.put())) || !request) return;
    LPWSTR method = nullptr;
    if (FAILED(request->vtbl->get_Method(request.get(), &method)) || !method) return;
    page_from_post_ = CompareStringOrdinal(method, -1, L"POST", -1, TRUE) == CSTR_EQUAL;
    CoTaskMemFree(method);
    document_pending_ = false;
}

// F5 or Ctrl+R on a page that came from a form sent: sending it again may repeat what it did (an
// import, a payment), so the person chooses, and may load the address anew without the form.
void Win32Window::ask_before_sending_form_again() {
    if (!webview_) return;
    const std::wstring title = utf8_to_wide(options_.title);
    const int answer = MessageBoxW(hwnd_, resend_form_question, title.c_str(),
                                   MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    if (!webview_) return;  // the window went meanwhile
    if (answer == IDYES) {
        webview_->vtbl->Reload(webview_.get());
    } else if (answer == IDNO) {
        LPWSTR source = nullptr;
        if (SUCCEEDED(webview_->vtbl->get_Source(webview_.get(), &source)) && source) {
            webview_->vtbl->Navigate(webview_.get(), source);
            CoTaskMemFree(source);
        }
    }
}

// The runtime has reported a string's page as about:blank, as a data: address and with no address
// at all, but never as a web address: a web address while one is pending is the page's own
// navigation, which the rule judges as any other.
bool Win32Window::take_own_page_navigation(std::optional<std::string_view> reported) {
    if (own_pages_pending_ == 0) return false;
    if (reported && is_web_address(*reported)) return false;
    --own_pages_pending_;
    return true;
}

void Win32Window::fit_webview() {
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(hwnd_, &bounds);  // physical pixels: the process is per-monitor aware
    controller_->vtbl->put_Bounds(controller_.get(), bounds);
}

// 32 px at 100 %, 48 px at 150 %: the sizes the taskbar and Alt+Tab draw at this monitor's scale.
void Win32Window::set_icons_for_scale() {
    using MetricsForDpiFn = int(WINAPI*)(int, UINT);
    static const auto metrics_for_dpi = reinterpret_cast<MetricsForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
    const UINT dpi = dpi_for_window(hwnd_);
    auto metric = [dpi](int which) { return metrics_for_dpi ? metrics_for_dpi(which, dpi) : GetSystemMetrics(which); };
    HMODULE self = GetModuleHandleW(nullptr);
    HICON big_icon = icon_from_group(self, shell_icon_group_id, metric(SM_CXICON));
    HICON little_icon = icon_from_group(self, shell_icon_group_id, metric(SM_CXSMICON));
    if (!big_icon || !little_icon) {  // a program without the icon group (the tests) keeps the class's
        if (big_icon) DestroyIcon(big_icon);
        if (little_icon) DestroyIcon(little_icon);
        return;
    }
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(little_icon));
    if (large_icon_) DestroyIcon(large_icon_);
    if (small_icon_) DestroyIcon(small_icon_);
    large_icon_ = big_icon;
    small_icon_ = little_icon;
}

void Win32Window::sync_webview_visibility() {
    if (!controller_) return;
    const bool seen = IsWindowVisible(hwnd_) && !IsIconic(hwnd_);
    if (webview_visible_ == seen) return;
    webview_visible_ = seen;
    controller_->vtbl->put_IsVisible(controller_.get(), seen ? TRUE : FALSE);
}

void Win32Window::release_webview() {
    if (controller_) controller_->vtbl->Close(controller_.get());
    webview_visible_.reset();
    own_pages_pending_ = 0;
    webview_.reset();
    controller_.reset();
    environment_.reset();
}

void Win32Window::register_with_app() {
    auto& loop = App::Loop::of(app_);
    app_.add_window(options_.label, this);
    loop.window_handles[options_.label] = hwnd_;
    registered_ = true;
}

}  // namespace

Result<Window*> create_window_with(App& app, WindowOptions options, const EnvironmentStarter& start_environment) {
    auto* window = new Win32Window(app, std::move(options));
    if (auto framed = window->create_frame(); !framed) {
        delete window;  // no native window was made, so nothing else owns it
        return std::unexpected(framed.error());
    }
    if (auto webview = window->create_webview(start_environment); !webview) {
        // Never registered, so its going does not end the shell. It may be gone already.
        if (HWND hwnd = window->handle()) DestroyWindow(hwnd);
        std::optional<int> quit = window->quit_during_creation();
        delete window;
        // An exit request that came while the webview was being made ends the shell normally.
        if (quit) App::Loop::of(app).end_at_once(*quit);
        return std::unexpected(webview.error());
    }
    window->hand_over_to_window();
    window->register_with_app();
    if (window->shown_at_creation()) (void)window->show();
    return window;
}

Result<Window*> create_window(App& app, WindowOptions options) {
    return create_window_with(app, std::move(options), &webview2::create_environment);
}

void warm_up_webview_with(App& app, const EnvironmentStarter& start_environment) {
    (void)win::app_webview_environment(app, start_environment);
}

// The runtime starts its browser while the server starts; the window is made against it later.
void warm_up_webview(App& app) { warm_up_webview_with(app, &webview2::create_environment); }

}  // namespace malvek::platform
