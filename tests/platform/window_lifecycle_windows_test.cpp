// The main window's life with a stand-in WebView2 runtime that answers asynchronously through the
// thread's messages, as the real one does: creation, what the webview is told, resizing, hiding,
// failures, and closing the last window ending the shell.
#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/window.hpp"
#include "support/windows_desktop.hpp"
#include "platform/windows/webview2_abi.hpp"
#include "platform/windows/webview_window.hpp"

namespace {

using malvek::testing::desktop_available;
using malvek::testing::own_shell_window;

using namespace malvek::platform;
using namespace malvek::platform::webview2;

// Wine without a display may refuse a top-level window even right after the probe succeeded.
#define skip_if_no_desktop(error)                                                              \
    if (std::optional<std::string>(error).value_or("").starts_with("cannot create the window")) \
    GTEST_SKIP() << "no desktop to make windows on: " << std::optional<std::string>(error).value_or("")

// Work the stand-in runtime does later, from a thread timer, like the runtime's own callbacks.
std::deque<std::function<void()>>& later_queue() {
    static std::deque<std::function<void()>> queue;
    return queue;
}
void run_later(std::function<void()> work) {
    later_queue().push_back(std::move(work));
    SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        while (!later_queue().empty()) {
            auto work = std::move(later_queue().front());
            later_queue().pop_front();
            work();
        }
    });
}

template <class Self, class Interface>
Self* self_of(Interface* i) {
    return reinterpret_cast<Self*>(i);
}
template <class Self, class Vtbl>
void set_unknown(Vtbl& v) {
    v.AddRef = [](auto* i) -> ULONG { return ++self_of<Self>(i)->refs; };
    v.Release = [](auto* i) -> ULONG { return --self_of<Self>(i)->refs; };
}
template <class Handler>
Handler* keep(Handler* handler) {
    if (handler) handler->vtbl->AddRef(handler);
    return handler;
}

