/*
 * Each fake object is a plain struct whose first member is the interface the shell sees. Its table
 * of captureless functions is built once per type and casts the interface pointer back to the
 * struct to reach the state. The objects nest: FakeRuntime holds the controller, the controller
 * holds the webview, and the webview holds its settings and later interfaces, so one FakeRuntime
 * carries everything a test inspects. The shell enters through starter(), gets the environment and
 * then the controller from timer callbacks, and leaves its handlers in slots. The raise functions
 * build event arguments, invoke the slot directly and return what the shell wrote into them.
 * Reference counts are only counted and free nothing, so the owner must outlive each pointer and
 * pending timer that refers to it.
 */
#pragma once
// A stand-in WebView2 runtime built on the shell's own declarations, behaving as the runtime's
// documentation says the real one does: an environment that makes one controller with one
// webview, each answer arriving later on the UI thread through its messages after a delay the
// test chooses, any call made to fail with a chosen HRESULT, NavigateToString raising
// NavigationStarting, and the runtime's events raised by the test. It records what the shell
// tells it. Wine cannot host the real runtime. The DLL stand-in (standin_webview2_runtime.cpp)
// is this same runtime behind the runtime's entry points.
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/windows/webview2_abi.hpp"
#include "platform/windows/webview_window.hpp"
#include "support/standin_webview2_cookies.hpp"

namespace malvek::testing::webview2 {

using namespace malvek::platform::webview2;

// Runs `work` on this thread after `delay`, from a thread timer: only while messages are pumped.
inline void run_later(std::function<void()> work, std::chrono::milliseconds delay = std::chrono::milliseconds(1)) {
    // Keyed by timer id, because a timer callback without a window receives nothing else that
    // could identify its work. The map has no lock, so scheduling and message pumping belong on
    // one thread.
    static std::map<UINT_PTR, std::function<void()>> pending;
    // With no window, SetTimer ignores the id passed in and returns a new one. A delay of zero or
    // less is raised to 1, so even "at once" waits for the message loop and never runs inside the
    // caller.
    UINT_PTR id = SetTimer(nullptr, 0, UINT(delay.count() > 0 ? delay.count() : 1), [](HWND, UINT, UINT_PTR id, DWORD) {
        // A Windows timer repeats until it is killed. This one is stopped before the work starts,
        // so a job that pumps messages itself cannot be entered a second time by the same timer.
        KillTimer(nullptr, id);
        auto it = pending.find(id);
        if (it == pending.end()) return;
        // The work is moved out and its entry erased before it runs, because the job may call
        // run_later again and change the map, or get the same id back for a new timer.
        auto job = std::move(it->second);
        pending.erase(it);
        job();
    });
    // Storing the work after SetTimer loses nothing: the callback needs this thread to dispatch a
    // message, which cannot happen before this function returns. Whatever the work captures by
    // pointer must still exist when the timer fires.
    pending[id] = std::move(work);
}

template <class Self, class Interface>
Self* self_of(Interface* i) {
    // Valid only while the interface is the first member of Self, at offset zero. Putting a field
    // before `iface` in any fake would make each of its methods read the wrong memory.
    return reinterpret_cast<Self*>(i);
}
// IUnknown for a stand-in object: only IUnknown and the interface's own IID, unless the
// object's table sets a QueryInterface of its own afterwards.
template <class Self, class Vtbl>
void set_unknown(Vtbl& v, const GUID* own_iid = nullptr) {
    // The count is kept for tests to read and nothing is deleted at zero, since the fakes are
    // members or local variables. It starts at 1 for the owner, so a count back at 1 means that
    // every reference handed out was returned.
    v.AddRef = [](auto* i) -> ULONG { return ++self_of<Self>(i)->refs; };
    v.Release = [](auto* i) -> ULONG { return --self_of<Self>(i)->refs; };
    // A table entry is a plain function pointer and cannot capture, so the IID sits in a static.
    // There is one per Self and Vtbl pair, fixed by the first call, and the GUID pointed to must
    // last as long as the program.
    static const GUID* iid = own_iid;
    // With no IID given, only IUnknown is answered. The argument objects are set up that way, so
    // asking one of them for its own interface by IID gets E_NOINTERFACE.
    v.QueryInterface = [](auto* i, const GUID* asked, void** out) -> HRESULT {
        if (IsEqualGUID(*asked, iid_unknown) || (iid && IsEqualGUID(*asked, *iid))) {
            // COM's rule for QueryInterface: a pointer handed out carries a reference the caller
            // must release, and a refusal sets the out pointer to null.
            ++self_of<Self>(i)->refs;
            *out = i;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    };
}

// Calls made to fail: the method's name (as the interface spells it) and the HRESULT it answers.
struct FailingCalls {
    // The transparent comparator lets answer() look up a string_view without building a string for
    // each call.
    std::map<std::string, HRESULT, std::less<>> calls;
    // Gives S_OK for a method that was not listed. Callers go on unless FAILED(hr), so an entry
    // holding a success code such as S_FALSE changes nothing.
    HRESULT answer(std::string_view method) const {
        auto it = calls.find(method);
        return it == calls.end() ? S_OK : it->second;
    }
    // Creates the entry if it is missing, with the value 0, which is S_OK. Naming a method without
    // assigning a code therefore leaves it working; a test writes failing["Navigate"] = E_FAIL to
    // break it.
    HRESULT& operator[](const std::string& method) { return calls[method]; }
};

// A string handed out as the runtime does: the caller frees it with CoTaskMemFree.
inline LPWSTR runtime_string(std::wstring_view text) {
    // One extra character is reserved for the terminator: "abc" takes 4 characters, which is 8
    // bytes with the 2-byte wchar_t of Windows.
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::copy(text.begin(), text.end(), out);
    // Written by hand because a string_view need not be followed by a terminator in memory.
    out[text.size()] = L'\0';
    return out;
}

// The arguments of one NavigationStarting (or FrameNavigationStarting) event. An address of
// nothing stands for a navigation whose address the runtime does not give.
struct FakeNavigationArgs {
    // Must stay the first member, because self_of turns a pointer to it straight back into the
    // struct. All instances share the one static table.
    ICoreWebView2NavigationStartingEventArgs iface{&table()};
    ULONG refs = 1;
    std::optional<std::wstring> uri;
    BOOL user_initiated = FALSE;
    BOOL redirected = FALSE;
    // Stays empty until the shell calls put_Cancel, so a test can tell an explicit FALSE from no
    // answer at all.
    std::optional<BOOL> cancel;
    static const ICoreWebView2NavigationStartingEventArgs::Vtbl& table() {
        static const auto v = [] {
            // Value-initialised, so a slot that is not filled below holds null. When the shell
            // starts to use another method of an interface, its function has to be added to that
            // table first.
            ICoreWebView2NavigationStartingEventArgs::Vtbl v{};
            set_unknown<FakeNavigationArgs>(v);
            v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* i, LPWSTR* out) -> HRESULT {
                // The missing address is reported both ways, as a null string and as E_FAIL, so
                // the shell's handling of a navigation it cannot identify can be exercised.
                const auto& uri = self_of<FakeNavigationArgs>(i)->uri;
                *out = uri ? runtime_string(*uri) : nullptr;
                return uri ? S_OK : E_FAIL;
            };
            v.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs* i, BOOL* out) -> HRESULT {
                *out = self_of<FakeNavigationArgs>(i)->user_initiated;
                return S_OK;
            };
            v.get_IsRedirected = [](ICoreWebView2NavigationStartingEventArgs* i, BOOL* out) -> HRESULT {
                *out = self_of<FakeNavigationArgs>(i)->redirected;
                return S_OK;
            };
            // An unanswered event reads as not cancelled, the state before anyone calls
            // put_Cancel.
            v.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* i, BOOL* out) -> HRESULT {
                *out = self_of<FakeNavigationArgs>(i)->cancel.value_or(FALSE);
                return S_OK;
            };
            v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* i, BOOL cancel) -> HRESULT {
                self_of<FakeNavigationArgs>(i)->cancel = cancel;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// The arguments of one NewWindowRequested event.
struct FakeNewWindowArgs {
    ICoreWebView2NewWindowRequestedEventArgs iface{&table()};
    ULONG refs = 1;
    std::wstring uri;
    // Defaults to a person's click; raise_new_window_requested overwrites it for each event.
    BOOL user_initiated = TRUE;
    // Empty means the shell never called put_Handled, which differs from an explicit FALSE.
    std::optional<BOOL> handled;
    static const ICoreWebView2NewWindowRequestedEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2NewWindowRequestedEventArgs::Vtbl v{};
            set_unknown<FakeNewWindowArgs>(v);
            v.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* i, LPWSTR* out) -> HRESULT {
                *out = runtime_string(self_of<FakeNewWindowArgs>(i)->uri);
                return S_OK;
            };
            v.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* i, BOOL handled) -> HRESULT {
                self_of<FakeNewWindowArgs>(i)->handled = handled;
                return S_OK;
            };
            v.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs* i, BOOL* out) -> HRESULT {
                *out = self_of<FakeNewWindowArgs>(i)->user_initiated;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};
