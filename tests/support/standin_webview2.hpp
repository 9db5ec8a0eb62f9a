#pragma once
// A stand-in WebView2 runtime built on the shell's own declarations: an environment that makes one
// controller with one webview, each step answered later through the thread's messages as the real
// runtime does, recording what the shell tells it. Wine cannot host the real runtime.
#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/windows/webview2_abi.hpp"
#include "platform/windows/webview_window.hpp"

namespace malvek::testing::webview2 {

using namespace malvek::platform::webview2;

// Runs `work` on this thread after `delay`, from a thread timer: only while messages are pumped.
inline void run_later(std::function<void()> work, std::chrono::milliseconds delay = std::chrono::milliseconds(1)) {
    static std::map<UINT_PTR, std::function<void()>> pending;
    UINT_PTR id = SetTimer(nullptr, 0, UINT(delay.count() > 0 ? delay.count() : 1), [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        auto it = pending.find(id);
        if (it == pending.end()) return;
        auto job = std::move(it->second);
        pending.erase(it);
        job();
    });
    pending[id] = std::move(work);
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

// The shortcut-key settings, reached from the settings by their IID.
struct FakeSettings3 {
    ICoreWebView2Settings3 iface{&table()};
    ULONG refs = 1;
    std::optional<BOOL> accelerator_keys;
    static const ICoreWebView2Settings3::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Settings3::Vtbl v{};
            set_unknown<FakeSettings3>(v);
            v.put_AreBrowserAcceleratorKeysEnabled = [](ICoreWebView2Settings3* i, BOOL value) -> HRESULT {
                self_of<FakeSettings3>(i)->accelerator_keys = value;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

struct FakeSettings {
    ICoreWebView2Settings iface{&table()};
    ULONG refs = 1;
    FakeSettings3 shortcuts;
    bool has_shortcut_settings = true;  // false: a runtime older than the shortcut-key setting
    std::optional<BOOL> host_objects, web_messages, dev_tools, context_menus;
    static const ICoreWebView2Settings::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Settings::Vtbl v{};
            set_unknown<FakeSettings>(v);
            v.QueryInterface = [](ICoreWebView2Settings* i, const GUID* iid, void** out) -> HRESULT {
                auto* self = self_of<FakeSettings>(i);
                if (IsEqualGUID(*iid, iid_settings3) && self->has_shortcut_settings) {
                    ++self->shortcuts.refs;
                    *out = &self->shortcuts.iface;
                    return S_OK;
                }
                if (IsEqualGUID(*iid, iid_settings) || IsEqualGUID(*iid, iid_unknown)) {
                    ++self->refs;
                    *out = i;
                    return S_OK;
                }
                *out = nullptr;
                return E_NOINTERFACE;
            };
            v.put_AreHostObjectsAllowed = [](ICoreWebView2Settings* i, BOOL value) -> HRESULT {
                self_of<FakeSettings>(i)->host_objects = value;
                return S_OK;
            };
            v.put_IsWebMessageEnabled = [](ICoreWebView2Settings* i, BOOL value) -> HRESULT {
                self_of<FakeSettings>(i)->web_messages = value;
                return S_OK;
            };
            v.put_AreDevToolsEnabled = [](ICoreWebView2Settings* i, BOOL value) -> HRESULT {
                self_of<FakeSettings>(i)->dev_tools = value;
                return S_OK;
            };
            v.put_AreDefaultContextMenusEnabled = [](ICoreWebView2Settings* i, BOOL value) -> HRESULT {
                self_of<FakeSettings>(i)->context_menus = value;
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

    FakeWebView() = default;
    FakeWebView(const FakeWebView&) = delete;
    FakeWebView& operator=(const FakeWebView&) = delete;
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

// A request of the page, as the runtime hands it to the web-resource handler.
struct FakeResourceRequest {
    ICoreWebView2WebResourceRequest iface{&table()};
    ULONG refs = 1;
    std::wstring uri;
    static const ICoreWebView2WebResourceRequest::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2WebResourceRequest::Vtbl v{};
            set_unknown<FakeResourceRequest>(v);
            v.get_Uri = [](ICoreWebView2WebResourceRequest* i, LPWSTR* out) -> HRESULT {
                const std::wstring& uri = self_of<FakeResourceRequest>(i)->uri;
                *out = static_cast<LPWSTR>(CoTaskMemAlloc((uri.size() + 1) * sizeof(wchar_t)));
                wcscpy(*out, uri.c_str());
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

struct FakeResourceArgs {
    ICoreWebView2WebResourceRequestedEventArgs iface{&table()};
    ULONG refs = 1;
    FakeResourceRequest request;
    static const ICoreWebView2WebResourceRequestedEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2WebResourceRequestedEventArgs::Vtbl v{};
            set_unknown<FakeResourceArgs>(v);
            v.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* i,
                               ICoreWebView2WebResourceRequest** out) -> HRESULT {
                auto& request = self_of<FakeResourceArgs>(i)->request;
                ++request.refs;
                *out = &request.iface;
                return S_OK;
            };
            v.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs*, ICoreWebView2WebResourceResponse*) -> HRESULT {
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// A navigation that the page let go (its beforeunload handlers ran and did not keep it), reaching
// the web-resource handler with its request for `uri`.
inline void let_navigation_reach_own_origin(FakeWebView& webview, const std::wstring& uri) {
    FakeResourceArgs args;
    args.request.uri = uri;
    webview.resource->vtbl->Invoke(webview.resource, &webview.iface, &args.iface);
}

struct FakeController {
    ICoreWebView2Controller iface{&table()};
    ULONG refs = 1;
    FakeWebView webview;
    std::vector<RECT> bounds;
    std::vector<BOOL> visibility;  // every put_IsVisible, in order
    int closes = 0;
    static const ICoreWebView2Controller::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Controller::Vtbl v{};
            set_unknown<FakeController>(v);
            v.put_Bounds = [](ICoreWebView2Controller* i, RECT bounds) -> HRESULT {
                self_of<FakeController>(i)->bounds.push_back(bounds);
                return S_OK;
            };
            v.put_IsVisible = [](ICoreWebView2Controller* i, BOOL visible) -> HRESULT {
                self_of<FakeController>(i)->visibility.push_back(visible);
                return S_OK;
            };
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
    int environment_requests = 0;
    int environment_answers = 0;
    int controller_requests = 0;
    // How long each answer takes.
    std::chrono::milliseconds environment_delay{1};
    std::chrono::milliseconds controller_delay{1};
    // What goes wrong, if anything.
    std::optional<std::string> start_error;
    malvek::ErrorKind start_error_kind = malvek::ErrorKind::other;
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
                ++self->controller_requests;
                keep(h);
                run_later(
                    [self, h] {
                        h->vtbl->Invoke(h, self->controller_result,
                                        self->give_controller ? &self->controller.iface : nullptr);
                        h->vtbl->Release(h);
                    },
                    self->controller_delay);
                return S_OK;
            };
            return v;
        }();
        return v;
    }

    platform::EnvironmentStarter starter() {
        return [this](const std::filesystem::path& folder,
                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) -> malvek::Result<> {
            user_data = folder.wstring();
            ++environment_requests;
            if (start_error) return malvek::fail(start_error_kind, *start_error);
            keep(h);
            run_later(
                [this, h] {
                    ++environment_answers;
                    h->vtbl->Invoke(h, environment_result, give_environment ? &iface : nullptr);
                    h->vtbl->Release(h);
                },
                environment_delay);
            return {};
        };
    }
};

}  // namespace malvek::testing::webview2

#endif  // _WIN32