struct FakeSettings {
    ICoreWebView2Settings iface{&table()};
    ULONG refs = 1;
    std::optional<BOOL> host_objects, web_messages;
    static const ICoreWebView2Settings::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Settings::Vtbl v{};
            set_unknown<FakeSettings>(v);
            v.put_AreHostObjectsAllowed = [](ICoreWebView2Settings* i, BOOL value) -> HRESULT {
                self_of<FakeSettings>(i)->host_objects = value;
                return S_OK;
            };
            v.put_IsWebMessageEnabled = [](ICoreWebView2Settings* i, BOOL value) -> HRESULT {
                self_of<FakeSettings>(i)->web_messages = value;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

struct FakeWebView {
    ICoreWebView2 iface{&table()};
    ULONG refs = 1;
    FakeSettings settings;
    std::vector<std::wstring> navigations;
    std::vector<std::pair<std::wstring, WebResourceContext>> filters;
    ICoreWebView2NavigationStartingEventHandler* navigation_starting = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
    ICoreWebView2PermissionRequestedEventHandler* permission = nullptr;
    ICoreWebView2WebResourceRequestedEventHandler* resource = nullptr;
    bool handlers_before_first_navigation = false;

    ~FakeWebView() {
        if (navigation_starting) navigation_starting->vtbl->Release(navigation_starting);
        if (new_window) new_window->vtbl->Release(new_window);
        if (permission) permission->vtbl->Release(permission);
        if (resource) resource->vtbl->Release(resource);
    }

    static const ICoreWebView2::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2::Vtbl v{};
            set_unknown<FakeWebView>(v);
            v.get_Settings = [](ICoreWebView2* i, ICoreWebView2Settings** out) -> HRESULT {
                auto& settings = self_of<FakeWebView>(i)->settings;
                ++settings.refs;
                *out = &settings.iface;
                return S_OK;
            };
            v.Navigate = [](ICoreWebView2* i, LPCWSTR uri) -> HRESULT {
                auto* self = self_of<FakeWebView>(i);
                if (self->navigations.empty()) {
                    self->handlers_before_first_navigation =
                        self->navigation_starting && self->new_window && self->permission && self->resource;
                }
                self->navigations.emplace_back(uri);
                return S_OK;
            };
            v.add_NavigationStarting = [](ICoreWebView2* i, ICoreWebView2NavigationStartingEventHandler* h,
                                          EventToken*) -> HRESULT {
                self_of<FakeWebView>(i)->navigation_starting = keep(h);
                return S_OK;
            };
            v.add_NewWindowRequested = [](ICoreWebView2* i, ICoreWebView2NewWindowRequestedEventHandler* h,
                                          EventToken*) -> HRESULT {
                self_of<FakeWebView>(i)->new_window = keep(h);
                return S_OK;
            };
            v.add_PermissionRequested = [](ICoreWebView2* i, ICoreWebView2PermissionRequestedEventHandler* h,
                                           EventToken*) -> HRESULT {
                self_of<FakeWebView>(i)->permission = keep(h);
                return S_OK;
            };
            v.add_WebResourceRequested = [](ICoreWebView2* i, ICoreWebView2WebResourceRequestedEventHandler* h,
                                            EventToken*) -> HRESULT {
                self_of<FakeWebView>(i)->resource = keep(h);
                return S_OK;
            };
            v.AddWebResourceRequestedFilter = [](ICoreWebView2* i, LPCWSTR pattern, WebResourceContext context) -> HRESULT {
                self_of<FakeWebView>(i)->filters.emplace_back(pattern, context);
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

struct FakeController {
    ICoreWebView2Controller iface{&table()};
    ULONG refs = 1;
    FakeWebView webview;
    std::vector<RECT> bounds;
    int closes = 0;
    static const ICoreWebView2Controller::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Controller::Vtbl v{};
            set_unknown<FakeController>(v);
            v.put_Bounds = [](ICoreWebView2Controller* i, RECT bounds) -> HRESULT {
                self_of<FakeController>(i)->bounds.push_back(bounds);
                return S_OK;
            };
            v.put_IsVisible = [](ICoreWebView2Controller*, BOOL) -> HRESULT { return S_OK; };
            v.MoveFocus = [](ICoreWebView2Controller*, MoveFocusReason) -> HRESULT { return S_OK; };
            v.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller*) -> HRESULT { return S_OK; };
            v.Close = [](ICoreWebView2Controller* i) -> HRESULT {
                ++self_of<FakeController>(i)->closes;
                return S_OK;
            };
            v.get_CoreWebView2 = [](ICoreWebView2Controller* i, ICoreWebView2** out) -> HRESULT {
                auto& webview = self_of<FakeController>(i)->webview;
                ++webview.refs;
                *out = &webview.iface;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// The stand-in runtime: an environment that makes one controller, each step answered later.
struct FakeRuntime {
    ICoreWebView2Environment iface{&table()};
    ULONG refs = 1;
    FakeController controller;
    HWND parent = nullptr;
    std::wstring user_data;
    // What goes wrong, if anything.
    std::optional<std::string> start_error;
    HRESULT environment_result = S_OK;
    bool give_environment = true;
    HRESULT controller_result = S_OK;
    bool give_controller = true;

    static const ICoreWebView2Environment::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Environment::Vtbl v{};
            set_unknown<FakeRuntime>(v);
            v.QueryInterface = [](ICoreWebView2Environment* i, const GUID* iid, void** out) -> HRESULT {
                if (!IsEqualGUID(*iid, iid_environment)) return *out = nullptr, E_NOINTERFACE;
                ++self_of<FakeRuntime>(i)->refs;
                *out = i;
                return S_OK;
            };
            v.CreateCoreWebView2Controller = [](ICoreWebView2Environment* i, HWND parent,
                                                ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) -> HRESULT {
                auto* self = self_of<FakeRuntime>(i);
                self->parent = parent;
                keep(h);
                run_later([self, h] {
                    h->vtbl->Invoke(h, self->controller_result, self->give_controller ? &self->controller.iface : nullptr);
                    h->vtbl->Release(h);
                });
                return S_OK;
            };
            return v;
        }();
        return v;
    }

    EnvironmentStarter starter() {
        return [this](const std::filesystem::path& folder,
                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) -> malvek::Result<> {
            user_data = folder.wstring();
            if (start_error) return malvek::fail(*start_error);
            keep(h);
            run_later([this, h] {
                h->vtbl->Invoke(h, environment_result, give_environment ? &iface : nullptr);
                h->vtbl->Release(h);
            });
            return {};
        };
    }
};

std::string event_name(RunEvent event) {
    switch (event) {
    case RunEvent::ready: return "ready";
    case RunEvent::exit_requested: return "exit_requested";
    case RunEvent::exit: return "exit";
    }
    return "?";
}

WindowOptions main_options(bool visible, std::vector<std::string>* navigations_asked = nullptr) {
    WindowOptions options;
    options.label = "main";
    options.title = "\xD0\x9C\xD0\x90\xD0\x9B\xD0\x92\xD0\x95\xD0\x9A";
    options.url = "http://127.0.0.1:8123/";
    options.width = 1340;
    options.height = 900;
    options.visible = visible;
    options.allow_navigation = [navigations_asked](std::string_view url) {
        if (navigations_asked) navigations_asked->emplace_back(url);
        return false;
    };
    return options;
}

RECT client_rect(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return rect;
}
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct StubNavigationArgs {
    ICoreWebView2NavigationStartingEventArgs iface{&table()};
    ULONG refs = 1;
    static const ICoreWebView2NavigationStartingEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2NavigationStartingEventArgs::Vtbl v{};
            set_unknown<StubNavigationArgs>(v);
            v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs*, LPWSTR* out) -> HRESULT {
                const wchar_t text[] = L"https://example.com/";
                *out = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof text));
                wcscpy(*out, text);
                return S_OK;
            };
            v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs*, BOOL) -> HRESULT { return S_OK; };
            return v;
        }();
        return v;
    }
};