template <class Handler>
Handler* keep(Handler* handler) {
    // Takes the reference that the holder later gives back with Release. Null passes through
    // untouched, so a slot can be given no handler.
    if (handler) handler->vtbl->AddRef(handler);
    return handler;
}
// An event's one handler: a webview made again after its browser failed is given its handlers anew.
template <class Handler>
void replace_handler(Handler*& slot, Handler* handler) {
    // The slot owns one reference, so the old handler's is returned before the new one is taken.
    // Passing null leaves the slot empty, and the raise functions then skip the event.
    if (slot) slot->vtbl->Release(slot);
    slot = keep(handler);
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

// The settings the shell writes after get_Settings. Each one stays empty until its setter is
// called, so a test can tell "set to FALSE" from "never set".
struct FakeSettings {
    ICoreWebView2Settings iface{&table()};
    ULONG refs = 1;
    // A separate object with its own count: references taken through the IID for
    // ICoreWebView2Settings3 show up here and not in the settings' `refs`.
    FakeSettings3 shortcuts;
    bool has_shortcut_settings = true;  // false: a runtime older than the shortcut-key setting
    std::optional<BOOL> host_objects, web_messages, dev_tools, context_menus;
    static const ICoreWebView2Settings::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Settings::Vtbl v{};
            set_unknown<FakeSettings>(v);
            // Replaces the general QueryInterface put in by set_unknown, so it must come after
            // that call. It is needed because this object also hands out a second interface, and
            // only when the flag allows it.
            v.QueryInterface = [](ICoreWebView2Settings* i, const GUID* iid, void** out) -> HRESULT {
                auto* self = self_of<FakeSettings>(i);
                // With the flag off, the request matches nothing below either and ends in
                // E_NOINTERFACE, so the shell has to manage without the setting.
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

// Carries only the kind of failure. FakeWebView::raise_process_failed builds one for each event
// and overwrites the default kind.
struct FakeProcessFailedArgs {
    ICoreWebView2ProcessFailedEventArgs iface{&table()};
    ULONG refs = 1;
    ProcessFailedKind kind = process_failed_render_exited;
    static const ICoreWebView2ProcessFailedEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2ProcessFailedEventArgs::Vtbl v{};
            set_unknown<FakeProcessFailedArgs>(v);
            v.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* i, ProcessFailedKind* out) -> HRESULT {
                *out = self_of<FakeProcessFailedArgs>(i)->kind;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// The arguments of one AcceleratorKeyPressed event: a key as the runtime reports it before the
// page sees it.
struct FakeKeyArgs {
    ICoreWebView2AcceleratorKeyPressedEventArgs iface{&table()};
    ULONG refs = 1;
    KeyEventKind kind = key_event_key_down;
    UINT key = 0;
    // Empty until the shell calls put_Handled; raise_key returns it as it stands.
    std::optional<BOOL> handled;
    static const ICoreWebView2AcceleratorKeyPressedEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2AcceleratorKeyPressedEventArgs::Vtbl v{};
            set_unknown<FakeKeyArgs>(v);
            v.get_KeyEventKind = [](ICoreWebView2AcceleratorKeyPressedEventArgs* i, KeyEventKind* out) -> HRESULT {
                *out = self_of<FakeKeyArgs>(i)->kind;
                return S_OK;
            };
            v.get_VirtualKey = [](ICoreWebView2AcceleratorKeyPressedEventArgs* i, UINT* out) -> HRESULT {
                *out = self_of<FakeKeyArgs>(i)->key;
                return S_OK;
            };
            // Always zero, so a handler that reads the repeat count or scan code out of this value
            // finds zeros for every key.
            v.get_KeyEventLParam = [](ICoreWebView2AcceleratorKeyPressedEventArgs*, INT* out) -> HRESULT {
                *out = 0;
                return S_OK;
            };
            v.get_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* i, BOOL* out) -> HRESULT {
                *out = self_of<FakeKeyArgs>(i)->handled.value_or(FALSE);
                return S_OK;
            };
            v.put_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* i, BOOL handled) -> HRESULT {
                self_of<FakeKeyArgs>(i)->handled = handled;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// A request the page makes, as WebResourceRequested hands it over: its address and method.
struct FakeRequest {
    ICoreWebView2WebResourceRequest iface{&table()};
    ULONG refs = 1;
    std::wstring uri, method;
    static const ICoreWebView2WebResourceRequest::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2WebResourceRequest::Vtbl v{};
            set_unknown<FakeRequest>(v);
            v.get_Uri = [](ICoreWebView2WebResourceRequest* i, LPWSTR* out) -> HRESULT {
                *out = runtime_string(self_of<FakeRequest>(i)->uri);
                return S_OK;
            };
            v.get_Method = [](ICoreWebView2WebResourceRequest* i, LPWSTR* out) -> HRESULT {
                *out = runtime_string(self_of<FakeRequest>(i)->method);
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// The event arguments that join a request to the shell's answer. The request is embedded, so it
// lives exactly as long as the arguments do.
struct FakeResourceRequestArgs {
    ICoreWebView2WebResourceRequestedEventArgs iface{&table()};
    ULONG refs = 1;
    FakeRequest request;
    // A document request unless a test says otherwise, which is what a top-level navigation makes.
    WebResourceContext context = web_resource_context_document;
    // Turns true at the first put_Response and is never reset, so a fresh object is needed for
    // each request.
    bool answered = false;
    static const ICoreWebView2WebResourceRequestedEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2WebResourceRequestedEventArgs::Vtbl v{};
            set_unknown<FakeResourceRequestArgs>(v);
            v.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* i, ICoreWebView2WebResourceRequest** out) -> HRESULT {
                // The embedded request is counted by itself, so a shell that forgets to release it
                // leaves request.refs above 1 while the arguments' own count looks right.
                auto& request = self_of<FakeResourceRequestArgs>(i)->request;
                ++request.refs;
                *out = &request.iface;
                return S_OK;
            };
            // Notes only that an answer was given. The response is neither kept nor given a
            // reference, so its status and content cannot be inspected here, and a null response
            // counts as an answer too.
            v.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* i, ICoreWebView2WebResourceResponse*) -> HRESULT {
                self_of<FakeResourceRequestArgs>(i)->answered = true;
                return S_OK;
            };
            v.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs* i, WebResourceContext* out) -> HRESULT {
                *out = self_of<FakeResourceRequestArgs>(i)->context;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// One download the page starts: its address and the file the runtime proposes.
struct FakeDownloadOperation {
    ICoreWebView2DownloadOperation iface{&table()};
    ULONG refs = 1;
    std::wstring uri;
    DownloadState state = download_in_progress;
    // Owns one reference, taken in add_StateChanged through replace_handler and returned by the
    // destructor.
    ICoreWebView2StateChangedEventHandler* state_changed = nullptr;

    FakeDownloadOperation() = default;
    // Copying is barred because two copies would each release the one handler reference.
    // FakeDownloadArgs embeds this type and so cannot be copied either.
    FakeDownloadOperation(const FakeDownloadOperation&) = delete;
    FakeDownloadOperation& operator=(const FakeDownloadOperation&) = delete;
    ~FakeDownloadOperation() {
        if (state_changed) state_changed->vtbl->Release(state_changed);
    }
    // The download ends as `ended` (completed or interrupted): StateChanged, as the runtime raises it.
    void finish(DownloadState ended) {
        // Set before the event is raised, because StateChanged carries no state of its own: the
        // handler is given null arguments and has to ask get_State.
        state = ended;
        // The handler stays registered afterwards, so a second finish() raises the event again.
        // Without a handler only the state changes.
        if (state_changed) state_changed->vtbl->Invoke(state_changed, &iface, nullptr);
    }
    static const ICoreWebView2DownloadOperation::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2DownloadOperation::Vtbl v{};
            set_unknown<FakeDownloadOperation>(v);
            v.get_Uri = [](ICoreWebView2DownloadOperation* i, LPWSTR* out) -> HRESULT {
                *out = runtime_string(self_of<FakeDownloadOperation>(i)->uri);
                return S_OK;
            };
            v.add_StateChanged = [](ICoreWebView2DownloadOperation* i, ICoreWebView2StateChangedEventHandler* h,
                                    EventToken*) -> HRESULT {
                replace_handler(self_of<FakeDownloadOperation>(i)->state_changed, h);
                return S_OK;
            };
            v.get_State = [](ICoreWebView2DownloadOperation* i, DownloadState* out) -> HRESULT {
                *out = self_of<FakeDownloadOperation>(i)->state;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// Holds the download as well as the shell's answers. The test owns it and should keep it after
// raise_download returns, since the operation inside is what finish() is later called on.
struct FakeDownloadArgs {
    ICoreWebView2DownloadStartingEventArgs iface{&table()};
    ULONG refs = 1;
    // Embedded, so a pointer the shell keeps to the operation is good only while these arguments
    // exist.
    FakeDownloadOperation operation;
    std::wstring result_path;  // what the runtime proposes, then what the shell set
    // Both are empty until the shell calls the matching setter, so a download left to the
    // runtime's own handling can be told from one explicitly not cancelled.
    std::optional<BOOL> cancel, handled;
    static const ICoreWebView2DownloadStartingEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2DownloadStartingEventArgs::Vtbl v{};
            set_unknown<FakeDownloadArgs>(v);
            v.get_DownloadOperation = [](ICoreWebView2DownloadStartingEventArgs* i,
                                         ICoreWebView2DownloadOperation** out) -> HRESULT {
                auto& operation = self_of<FakeDownloadArgs>(i)->operation;
                ++operation.refs;
                *out = &operation.iface;
                return S_OK;
            };
            v.put_Cancel = [](ICoreWebView2DownloadStartingEventArgs* i, BOOL cancel) -> HRESULT {
                self_of<FakeDownloadArgs>(i)->cancel = cancel;
                return S_OK;
            };
            v.get_ResultFilePath = [](ICoreWebView2DownloadStartingEventArgs* i, LPWSTR* out) -> HRESULT {
                *out = runtime_string(self_of<FakeDownloadArgs>(i)->result_path);
                return S_OK;
            };
            // Overwrites the proposal in place, so a later get_ResultFilePath returns the shell's
            // choice. The text is copied, so the caller's buffer may go away after the call.
            v.put_ResultFilePath = [](ICoreWebView2DownloadStartingEventArgs* i, LPCWSTR path) -> HRESULT {
                self_of<FakeDownloadArgs>(i)->result_path = path;
                return S_OK;
            };
            v.put_Handled = [](ICoreWebView2DownloadStartingEventArgs* i, BOOL handled) -> HRESULT {
                self_of<FakeDownloadArgs>(i)->handled = handled;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// The runtime's context menu as ContextMenuRequested hands it over: items by their names.
struct FakeMenuItem {
    ICoreWebView2ContextMenuItem iface{&table()};
    ULONG refs = 1;
    std::wstring name;
    static const ICoreWebView2ContextMenuItem::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2ContextMenuItem::Vtbl v{};
            set_unknown<FakeMenuItem>(v);
            v.get_Name = [](ICoreWebView2ContextMenuItem* i, LPWSTR* out) -> HRESULT {
                *out = runtime_string(self_of<FakeMenuItem>(i)->name);
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// The menu's items, which the shell edits in place through the collection interface; what remains
// in `items` afterwards is the result a test looks at.
struct FakeMenu {
    ICoreWebView2ContextMenuItemCollection iface{&table()};
    ULONG refs = 1;
    // Appending to a deque does not move the items already in it, and they are filled in where
    // they stand.
    std::deque<FakeMenuItem> items;
    static const ICoreWebView2ContextMenuItemCollection::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2ContextMenuItemCollection::Vtbl v{};
            set_unknown<FakeMenu>(v);
            v.get_Count = [](ICoreWebView2ContextMenuItemCollection* i, UINT32* out) -> HRESULT {
                *out = UINT32(self_of<FakeMenu>(i)->items.size());
                return S_OK;
            };
            // Hands out a pointer to the item inside the deque, with a reference counted on that
            // item.
            v.GetValueAtIndex = [](ICoreWebView2ContextMenuItemCollection* i, UINT32 index,
                                   ICoreWebView2ContextMenuItem** out) -> HRESULT {
                auto& items = self_of<FakeMenu>(i)->items;
                // The comma expression clears the out pointer first and then returns E_INVALIDARG.
                // With three items, indexes 0 to 2 are valid and 3 is refused; in an empty menu
                // even 0 is.
                if (index >= items.size()) return *out = nullptr, E_INVALIDARG;
                ++items[index].refs;
                *out = &items[index].iface;
                return S_OK;
            };
            // Later items move down by one. In a menu of back, print, reload, removing index 0
            // puts print at 0 and reload at 1, so a loop that removes while it walks must go from
            // the end or stay at the same index.
            v.RemoveValueAtIndex = [](ICoreWebView2ContextMenuItemCollection* i, UINT32 index) -> HRESULT {
                auto& items = self_of<FakeMenu>(i)->items;
                if (index >= items.size()) return E_INVALIDARG;
                items.erase(items.begin() + index);
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// Arguments of one ContextMenuRequested event. Only the item list is offered, so the shell can
// influence the menu solely by removing entries from it.
struct FakeMenuArgs {
    ICoreWebView2ContextMenuRequestedEventArgs iface{&table()};
    ULONG refs = 1;
    FakeMenu menu;
    static const ICoreWebView2ContextMenuRequestedEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2ContextMenuRequestedEventArgs::Vtbl v{};
            set_unknown<FakeMenuArgs>(v);
            v.get_MenuItems = [](ICoreWebView2ContextMenuRequestedEventArgs* i,
                                 ICoreWebView2ContextMenuItemCollection** out) -> HRESULT {
                auto& menu = self_of<FakeMenuArgs>(i)->menu;
                ++menu.refs;
                *out = &menu.iface;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// The webview's context menu event (ICoreWebView2_11).
struct FakeWebView11 {
    ICoreWebView2_11 iface{&table()};
    ULONG refs = 1;
    ICoreWebView2ContextMenuRequestedEventHandler* context_menu = nullptr;
    static const ICoreWebView2_11::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2_11::Vtbl v{};
            // Answers for its own IID and IUnknown only: there is no way back from here to the
            // main webview interface through QueryInterface.
            set_unknown<FakeWebView11>(v, &iid_webview11);
            v.add_ContextMenuRequested = [](ICoreWebView2_11* i, ICoreWebView2ContextMenuRequestedEventHandler* h,
                                            EventToken*) -> HRESULT {
                replace_handler(self_of<FakeWebView11>(i)->context_menu, h);
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// The webview's downloads interface (ICoreWebView2_4): DownloadStarting only.
struct FakeWebView4 {
    ICoreWebView2_4 iface{&table()};
    ULONG refs = 1;
    // This struct has no destructor, so the reference in this slot is released by FakeWebView's
    // destructor.
    ICoreWebView2DownloadStartingEventHandler* download_starting = nullptr;
    static const ICoreWebView2_4::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2_4::Vtbl v{};
            set_unknown<FakeWebView4>(v, &iid_webview4);
            v.add_DownloadStarting = [](ICoreWebView2_4* i, ICoreWebView2DownloadStartingEventHandler* h,
                                        EventToken*) -> HRESULT {
                replace_handler(self_of<FakeWebView4>(i)->download_starting, h);
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// Declared ahead because the Navigate function inside FakeWebView schedules a call to the function
// below, whose body needs the finished struct.
struct FakeWebView;
// A navigation that the page let go (its beforeunload handlers ran and did not keep it), reaching
// the web-resource handler with its document request for `uri`.
inline void let_navigation_reach_own_origin(FakeWebView& webview, const std::wstring& uri);

struct FakeWebView {
    ICoreWebView2 iface{&table()};
    ULONG refs = 1;
    FakeSettings settings;
    FailingCalls failing;
    // Addresses from Navigate calls that were accepted; one made to fail is not recorded. Pages
    // given to NavigateToString go into `strings` and do not count here.
    std::vector<std::wstring> navigations;
    std::vector<std::wstring> strings;  // every NavigateToString's page
    // The address NavigationStarting reports for a NavigateToString page (the runtime has given
    // about:blank and data: addresses); nothing: it reports none.
    std::optional<std::wstring> string_page_address = L"about:blank";
    std::vector<std::optional<BOOL>> string_page_cancels;  // what the shell answered each
    // Filled in the order the shell adds its filters, each pattern with its resource context.
    std::vector<std::pair<std::wstring, WebResourceContext>> filters;
    ICoreWebView2NavigationStartingEventHandler* navigation_starting = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
    ICoreWebView2PermissionRequestedEventHandler* permission = nullptr;
    ICoreWebView2WebResourceRequestedEventHandler* resource = nullptr;
    ICoreWebView2ProcessFailedEventHandler* process_failed = nullptr;
    int reloads = 0;
    FakeWebView4 fourth;
    bool has_downloads = true;  // false: a runtime before ICoreWebView2_4
    FakeWebView11 eleventh;
    bool has_context_menu_event = true;  // false: a runtime before ICoreWebView2_11
    // Fixed at the first accepted Navigate: true only if the navigation, new-window, permission
    // and resource handlers were all in place by then. A handler added later would miss events of
    // the first page.
    bool handlers_before_first_navigation = false;
    // As the runtime does once a page lets a navigation go: a Navigate to an address under a
    // web-resource filter reaches the resource handler with its document request, later. Off: the
    // tests hand such requests over themselves (or never, for a page that keeps itself).
    bool navigations_reach_filters = false;

    // Knows one form of pattern: a prefix followed by a star. "abc*" matches "abc" and "abcd" but
    // not "ab", and "*" alone matches everything. A pattern without a final star matches nothing,
    // not even the same text. The comparison is case-sensitive and the context is not looked at.
    bool filtered(std::wstring_view uri) const {
        for (const auto& [pattern, context] : filters)
            if (pattern.ends_with(L'*') && uri.starts_with(std::wstring_view(pattern).substr(0, pattern.size() - 1)))
                return true;
        return false;
    }
    // ICoreWebView2_2 and its cookie manager, unless the runtime is an older one.
    FakeWebView2 webview_2;
    bool has_webview_2 = true;

    FakeWebView() { webview_2.cookies.navigations_so_far = [this] { return navigations.size(); }; }
    FakeWebView(const FakeWebView&) = delete;
    FakeWebView& operator=(const FakeWebView&) = delete;
    // Gives back the reference each slot holds. A new event slot needs its line here too, or the
    // shell's handler would keep a count that never falls.
    ~FakeWebView() {
        if (navigation_starting) navigation_starting->vtbl->Release(navigation_starting);
        if (new_window) new_window->vtbl->Release(new_window);
        if (permission) permission->vtbl->Release(permission);
        if (resource) resource->vtbl->Release(resource);
        if (process_failed) process_failed->vtbl->Release(process_failed);
        // This slot and the next belong to embedded interface objects that do not release their
        // handlers themselves.
        if (fourth.download_starting) fourth.download_starting->vtbl->Release(fourth.download_starting);
        if (eleventh.context_menu) eleventh.context_menu->vtbl->Release(eleventh.context_menu);
    }

    // The person opens the context menu, which the runtime made of the items named `names`;
    // the names of the items the shell left in it.
    std::vector<std::wstring> raise_context_menu(const std::vector<std::wstring>& names) {
        // Lives on the stack, so the shell has to finish with the menu before its handler returns;
        // a pointer kept for later would dangle.
        FakeMenuArgs args;
        for (const auto& name : names) args.menu.items.emplace_back().name = name;
        // With no handler registered the menu stays untouched, and every name comes back in its
        // original order.
        if (auto* h = eleventh.context_menu) h->vtbl->Invoke(h, &iface, &args.iface);
        std::vector<std::wstring> left;
        for (const auto& item : args.menu.items) left.push_back(item.name);
        return left;
    }

    // Raises DownloadStarting in `args` (the address and the file the runtime proposes); the
    // shell's answers land in it.
    void raise_download(FakeDownloadArgs& args) {
        // Without a handler nothing happens and `args` keeps its starting values, with `cancel`
        // and `handled` as they were.
        if (auto* h = fourth.download_starting) h->vtbl->Invoke(h, &iface, &args.iface);
    }

    static const ICoreWebView2::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2::Vtbl v{};
            set_unknown<FakeWebView>(v, &iid_webview);
            // Replaces the version installed by set_unknown just above. Each later interface is a
            // separate object with its own count, and switching its flag off makes the request end
            // in E_NOINTERFACE, as on a runtime that lacks it.
            v.QueryInterface = [](ICoreWebView2* i, const GUID* iid, void** out) -> HRESULT {
                auto* self = self_of<FakeWebView>(i);
                if (IsEqualGUID(*iid, iid_webview4) && self->has_downloads) {
                    ++self->fourth.refs;
                    *out = &self->fourth.iface;
                    return S_OK;
                }
                if (IsEqualGUID(*iid, iid_webview11) && self->has_context_menu_event) {
                    ++self->eleventh.refs;
                    *out = &self->eleventh.iface;
                    return S_OK;
                }
                if (IsEqualGUID(*iid, iid_webview_2) && self->has_webview_2) {
                    ++self->webview_2.refs;
                    *out = &self->webview_2.iface;
                    return S_OK;
                }
                if (IsEqualGUID(*iid, iid_webview) || IsEqualGUID(*iid, iid_unknown)) {
                    ++self->refs;
                    *out = i;
                    return S_OK;
                }
                *out = nullptr;
                return E_NOINTERFACE;
            };
            v.get_Settings = [](ICoreWebView2* i, ICoreWebView2Settings** out) -> HRESULT {
                // Checked before the count is raised, so a call made to fail leaves no reference
                // behind and does not write the out pointer.
                if (HRESULT hr = self_of<FakeWebView>(i)->failing.answer("get_Settings"); FAILED(hr)) return hr;
                auto& settings = self_of<FakeWebView>(i)->settings;
                ++settings.refs;
                *out = &settings.iface;
                return S_OK;
            };
            // Records the address and raises no NavigationStarting itself; a test that wants that
            // event calls raise_navigation_starting.
            v.Navigate = [](ICoreWebView2* i, LPCWSTR uri) -> HRESULT {
                auto* self = self_of<FakeWebView>(i);
                if (HRESULT hr = self->failing.answer("Navigate"); FAILED(hr)) return hr;
                // Tested before the address is appended, because the list is empty only for the
                // first navigation.
                if (self->navigations.empty()) {
                    self->handlers_before_first_navigation =
                        self->navigation_starting && self->new_window && self->permission && self->resource;
                }
                self->navigations.emplace_back(uri);
                // The handler must exist now, because the scheduled call uses the slot without
                // checking it again. The address is copied into the job since the caller's string
                // may be gone by the time the timer fires.
                if (self->navigations_reach_filters && self->resource && self->filtered(uri))
                    run_later([self, target = std::wstring(uri)] { let_navigation_reach_own_origin(*self, target); });
                return S_OK;
            };
            // As the runtime does: the string's page starts its navigation later, through the
            // thread's messages, and NavigationStarting is raised for it like for any other.
            v.NavigateToString = [](ICoreWebView2* i, LPCWSTR html) -> HRESULT {
                auto* self = self_of<FakeWebView>(i);
                if (HRESULT hr = self->failing.answer("NavigateToString"); FAILED(hr)) return hr;
                // Recorded at once, while the matching entry in string_page_cancels appears only
                // after messages have been pumped. Until then the two lists differ in length.
                self->strings.emplace_back(html);
                // string_page_address is read when the timer fires, so a test may still change it
                // after the call. An empty entry is recorded if the shell gave no answer or had no
                // handler.
                run_later([self] {
                    self->string_page_cancels.push_back(self->raise_navigation_starting(self->string_page_address));
                });
                return S_OK;
            };
            v.add_NavigationStarting = [](ICoreWebView2* i, ICoreWebView2NavigationStartingEventHandler* h,
                                          EventToken*) -> HRESULT {
                // Returns before the slot is touched, so after a refused registration the previous
                // handler, if there was one, stays in place.
                if (HRESULT hr = self_of<FakeWebView>(i)->failing.answer("add_NavigationStarting"); FAILED(hr)) return hr;
                replace_handler(self_of<FakeWebView>(i)->navigation_starting, h);
                return S_OK;
            };
            v.add_NewWindowRequested = [](ICoreWebView2* i, ICoreWebView2NewWindowRequestedEventHandler* h,
                                          EventToken*) -> HRESULT {
                replace_handler(self_of<FakeWebView>(i)->new_window, h);
                return S_OK;
            };
            v.add_ProcessFailed = [](ICoreWebView2* i, ICoreWebView2ProcessFailedEventHandler* h, EventToken*) -> HRESULT {
                replace_handler(self_of<FakeWebView>(i)->process_failed, h);
                return S_OK;
            };
            // Only counted: a reload neither raises an event nor adds to `navigations`.
            v.Reload = [](ICoreWebView2* i) -> HRESULT {
                ++self_of<FakeWebView>(i)->reloads;
                return S_OK;
            };
            // The address of the page shown: the last one navigated to.
            v.get_Source = [](ICoreWebView2* i, LPWSTR* out) -> HRESULT {
                // Pages from NavigateToString do not change this answer, because they are kept in
                // a separate list.
                const auto& navigations = self_of<FakeWebView>(i)->navigations;
                *out = runtime_string(navigations.empty() ? L"about:blank" : navigations.back());
                return S_OK;
            };
            v.add_PermissionRequested = [](ICoreWebView2* i, ICoreWebView2PermissionRequestedEventHandler* h,
                                           EventToken*) -> HRESULT {
                replace_handler(self_of<FakeWebView>(i)->permission, h);
                return S_OK;
            };
            v.add_WebResourceRequested = [](ICoreWebView2* i, ICoreWebView2WebResourceRequestedEventHandler* h,
                                            EventToken*) -> HRESULT {
                replace_handler(self_of<FakeWebView>(i)->resource, h);
                return S_OK;
            };
            // The filter is stored but not applied by the raise functions. Only filtered() reads
            // it, and only for a Navigate while navigations_reach_filters is on.
            v.AddWebResourceRequestedFilter = [](ICoreWebView2* i, LPCWSTR pattern, WebResourceContext context) -> HRESULT {
                if (HRESULT hr = self_of<FakeWebView>(i)->failing.answer("AddWebResourceRequestedFilter"); FAILED(hr))
                    return hr;
                self_of<FakeWebView>(i)->filters.emplace_back(pattern, context);
                return S_OK;
            };
            return v;
        }();
        return v;
    }

    // Raises NavigationStarting as the runtime does; what the shell answered (nothing: it let
    // the navigation go without a word).
    std::optional<BOOL> raise_navigation_starting(std::optional<std::wstring> uri, BOOL user_initiated = FALSE) {
        // An empty result therefore has two causes: no handler was registered, or the handler ran
        // and never called put_Cancel.
        if (!navigation_starting) return std::nullopt;
        // On the stack and read straight after Invoke, so the shell must decide inside the
        // handler; an answer given later has nowhere to go.
        FakeNavigationArgs args;
        args.uri = std::move(uri);
        args.user_initiated = user_initiated;
        navigation_starting->vtbl->Invoke(navigation_starting, &iface, &args.iface);
        return args.cancel;
    }
    // A top-level navigation as the runtime reports a page's own: NavigationStarting, then (when
    // the shell let it go) the document's request with `method` through WebResourceRequested, which
    // the runtime raises for the addresses the shell filtered. What the shell answered the first.
    std::optional<BOOL> raise_page_navigation(std::wstring uri, std::wstring method = L"GET") {
        // The address is copied here because it is needed once more for the request below. TRUE
        // marks the navigation as started by a person.
        auto answer = raise_navigation_starting(uri, TRUE);
        // Both an empty answer and an explicit FALSE let the navigation go on; TRUE stops it here,
        // before any request is made.
        if (answer != std::optional<BOOL>(TRUE) && resource) {
            // `filters` is not consulted, so the caller should pass an address the shell has
            // filtered. Whether the shell answered this request is not returned; only the answer
            // to NavigationStarting is.
            FakeResourceRequestArgs args;
            args.request.uri = std::move(uri);
            args.request.method = std::move(method);
            resource->vtbl->Invoke(resource, &iface, &args.iface);
        }
        return answer;
    }

    // Raises ProcessFailed of `kind`, as the runtime does when one of its processes fails.
    void raise_process_failed(ProcessFailedKind kind) {
        if (!process_failed) return;
        FakeProcessFailedArgs args;
        args.kind = kind;
        process_failed->vtbl->Invoke(process_failed, &iface, &args.iface);
    }
    // Raises NewWindowRequested; whether the shell marked it handled.
    std::optional<BOOL> raise_new_window_requested(std::wstring uri, BOOL user_initiated) {
        // Empty when there is no handler as well as when the handler did not call put_Handled.
        if (!new_window) return std::nullopt;
        FakeNewWindowArgs args;
        args.uri = std::move(uri);
        args.user_initiated = user_initiated;
        new_window->vtbl->Invoke(new_window, &iface, &args.iface);
        return args.handled;
    }
};

// The controller's second interface: the default background colour.
inline void let_navigation_reach_own_origin(FakeWebView& webview, const std::wstring& uri) {
    // Synchronous once called; Navigate supplies the delay by scheduling it through run_later. The
    // arguments keep their default context, a document.
    FakeResourceRequestArgs args;
    args.request.uri = uri;
    args.request.method = L"GET";
    // Uses the slot unchecked, so the caller must have made sure that a resource handler is
    // registered.
    webview.resource->vtbl->Invoke(webview.resource, &webview.iface, &args.iface);
}

// Reached through FakeController's QueryInterface while has_background_setting is true.
struct FakeController2 {
    ICoreWebView2Controller2 iface{&table()};
    ULONG refs = 1;
    // Empty until a colour is set; afterwards it holds the latest one.
    std::optional<CoreWebView2Color> background;
    static const ICoreWebView2Controller2::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Controller2::Vtbl v{};
            set_unknown<FakeController2>(v, &iid_controller2);
            v.put_DefaultBackgroundColor = [](ICoreWebView2Controller2* i, CoreWebView2Color color) -> HRESULT {
                self_of<FakeController2>(i)->background = color;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// The single controller of a runtime. Each successful creation hands out this same object, so
// counts, recorded bounds and handlers carry over when the shell creates its controller again.
struct FakeController {
    ICoreWebView2Controller iface{&table()};
    ULONG refs = 1;
    FakeController2 second;
    bool has_background_setting = true;  // false: a runtime before ICoreWebView2Controller2
    ICoreWebView2AcceleratorKeyPressedEventHandler* keys = nullptr;
    ICoreWebView2ZoomFactorChangedEventHandler* zoom_changed = nullptr;
    std::optional<double> zoom;  // every put_ZoomFactor's, the last
    // Embedded, so the webview outlives any Close call and can still be inspected after it.
    FakeWebView webview;
    std::vector<RECT> bounds;
    std::vector<BOOL> visibility;  // every put_IsVisible, in order
    int closes = 0;
    std::function<void(const std::string&)> journal;  // told of each step, when set

    FakeController() = default;
    // A copy would release the same handler references twice, and the webview inside cannot be
    // copied anyway.
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;
    ~FakeController() {
        if (keys) keys->vtbl->Release(keys);
        if (zoom_changed) zoom_changed->vtbl->Release(zoom_changed);
    }

    // The person zooms to `factor` (Ctrl+Plus, Ctrl+wheel): ZoomFactorChanged, as the runtime raises it.
    void raise_zoom(double factor) {
        // Stored before the event because the handler receives null arguments and has to read the
        // new factor through get_ZoomFactor.
        zoom = factor;
        if (zoom_changed) zoom_changed->vtbl->Invoke(zoom_changed, &iface, nullptr);
    }

    // Raises AcceleratorKeyPressed for a key going down (or `kind`); whether the shell handled it,
    // which keeps it from the page and from the runtime's own shortcut.
    std::optional<BOOL> raise_key(UINT key, KeyEventKind kind = key_event_key_down) {
        // Empty for a missing handler as well as for one that leaves the key alone; only a value
        // shows that the shell called put_Handled.
        if (!keys) return std::nullopt;
        FakeKeyArgs args;
        args.key = key;
        args.kind = kind;
        keys->vtbl->Invoke(keys, &iface, &args.iface);
        return args.handled;
    }

    static const ICoreWebView2Controller::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Controller::Vtbl v{};
            set_unknown<FakeController>(v, &iid_controller);
            // Installed after set_unknown so that it takes the place of the general version, which
            // knows only one IID besides IUnknown.
            v.QueryInterface = [](ICoreWebView2Controller* i, const GUID* iid, void** out) -> HRESULT {
                auto* self = self_of<FakeController>(i);
                if (IsEqualGUID(*iid, iid_controller2) && self->has_background_setting) {
                    ++self->second.refs;
                    *out = &self->second.iface;
                    return S_OK;
                }
                if (IsEqualGUID(*iid, iid_controller) || IsEqualGUID(*iid, iid_unknown)) {
                    ++self->refs;
                    *out = i;
                    return S_OK;
                }
                *out = nullptr;
                return E_NOINTERFACE;
            };
            // Sets the factor without raising ZoomFactorChanged, so a handler that writes a zoom
            // back does not trigger itself. Only raise_zoom raises the event.
            v.put_ZoomFactor = [](ICoreWebView2Controller* i, double factor) -> HRESULT {
                self_of<FakeController>(i)->zoom = factor;
                return S_OK;
            };
            // Reads 1.0, which is 100 percent, until either the shell or raise_zoom has set a
            // factor.
            v.get_ZoomFactor = [](ICoreWebView2Controller* i, double* out) -> HRESULT {
                *out = self_of<FakeController>(i)->zoom.value_or(1.0);
                return S_OK;
            };
            v.add_ZoomFactorChanged = [](ICoreWebView2Controller* i, ICoreWebView2ZoomFactorChangedEventHandler* h,
                                         EventToken*) -> HRESULT {
                replace_handler(self_of<FakeController>(i)->zoom_changed, h);
                return S_OK;
            };
            v.add_AcceleratorKeyPressed = [](ICoreWebView2Controller* i, ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                             EventToken*) -> HRESULT {
                replace_handler(self_of<FakeController>(i)->keys, h);
                return S_OK;
            };
            // Every rectangle is kept in order, so a test can follow a series of resizes and not
            // just the last one.
            v.put_Bounds = [](ICoreWebView2Controller* i, RECT bounds) -> HRESULT {
                self_of<FakeController>(i)->bounds.push_back(bounds);
                return S_OK;
            };
            v.put_IsVisible = [](ICoreWebView2Controller* i, BOOL visible) -> HRESULT {
                auto* self = self_of<FakeController>(i);
                self->visibility.push_back(visible);
                // The journal gets "visible|1" or "visible|0". It is separate from FakeRuntime's
                // journal, so a test that wants both in one sequence sets both to the same
                // function.
                if (self->journal) self->journal(visible ? "visible|1" : "visible|0");
                return S_OK;
            };
            v.MoveFocus = [](ICoreWebView2Controller*, MoveFocusReason) -> HRESULT { return S_OK; };
            v.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller*) -> HRESULT { return S_OK; };
            // Counts the call and nothing more: handlers stay registered and the raise functions
            // still work after it.
            v.Close = [](ICoreWebView2Controller* i) -> HRESULT {
                ++self_of<FakeController>(i)->closes;
                return S_OK;
            };
            // Returns the same webview each time with one more reference, which the shell must
            // release.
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
    // The window passed with the latest controller request, recorded even when that request is
    // then refused.
    HWND parent = nullptr;
    std::wstring user_data;
    // Counts requests made through starter(), including those refused by start_error.
    // environment_answers rises only when a handler is about to be called, so the difference
    // covers refused and still pending requests.
    int environment_requests = 0;
    int environment_answers = 0;
    int controller_requests = 0;
    // How long each answer takes; a controller that never comes, as from a runtime that hangs.
    std::chrono::milliseconds environment_delay{1};
    std::chrono::milliseconds controller_delay{1};
    // The request is accepted with S_OK, but no timer is set and the handler is never kept or
    // called.
    bool controller_never_answers = false;
    // What goes wrong, if anything.
    std::optional<std::string> start_error;
    malvek::ErrorKind start_error_kind = malvek::ErrorKind::other;
    // Passed to the handler as it stands, independently of give_environment: a failure code still
    // comes with the environment unless that flag is turned off too. Both are read when the answer
    // fires, not at the request.
    HRESULT environment_result = S_OK;
    bool give_environment = true;
    HRESULT controller_result = S_OK;  // every answer, unless controller_results has one
    std::deque<HRESULT> controller_results;  // the answers to the first requests, in order
    // When false, a successful result arrives with a null controller.
    bool give_controller = true;
    FailingCalls failing;  // this environment's own calls
    std::function<void(const std::string&)> journal;  // told of each step, when set

    // Does nothing without a journal, so callers need not check for one.
    void note(const std::string& step) {
        if (journal) journal(step);
    }

    static const ICoreWebView2Environment::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Environment::Vtbl v{};
            set_unknown<FakeRuntime>(v, &iid_environment);
            v.CreateCoreWebView2Controller = [](ICoreWebView2Environment* i, HWND parent,
                                                ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) -> HRESULT {
                auto* self = self_of<FakeRuntime>(i);
                self->parent = parent;
                ++self->controller_requests;
                self->note("controller|request");
                // The request is already counted and noted by now, so a refused call still shows
                // up in both. It returns before the queue of results is touched and uses none of
                // them.
                if (HRESULT hr = self->failing.answer("CreateCoreWebView2Controller"); FAILED(hr)) return hr;
                if (self->controller_never_answers) return S_OK;
                HRESULT result = self->controller_result;
                // The result is chosen at the time of the request. With controller_results holding
                // only E_ABORT and controller_result left at S_OK, the first request is answered
                // E_ABORT, the queue is then empty, and the second gets S_OK.
                if (!self->controller_results.empty()) {
                    result = self->controller_results.front();
                    self->controller_results.pop_front();
                }
                // The shell may drop its own reference once this call returns, so the pending
                // answer holds one until it has been delivered.
                keep(h);
                run_later(
                    [self, h, result] {
                        // A failing result always comes with a null controller, whatever
                        // give_controller says. The pointer is passed without an extra reference,
                        // so a handler that keeps it must add its own.
                        ICoreWebView2Controller* made =
                            SUCCEEDED(result) && self->give_controller ? &self->controller.iface : nullptr;
                        char text[32];
                        // Always eight hex digits: S_OK gives "controller|answer|0x00000000" and
                        // E_FAIL gives "controller|answer|0x80004005". That is 28 characters plus
                        // the terminator, which fits the 32.
                        std::snprintf(text, sizeof text, "controller|answer|0x%08lx", static_cast<unsigned long>(result));
                        self->note(text);
                        // The journal entry comes before the call, so steps the shell causes from
                        // inside its handler are listed after the answer that led to them.
                        h->vtbl->Invoke(h, result, made);
                        // Returns the reference taken at the request, and only after Invoke, so
                        // the handler cannot disappear while it is running.
                        h->vtbl->Release(h);
                    },
                    self->controller_delay);
                return S_OK;
            };
            return v;
        }();
        return v;
    }

    // Answers an environment request later, as the runtime does.
    void answer_environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
        // Held until the timer has fired, for the same reason as in controller creation: the
        // caller may let go of the handler as soon as this returns.
        keep(h);
        run_later(
            [this, h] {
                // Raised before the handler runs, so code called from inside it already sees this
                // answer counted.
                ++environment_answers;
                note("environment|answer");
                h->vtbl->Invoke(h, environment_result, give_environment ? &iface : nullptr);
                h->vtbl->Release(h);
            },
            environment_delay);
    }

    // The way the shell is connected to this runtime: it receives this function in place of one
    // that starts a real environment. The function captures `this`, so the runtime must outlive
    // every copy of it.
    platform::EnvironmentStarter starter() {
        return [this](const std::filesystem::path& folder,
                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) -> malvek::Result<> {
            // Folder and count are recorded before start_error is checked, so a test can see what
            // was asked for even when the start fails.
            user_data = folder.wstring();
            ++environment_requests;
            // A failure here is immediate and is reported through the return value; the handler is
            // never called for that request. It models a runtime that cannot be started, unlike
            // environment_result, which arrives later through the handler.
            if (start_error) return malvek::fail(start_error_kind, *start_error);
            answer_environment(h);
            return {};
        };
    }
};

}  // namespace malvek::testing::webview2

#endif  // _WIN32