TEST(WindowLifecycle, AShownWindowLoadsItsAddressFollowsResizesAndClosingItEndsTheShell) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    std::vector<std::string> events;
    std::vector<std::string> asked;
    Window* created = nullptr;
    bool registered_at_exit = true;
    std::optional<std::string> creation_error;

    int status = run_app(
        [&](App& app) {
            auto window = create_window_with(app, main_options(true, &asked), runtime.starter());
            if (!window) {
                creation_error = window.error().text;
                return app.request_exit(1);
            }
            created = *window;
            EXPECT_EQ(app.window("main"), created);
            EXPECT_TRUE(created->visible());
            ASSERT_NE(runtime.parent, nullptr);
            wchar_t title[32] = {};
            GetWindowTextW(runtime.parent, title, 32);
            EXPECT_STREQ(title, L"\u041C\u0410\u041B\u0412\u0415\u041A");

            // After the loop is up: resize, let the page try to leave, then close the window.
            app.post([&] {
                SetWindowPos(runtime.parent, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
                ASSERT_FALSE(runtime.controller.bounds.empty());
                EXPECT_TRUE(runtime.controller.bounds.back() == client_rect(runtime.parent));
                EXPECT_LT(runtime.controller.bounds.back().right, 700);

                StubNavigationArgs args;
                auto* handler = runtime.controller.webview.navigation_starting;
                handler->vtbl->Invoke(handler, &runtime.controller.webview.iface, &args.iface);

                PostMessageW(runtime.parent, WM_CLOSE, 0, 0);
            });
        },
        [&](App& app, RunEvent event) {
            events.push_back(event_name(event));
            if (event == RunEvent::exit) registered_at_exit = app.window("main") != nullptr;
        });

    skip_if_no_desktop(creation_error);
    ASSERT_FALSE(creation_error) << *creation_error;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested", "exit"}));
    EXPECT_FALSE(registered_at_exit);
    EXPECT_FALSE(IsWindow(runtime.parent));
    EXPECT_EQ(runtime.controller.closes, 1);

    auto& webview = runtime.controller.webview;
    EXPECT_EQ(webview.navigations, (std::vector<std::wstring>{L"http://127.0.0.1:8123/"}));
    EXPECT_TRUE(webview.handlers_before_first_navigation) << "the first load could bypass the window's rule";
    EXPECT_EQ(webview.settings.host_objects, std::optional<BOOL>(FALSE));
    EXPECT_EQ(webview.settings.web_messages, std::optional<BOOL>(FALSE));
    ASSERT_EQ(webview.filters.size(), 1u);
    EXPECT_EQ(webview.filters[0].first, L"https://malvek.app/*");
    EXPECT_EQ(webview.filters[0].second, web_resource_context_all);
    EXPECT_EQ(asked, (std::vector<std::string>{"https://example.com/"}));
    EXPECT_TRUE(runtime.user_data.ends_with(L"\\dev.malvek.desktop\\webview"));
}

TEST(WindowLifecycle, AHiddenWindowLoadsAllTheSameAndShowsOnRequest) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    FakeRuntime runtime;
    bool visible_at_creation = true, visible_after_show = false;
    std::optional<std::string> creation_error;
    int status = run_app(
        [&](App& app) {
            auto window = create_window_with(app, main_options(false), runtime.starter());
            if (!window) {
                creation_error = window.error().text;
                return app.request_exit(1);
            }
            visible_at_creation = (*window)->visible() || IsWindowVisible(runtime.parent);
            app.post([&app] {
                Window* window = app.window("main");
                ASSERT_NE(window, nullptr);
                EXPECT_TRUE(window->show().has_value());
                app.request_exit(4);
            });
            app.post([&] { visible_after_show = IsWindowVisible(runtime.parent); });
        },
        [](App&, RunEvent) {});

    skip_if_no_desktop(creation_error);
    ASSERT_FALSE(creation_error) << *creation_error;
    EXPECT_EQ(status, 4);
    EXPECT_FALSE(visible_at_creation);
    EXPECT_TRUE(visible_after_show);
    EXPECT_EQ(runtime.controller.webview.navigations, (std::vector<std::wstring>{L"http://127.0.0.1:8123/"}));
    // The shell's exit takes the window and its webview down.
    EXPECT_FALSE(IsWindow(runtime.parent));
    EXPECT_EQ(runtime.controller.closes, 1);
}

TEST(WindowLifecycle, AFailedWebViewLeavesNoWindowAndDoesNotEndTheShell) {
    if (!desktop_available()) GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
    struct Case {
        const char* what;
        std::function<void(FakeRuntime&)> break_it;
        const char* expected_text;
    };
    const Case cases[] = {
        {"no runtime", [](FakeRuntime& r) { r.start_error = "the WebView2 runtime is not installed"; },
         "the WebView2 runtime is not installed"},
        {"environment refused", [](FakeRuntime& r) { r.environment_result = E_ACCESSDENIED; }, "0x80070005"},
        {"no environment", [](FakeRuntime& r) { r.give_environment = false; }, "environment"},
        {"controller refused", [](FakeRuntime& r) { r.controller_result = E_FAIL; }, "0x80004005"},
        {"no controller", [](FakeRuntime& r) { r.give_controller = false; }, "webview"},
    };
    for (const auto& c : cases) {
        FakeRuntime runtime;
        c.break_it(runtime);
        std::string error;
        bool registered = true;
        HWND leftover = nullptr;
        std::vector<std::string> events;
        int status = run_app(
            [&](App& app) {
                auto window = create_window_with(app, main_options(true), runtime.starter());
                if (!window) error = window.error().text;
                registered = app.window("main") != nullptr;
                leftover = own_shell_window();
                app.request_exit(6);
            },
            [&](App&, RunEvent event) { events.push_back(event_name(event)); });

        skip_if_no_desktop(error);
        EXPECT_EQ(status, 6) << c.what;
        EXPECT_NE(error.find(c.expected_text), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(registered) << c.what;
        EXPECT_EQ(leftover, nullptr) << c.what;
        EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested", "exit"})) << c.what;
        EXPECT_EQ(runtime.controller.closes, 0) << c.what;
    }
}

}  // namespace
