/*
 * Lays out the WebView2 COM interfaces as C++ structs whose only member points to a table of
 * function pointers, so a call goes through the object's vtbl and passes the object itself first.
 * The handlers and the environment options are implemented by the shell for the runtime to call;
 * the other tables belong to the runtime. Control starts at an entry point, which leads to an
 * environment, then a controller, then the webview. Newer interfaces are reached with
 * QueryInterface and an IID from here. Static assertions stop the build when a checked slot, type,
 * IID or value drifts.
 */
#pragma once
// Our own declarations of the WebView2 COM interfaces the shell uses, written from the documented
// interface order (no SDK header is available for this tool chain). Every interface derives
// directly from IUnknown, so its own methods start at slot 3. The vtables are plain structs of
// function pointers so that every slot can be checked at compile time, at the end of this file,
// against the table generated from the SDK's own header (webview2_abi_table.hpp): its index, its
// type and calling convention, each IID and each enum value. Methods the shell never calls keep
// their slot under their own name with an untyped pointer; only their index is checked.
#include <windows.h>
#include <objidl.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/windows/webview2_abi_table.hpp"

// The convention only matters on 32-bit x86, where the called function removes its arguments from
// the stack; on x64 the compiler ignores __stdcall.
#define MALVEK_COM __stdcall

namespace malvek::platform::webview2 {

// Removing a handler takes the token that adding it returned.
struct EventToken {
    // Filled in by an add_ call and passed back by value to the matching remove_; it means nothing
    // to another event.
    std::int64_t value;
};

using PermissionState = std::int32_t;
// Leaves the decision to the runtime, which may then ask the user.
inline constexpr PermissionState permission_state_default = 0;
inline constexpr PermissionState permission_state_allow = 1;
inline constexpr PermissionState permission_state_deny = 2;

using WebResourceContext = std::int32_t;
inline constexpr WebResourceContext web_resource_context_all = 0;
inline constexpr WebResourceContext web_resource_context_document = 1;

using MoveFocusReason = std::int32_t;
inline constexpr MoveFocusReason move_focus_programmatic = 0;

using ProcessFailedKind = std::int32_t;
// After this the webview and its controller are dead and must be created again; a lost render
// process leaves them usable, so a Reload can bring the page back.
inline constexpr ProcessFailedKind process_failed_browser_exited = 0;
inline constexpr ProcessFailedKind process_failed_render_exited = 1;
inline constexpr ProcessFailedKind process_failed_render_unresponsive = 2;

using DownloadState = std::int32_t;
inline constexpr DownloadState download_in_progress = 0;
// Also the end state of a canceled download, not just of a failed one.
inline constexpr DownloadState download_interrupted = 1;
inline constexpr DownloadState download_completed = 2;

using KeyEventKind = std::int32_t;
inline constexpr KeyEventKind key_event_key_down = 0;
inline constexpr KeyEventKind key_event_key_up = 1;
// System keys are those pressed with Alt held, as with WM_SYSKEYDOWN, so a handler for Alt
// shortcuts has to look at these kinds too.
inline constexpr KeyEventKind key_event_system_key_down = 2;
inline constexpr KeyEventKind key_event_system_key_up = 3;

// COREWEBVIEW2_COLOR: four bytes, alpha first.
struct CoreWebView2Color {
    // Aggregate initialisation follows this order: opaque red is {255, 255, 0, 0}.
    BYTE A, R, G, B;
};

// The three IUnknown slots, for the interface `Self`.
#define MALVEK_UNKNOWN_SLOTS(Self)                                        \
    HRESULT(MALVEK_COM* QueryInterface)(Self*, const GUID* iid, void** out); \
    ULONG(MALVEK_COM* AddRef)(Self*);                                     \
    ULONG(MALVEK_COM* Release)(Self*)

// An event's add_ and remove_ slots.
#define MALVEK_EVENT_SLOTS(Self, Name, Handler)                                    \
    HRESULT(MALVEK_COM* add_##Name)(Self*, Handler* handler, EventToken* token); \
    HRESULT(MALVEK_COM* remove_##Name)(Self*, EventToken token)

// Named ahead of their definitions because the handler declarations below take pointers to them.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2AcceleratorKeyPressedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2ContextMenuRequestedEventArgs;
struct ICoreWebView2ContextMenuRequestedEventHandler;
struct ICoreWebView2StateChangedEventHandler;

// Handlers are implemented by the shell: IUnknown, then Invoke(first, second) at slot 3.
template <class Self, class First, class Second>
struct HandlerVtbl {
    MALVEK_UNKNOWN_SLOTS(Self);
    // A completion handler gets an HRESULT and the created object, an event handler the sender and
    // its arguments. Pointers passed in are borrowed for the call; a handler that keeps one must
    // AddRef it.
    HRESULT(MALVEK_COM* Invoke)(Self*, First, Second);
};

// A COM interface pointer points at a vtable pointer, so that must be the struct's first member;
// an implementation's own data can only follow it.
#define MALVEK_HANDLER(Name, First, Second)          \
    struct Name {                                    \
        using Vtbl = HandlerVtbl<Name, First, Second>; \
        const Vtbl* vtbl;                            \
    }

// Test the HRESULT first: the object pointer is only valid when it reports success.
MALVEK_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*);
MALVEK_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*);
MALVEK_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*);
MALVEK_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*);
MALVEK_HANDLER(ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*);
MALVEK_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*);
MALVEK_HANDLER(ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*);
// Accelerator keys and zoom changes come from the controller, so the sender here is the controller
// and not the webview.
MALVEK_HANDLER(ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
               ICoreWebView2AcceleratorKeyPressedEventArgs*);
// The event has no argument interface of its own, hence the bare IUnknown; read the new factor
// from the sender with get_ZoomFactor.
MALVEK_HANDLER(ICoreWebView2ZoomFactorChangedEventHandler, ICoreWebView2Controller*, IUnknown*);
MALVEK_HANDLER(ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*);
MALVEK_HANDLER(ICoreWebView2ContextMenuRequestedEventHandler, ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs*);
// The sender is the download operation; a handler asks it for the new state with get_State.
MALVEK_HANDLER(ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*, IUnknown*);

#undef MALVEK_HANDLER

// The first object the runtime hands over, through the environment handler. It makes controllers
// and the responses that answer intercepted requests.
struct ICoreWebView2Environment {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2Environment);
        // Returns before the controller exists; the result arrives later at the handler, on the
        // calling thread, which must run a message loop for that.
        HRESULT(MALVEK_COM* CreateCoreWebView2Controller)(ICoreWebView2Environment*, HWND parent,
                                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*);
        // The response only takes effect when passed to put_Response. Its body is read from the
        // stream, and the caller releases the returned response.
        HRESULT(MALVEK_COM* CreateWebResourceResponse)(ICoreWebView2Environment*, IStream* content, int status_code,
                                                       LPCWSTR reason_phrase, LPCWSTR headers,
                                                       ICoreWebView2WebResourceResponse** response);
        // The string belongs to the caller, who frees it with CoTaskMemFree; the same holds for
        // the LPWSTR results of the other interfaces here that the runtime implements.
        HRESULT(MALVEK_COM* get_BrowserVersionString)(ICoreWebView2Environment*, LPWSTR* version);
        MALVEK_EVENT_SLOTS(ICoreWebView2Environment, NewBrowserVersionAvailable,
                           ICoreWebView2NewBrowserVersionAvailableEventHandler);
    };
    const Vtbl* vtbl;
};

// Ties one webview to a parent window: size, visibility, zoom, focus and lifetime are set here,
// while the content is driven through the object from get_CoreWebView2. Its 26 slots are the base
// that ICoreWebView2Controller2 extends.
struct ICoreWebView2Controller {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2Controller);
        HRESULT(MALVEK_COM* get_IsVisible)(ICoreWebView2Controller*, BOOL* visible);
        HRESULT(MALVEK_COM* put_IsVisible)(ICoreWebView2Controller*, BOOL visible);
        HRESULT(MALVEK_COM* get_Bounds)(ICoreWebView2Controller*, RECT* bounds);
        HRESULT(MALVEK_COM* put_Bounds)(ICoreWebView2Controller*, RECT bounds);  // by value
        HRESULT(MALVEK_COM* get_ZoomFactor)(ICoreWebView2Controller*, double* factor);
        HRESULT(MALVEK_COM* put_ZoomFactor)(ICoreWebView2Controller*, double factor);
        MALVEK_EVENT_SLOTS(ICoreWebView2Controller, ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler);
        HRESULT(MALVEK_COM* SetBoundsAndZoomFactor)(ICoreWebView2Controller*, RECT bounds, double factor);
        HRESULT(MALVEK_COM* MoveFocus)(ICoreWebView2Controller*, MoveFocusReason reason);
        MALVEK_EVENT_SLOTS(ICoreWebView2Controller, MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2Controller, GotFocus, ICoreWebView2FocusChangedEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2Controller, LostFocus, ICoreWebView2FocusChangedEventHandler);
        // Raised while the webview has the focus, when key presses do not reach the parent
        // window's own message handling.
        MALVEK_EVENT_SLOTS(ICoreWebView2Controller, AcceleratorKeyPressed,
                           ICoreWebView2AcceleratorKeyPressedEventHandler);
        HRESULT(MALVEK_COM* get_ParentWindow)(ICoreWebView2Controller*, HWND* parent);
        HRESULT(MALVEK_COM* put_ParentWindow)(ICoreWebView2Controller*, HWND parent);
        // To be called when the parent window moves, so that popups and dialogs the browser places
        // stay in step.
        HRESULT(MALVEK_COM* NotifyParentWindowPositionChanged)(ICoreWebView2Controller*);
        // Shuts the webview down at once instead of waiting for the controller's last Release.
        HRESULT(MALVEK_COM* Close)(ICoreWebView2Controller*);
        // Gives a counted reference, which the caller must Release.
        HRESULT(MALVEK_COM* get_CoreWebView2)(ICoreWebView2Controller*, ICoreWebView2** webview);
    };
    const Vtbl* vtbl;
};

// The 61 slots run from QueryInterface at 0 to remove_WindowCloseRequested at 60. Moving, adding
// or dropping one line shifts the slots after it, and a call through a shifted slot would run a
// different function.
struct ICoreWebView2 {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2);
        HRESULT(MALVEK_COM* get_Settings)(ICoreWebView2*, ICoreWebView2Settings** settings);
        HRESULT(MALVEK_COM* get_Source)(ICoreWebView2*, LPWSTR* uri);
        HRESULT(MALVEK_COM* Navigate)(ICoreWebView2*, LPCWSTR uri);
        HRESULT(MALVEK_COM* NavigateToString)(ICoreWebView2*, LPCWSTR html);
        // Covers the top-level document; navigations inside frames raise FrameNavigationStarting
        // with the same handler type, so watching both needs two registrations.
        MALVEK_EVENT_SLOTS(ICoreWebView2, NavigationStarting, ICoreWebView2NavigationStartingEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2, ContentLoading, ICoreWebView2ContentLoadingEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2, SourceChanged, ICoreWebView2SourceChangedEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2, HistoryChanged, ICoreWebView2HistoryChangedEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2, NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2, FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2, FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2, ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2, PermissionRequested, ICoreWebView2PermissionRequestedEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2, ProcessFailed, ICoreWebView2ProcessFailedEventHandler);
        // Untyped slots hold the place: each is one pointer wide, like a function pointer, so the
        // ones after them keep their index. A method that is to be called needs its real signature
        // here first.
        void* AddScriptToExecuteOnDocumentCreated;
        void* RemoveScriptToExecuteOnDocumentCreated;
        void* ExecuteScript;
        void* CapturePreview;
        HRESULT(MALVEK_COM* Reload)(ICoreWebView2*);
        void* PostWebMessageAsJson;
        void* PostWebMessageAsString;
        MALVEK_EVENT_SLOTS(ICoreWebView2, WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler);
        void* CallDevToolsProtocolMethod;
        HRESULT(MALVEK_COM* get_BrowserProcessId)(ICoreWebView2*, UINT32* pid);
        HRESULT(MALVEK_COM* get_CanGoBack)(ICoreWebView2*, BOOL* can);
        HRESULT(MALVEK_COM* get_CanGoForward)(ICoreWebView2*, BOOL* can);
        HRESULT(MALVEK_COM* GoBack)(ICoreWebView2*);
        HRESULT(MALVEK_COM* GoForward)(ICoreWebView2*);
        void* GetDevToolsProtocolEventReceiver;
        HRESULT(MALVEK_COM* Stop)(ICoreWebView2*);
        // Unless the handler marks the request as handled, the runtime opens a window of its own.
        MALVEK_EVENT_SLOTS(ICoreWebView2, NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler);
        MALVEK_EVENT_SLOTS(ICoreWebView2, DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler);
        HRESULT(MALVEK_COM* get_DocumentTitle)(ICoreWebView2*, LPWSTR* title);
        void* AddHostObjectToScript;
        void* RemoveHostObjectFromScript;
        HRESULT(MALVEK_COM* OpenDevToolsWindow)(ICoreWebView2*);
        MALVEK_EVENT_SLOTS(ICoreWebView2, ContainsFullScreenElementChanged,
                           ICoreWebView2ContainsFullScreenElementChangedEventHandler);
        HRESULT(MALVEK_COM* get_ContainsFullScreenElement)(ICoreWebView2*, BOOL* contains);
        // Silent until AddWebResourceRequestedFilter has named a pattern; both steps are needed
        // for interception.
        MALVEK_EVENT_SLOTS(ICoreWebView2, WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler);
        // The pattern takes * and ? as wildcards. Removing a filter needs the same pattern and
        // context as adding it.
        HRESULT(MALVEK_COM* AddWebResourceRequestedFilter)(ICoreWebView2*, LPCWSTR uri_pattern,
                                                           WebResourceContext context);
        HRESULT(MALVEK_COM* RemoveWebResourceRequestedFilter)(ICoreWebView2*, LPCWSTR uri_pattern,
                                                              WebResourceContext context);
        MALVEK_EVENT_SLOTS(ICoreWebView2, WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler);
    };
    const Vtbl* vtbl;
};

// The properties of ICoreWebView2Settings, slots 3 to 20, for the interface `Self`.
#define MALVEK_BOOL_PROPERTY(Self, Name)                   \
    HRESULT(MALVEK_COM* get_##Name)(Self*, BOOL* value); \
    HRESULT(MALVEK_COM* put_##Name)(Self*, BOOL value)
// Nine properties with two slots each fill 3 to 20: IsScriptEnabled at 3 and 4,
// IsBuiltInErrorPageEnabled at 19 and 20. It is a macro because the newer settings interface
// repeats the same run under its own Self type.
#define MALVEK_SETTINGS_SLOTS(Self)                            \
    MALVEK_BOOL_PROPERTY(Self, IsScriptEnabled);               \
    MALVEK_BOOL_PROPERTY(Self, IsWebMessageEnabled);           \
    MALVEK_BOOL_PROPERTY(Self, AreDefaultScriptDialogsEnabled); \
    MALVEK_BOOL_PROPERTY(Self, IsStatusBarEnabled);            \
    MALVEK_BOOL_PROPERTY(Self, AreDevToolsEnabled);            \
    MALVEK_BOOL_PROPERTY(Self, AreDefaultContextMenusEnabled); \
    MALVEK_BOOL_PROPERTY(Self, AreHostObjectsAllowed);         \
    MALVEK_BOOL_PROPERTY(Self, IsZoomControlEnabled);          \
    MALVEK_BOOL_PROPERTY(Self, IsBuiltInErrorPageEnabled)

// Changes apply from the next top-level navigation, so set them before calling Navigate.
struct ICoreWebView2Settings {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2Settings);
        MALVEK_SETTINGS_SLOTS(ICoreWebView2Settings);
    };
    const Vtbl* vtbl;
};

// The settings interface that adds the browser's own shortcut keys (asked for by its IID; older
// runtimes lack it). It extends ICoreWebView2Settings2 (the user agent), which extends
// ICoreWebView2Settings.
struct ICoreWebView2Settings3 {
    // These structs do not inherit, so the base slots are repeated: the order is the same up to
    // slot 20, then come the user agent at 21 and 22 and the shortcut keys at 23 and 24.
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2Settings3);
        MALVEK_SETTINGS_SLOTS(ICoreWebView2Settings3);
        HRESULT(MALVEK_COM* get_UserAgent)(ICoreWebView2Settings3*, LPWSTR* agent);
        HRESULT(MALVEK_COM* put_UserAgent)(ICoreWebView2Settings3*, LPCWSTR agent);
        HRESULT(MALVEK_COM* get_AreBrowserAcceleratorKeysEnabled)(ICoreWebView2Settings3*, BOOL* value);
        // With FALSE the browser ignores its own shortcuts such as Ctrl+F or F5; editing keys and
        // ordinary typing still work.
        HRESULT(MALVEK_COM* put_AreBrowserAcceleratorKeysEnabled)(ICoreWebView2Settings3*, BOOL value);
    };
    const Vtbl* vtbl;
};

// Handed to both the page and the frame navigation events. The verdict is given with put_Cancel
// before the handler returns.
struct ICoreWebView2NavigationStartingEventArgs {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2NavigationStartingEventArgs);
        HRESULT(MALVEK_COM* get_Uri)(ICoreWebView2NavigationStartingEventArgs*, LPWSTR* uri);
        HRESULT(MALVEK_COM* get_IsUserInitiated)(ICoreWebView2NavigationStartingEventArgs*, BOOL* value);
        // A redirect raises the event again under the same navigation id, so a check on the
        // address sees each hop.
        HRESULT(MALVEK_COM* get_IsRedirected)(ICoreWebView2NavigationStartingEventArgs*, BOOL* value);
        void* get_RequestHeaders;
        HRESULT(MALVEK_COM* get_Cancel)(ICoreWebView2NavigationStartingEventArgs*, BOOL* cancel);
        HRESULT(MALVEK_COM* put_Cancel)(ICoreWebView2NavigationStartingEventArgs*, BOOL cancel);
        HRESULT(MALVEK_COM* get_NavigationId)(ICoreWebView2NavigationStartingEventArgs*, UINT64* id);
    };
    const Vtbl* vtbl;
};

struct ICoreWebView2NewWindowRequestedEventArgs {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2NewWindowRequestedEventArgs);
        HRESULT(MALVEK_COM* get_Uri)(ICoreWebView2NewWindowRequestedEventArgs*, LPWSTR* uri);
        HRESULT(MALVEK_COM* put_NewWindow)(ICoreWebView2NewWindowRequestedEventArgs*, ICoreWebView2* window);
        HRESULT(MALVEK_COM* get_NewWindow)(ICoreWebView2NewWindowRequestedEventArgs*, ICoreWebView2** window);
        // TRUE without a webview set by put_NewWindow means that no window opens, which leaves the
        // handler free to deal with the address itself.
        HRESULT(MALVEK_COM* put_Handled)(ICoreWebView2NewWindowRequestedEventArgs*, BOOL handled);
        HRESULT(MALVEK_COM* get_Handled)(ICoreWebView2NewWindowRequestedEventArgs*, BOOL* handled);
        HRESULT(MALVEK_COM* get_IsUserInitiated)(ICoreWebView2NewWindowRequestedEventArgs*, BOOL* value);
        // Without a typed deferral the decision has to be complete when Invoke returns; the other
        // argument interfaces with an untyped GetDeferral are the same.
        void* GetDeferral;
        void* get_WindowFeatures;
    };
    const Vtbl* vtbl;
};

struct ICoreWebView2PermissionRequestedEventArgs {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2PermissionRequestedEventArgs);
        HRESULT(MALVEK_COM* get_Uri)(ICoreWebView2PermissionRequestedEventArgs*, LPWSTR* uri);
        HRESULT(MALVEK_COM* get_PermissionKind)(ICoreWebView2PermissionRequestedEventArgs*, std::int32_t* kind);
        HRESULT(MALVEK_COM* get_IsUserInitiated)(ICoreWebView2PermissionRequestedEventArgs*, BOOL* value);
        HRESULT(MALVEK_COM* get_State)(ICoreWebView2PermissionRequestedEventArgs*, PermissionState* state);
        // Answering allow or deny suppresses the runtime's prompt; leaving the default keeps it.
        HRESULT(MALVEK_COM* put_State)(ICoreWebView2PermissionRequestedEventArgs*, PermissionState state);
        void* GetDeferral;
    };
    const Vtbl* vtbl;
};

// Describes a request that matched a filter. Leaving the response unset lets the request go on to
// the network.
struct ICoreWebView2WebResourceRequestedEventArgs {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2WebResourceRequestedEventArgs);
        HRESULT(MALVEK_COM* get_Request)(ICoreWebView2WebResourceRequestedEventArgs*,
                                         ICoreWebView2WebResourceRequest** request);
        HRESULT(MALVEK_COM* get_Response)(ICoreWebView2WebResourceRequestedEventArgs*,
                                          ICoreWebView2WebResourceResponse** response);
        // The runtime takes its own reference, so the caller still releases the one it got from
        // CreateWebResourceResponse.
        HRESULT(MALVEK_COM* put_Response)(ICoreWebView2WebResourceRequestedEventArgs*,
                                          ICoreWebView2WebResourceResponse* response);
        void* GetDeferral;
        HRESULT(MALVEK_COM* get_ResourceContext)(ICoreWebView2WebResourceRequestedEventArgs*,
                                                 WebResourceContext* context);
    };
    const Vtbl* vtbl;
};

struct ICoreWebView2WebResourceRequest {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2WebResourceRequest);
        HRESULT(MALVEK_COM* get_Uri)(ICoreWebView2WebResourceRequest*, LPWSTR* uri);
        HRESULT(MALVEK_COM* put_Uri)(ICoreWebView2WebResourceRequest*, LPCWSTR uri);
        HRESULT(MALVEK_COM* get_Method)(ICoreWebView2WebResourceRequest*, LPWSTR* method);
        HRESULT(MALVEK_COM* put_Method)(ICoreWebView2WebResourceRequest*, LPCWSTR method);
        HRESULT(MALVEK_COM* get_Content)(ICoreWebView2WebResourceRequest*, IStream** content);
        HRESULT(MALVEK_COM* put_Content)(ICoreWebView2WebResourceRequest*, IStream* content);
        void* get_Headers;
    };
    const Vtbl* vtbl;
};

// Unlike in the request, the headers slot sits in the middle, at 5, so the status code follows at
// 6 and 7.
struct ICoreWebView2WebResourceResponse {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2WebResourceResponse);
        HRESULT(MALVEK_COM* get_Content)(ICoreWebView2WebResourceResponse*, IStream** content);
        HRESULT(MALVEK_COM* put_Content)(ICoreWebView2WebResourceResponse*, IStream* content);
        void* get_Headers;
        HRESULT(MALVEK_COM* get_StatusCode)(ICoreWebView2WebResourceResponse*, int* status);
        HRESULT(MALVEK_COM* put_StatusCode)(ICoreWebView2WebResourceResponse*, int status);
        HRESULT(MALVEK_COM* get_ReasonPhrase)(ICoreWebView2WebResourceResponse*, LPWSTR* phrase);
        HRESULT(MALVEK_COM* put_ReasonPhrase)(ICoreWebView2WebResourceResponse*, LPCWSTR phrase);
    };
    const Vtbl* vtbl;
};

// Not in the generated table; slots from the runtime's documented interface order.

// The controller with its default background (the colour behind the page before it paints).
// ICoreWebView2Controller2 extends ICoreWebView2Controller (26 slots).
struct ICoreWebView2Controller2 {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2Controller2);
        // Slots 3 to 25. With the three IUnknown slots they make 26, which puts
        // get_DefaultBackgroundColor at 26 and put_DefaultBackgroundColor at 27.
        void* controller_slots[23];  // ICoreWebView2Controller's own, called through that interface
        HRESULT(MALVEK_COM* get_DefaultBackgroundColor)(ICoreWebView2Controller2*, CoreWebView2Color* color);
        HRESULT(MALVEK_COM* put_DefaultBackgroundColor)(ICoreWebView2Controller2*, CoreWebView2Color color);
    };
    const Vtbl* vtbl;
};

// One slot of its own, at 3. The kind it returns decides how much has to be rebuilt.
struct ICoreWebView2ProcessFailedEventArgs {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2ProcessFailedEventArgs);
        HRESULT(MALVEK_COM* get_ProcessFailedKind)(ICoreWebView2ProcessFailedEventArgs*, ProcessFailedKind* kind);
    };
    const Vtbl* vtbl;
};

struct ICoreWebView2AcceleratorKeyPressedEventArgs {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2AcceleratorKeyPressedEventArgs);
        HRESULT(MALVEK_COM* get_KeyEventKind)(ICoreWebView2AcceleratorKeyPressedEventArgs*, KeyEventKind* kind);
        // A virtual-key code such as VK_F5, not a character; modifier keys are not part of it, so
        // their state has to be asked for separately.
        HRESULT(MALVEK_COM* get_VirtualKey)(ICoreWebView2AcceleratorKeyPressedEventArgs*, UINT* key);
        HRESULT(MALVEK_COM* get_KeyEventLParam)(ICoreWebView2AcceleratorKeyPressedEventArgs*, INT* lparam);
        void* get_PhysicalKeyStatus;
        HRESULT(MALVEK_COM* get_Handled)(ICoreWebView2AcceleratorKeyPressedEventArgs*, BOOL* handled);
        // TRUE keeps the key from the browser and the page.
        HRESULT(MALVEK_COM* put_Handled)(ICoreWebView2AcceleratorKeyPressedEventArgs*, BOOL handled);
    };
    const Vtbl* vtbl;
};

// The webview with its downloads (ICoreWebView2_4): ICoreWebView2's 61 slots, then those of
// ICoreWebView2_2 (7) and _3 (5), then FrameCreated and DownloadStarting.
struct ICoreWebView2_4 {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2_4);
        // The 70 placeholders are 58 of ICoreWebView2's own methods and the 7 and 5 of the two
        // versions between. FrameCreated then takes 73 and 74, and DownloadStarting 75 and 76.
        void* earlier_slots[70];  // slots 3-72, called through the earlier interfaces
        void* add_FrameCreated;
        void* remove_FrameCreated;
        MALVEK_EVENT_SLOTS(ICoreWebView2_4, DownloadStarting, ICoreWebView2DownloadStartingEventHandler);
    };
    const Vtbl* vtbl;
};

// Lets the handler cancel a download, change its target path or take over its display before it
// gets going. The operation from slot 3 can be kept, with its reference, to follow the download
// after the event.
struct ICoreWebView2DownloadStartingEventArgs {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2DownloadStartingEventArgs);
        HRESULT(MALVEK_COM* get_DownloadOperation)(ICoreWebView2DownloadStartingEventArgs*,
                                                   ICoreWebView2DownloadOperation** operation);
        HRESULT(MALVEK_COM* get_Cancel)(ICoreWebView2DownloadStartingEventArgs*, BOOL* cancel);
        HRESULT(MALVEK_COM* put_Cancel)(ICoreWebView2DownloadStartingEventArgs*, BOOL cancel);
        HRESULT(MALVEK_COM* get_ResultFilePath)(ICoreWebView2DownloadStartingEventArgs*, LPWSTR* path);
        // Needs an absolute path with the file name; an existing file there is overwritten.
        HRESULT(MALVEK_COM* put_ResultFilePath)(ICoreWebView2DownloadStartingEventArgs*, LPCWSTR path);
        HRESULT(MALVEK_COM* get_Handled)(ICoreWebView2DownloadStartingEventArgs*, BOOL* handled);
        // TRUE hides the browser's default download dialog; the download itself still runs unless
        // put_Cancel stops it.
        HRESULT(MALVEK_COM* put_Handled)(ICoreWebView2DownloadStartingEventArgs*, BOOL handled);
        void* GetDeferral;
    };
    const Vtbl* vtbl;
};

// Follows one download after the starting event: register for StateChanged, then read the state.
// The progress events at slots 3 to 6 are placeholders that keep StateChanged at 7.
struct ICoreWebView2DownloadOperation {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2DownloadOperation);
        void* add_BytesReceivedChanged;
        void* remove_BytesReceivedChanged;
        void* add_EstimatedEndTimeChanged;
        void* remove_EstimatedEndTimeChanged;
        MALVEK_EVENT_SLOTS(ICoreWebView2DownloadOperation, StateChanged, ICoreWebView2StateChangedEventHandler);
        HRESULT(MALVEK_COM* get_Uri)(ICoreWebView2DownloadOperation*, LPWSTR* uri);
        void* get_ContentDisposition;
        void* get_MimeType;
        void* get_TotalBytesToReceive;
        void* get_BytesReceived;
        void* get_EstimatedEndTime;
        void* get_ResultFilePath;
        HRESULT(MALVEK_COM* get_State)(ICoreWebView2DownloadOperation*, DownloadState* state);
    };
    const Vtbl* vtbl;
};

// The webview with its context menu event (ICoreWebView2_11): ICoreWebView2_4's 77 slots, then
// those of _5 to _10 (20), then CallDevToolsProtocolMethodForSession and ContextMenuRequested.
struct ICoreWebView2_11 {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2_11);
        // The 96 placeholders put the untyped method at 99 and the event at 100 and 101. The slots
        // of ICoreWebView2_4 end at 76, which leaves 77 to 98, 22 slots, for the versions between.
        void* earlier_slots[96];  // slots 3-98, called through the earlier interfaces
        void* CallDevToolsProtocolMethodForSession;
        MALVEK_EVENT_SLOTS(ICoreWebView2_11, ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler);
    };
    const Vtbl* vtbl;
};

struct ICoreWebView2ContextMenuItem {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2ContextMenuItem);
        HRESULT(MALVEK_COM* get_Name)(ICoreWebView2ContextMenuItem*, LPWSTR* name);  // not translated: "saveAs"
    };
    const Vtbl* vtbl;
};

struct ICoreWebView2ContextMenuItemCollection {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2ContextMenuItemCollection);
        HRESULT(MALVEK_COM* get_Count)(ICoreWebView2ContextMenuItemCollection*, UINT32* count);
        HRESULT(MALVEK_COM* GetValueAtIndex)(ICoreWebView2ContextMenuItemCollection*, UINT32 index,
                                             ICoreWebView2ContextMenuItem** item);
        // Later items move down by one: removing index 1 of 4 turns the old index 2 into 1. A loop
        // that removes should run from the end, or stay at the index after a removal.
        HRESULT(MALVEK_COM* RemoveValueAtIndex)(ICoreWebView2ContextMenuItemCollection*, UINT32 index);
        void* InsertValueAtIndex;
    };
    const Vtbl* vtbl;
};

// Carries the menu that is about to open. Editing the collection from get_MenuItems changes the
// default menu, while put_Handled with TRUE keeps it from showing.
struct ICoreWebView2ContextMenuRequestedEventArgs {
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2ContextMenuRequestedEventArgs);
        HRESULT(MALVEK_COM* get_MenuItems)(ICoreWebView2ContextMenuRequestedEventArgs*,
                                           ICoreWebView2ContextMenuItemCollection** items);
        void* get_ContextMenuTarget;
        void* get_Location;
        void* put_SelectedCommandId;
        void* get_SelectedCommandId;
        HRESULT(MALVEK_COM* put_Handled)(ICoreWebView2ContextMenuRequestedEventArgs*, BOOL handled);
        HRESULT(MALVEK_COM* get_Handled)(ICoreWebView2ContextMenuRequestedEventArgs*, BOOL* handled);
        void* GetDeferral;
    };
    const Vtbl* vtbl;
};

// The options the shell gives the environment (it implements them; the runtime asks). Their own
// slots 3 to 10 are a get_ and a put_ for each of four properties.
struct ICoreWebView2EnvironmentOptions {
    // The roles are reversed here: the runtime calls these methods on an object of the shell, so
    // each slot needs a real function behind it, the put_ ones included.
    struct Vtbl {
        MALVEK_UNKNOWN_SLOTS(ICoreWebView2EnvironmentOptions);
        // The implementation returns a copy made with CoTaskMemAlloc, because the runtime frees
        // it.
        HRESULT(MALVEK_COM* get_AdditionalBrowserArguments)(ICoreWebView2EnvironmentOptions*, LPWSTR* value);
        HRESULT(MALVEK_COM* put_AdditionalBrowserArguments)(ICoreWebView2EnvironmentOptions*, LPCWSTR value);
        HRESULT(MALVEK_COM* get_Language)(ICoreWebView2EnvironmentOptions*, LPWSTR* value);
        HRESULT(MALVEK_COM* put_Language)(ICoreWebView2EnvironmentOptions*, LPCWSTR value);
        HRESULT(MALVEK_COM* get_TargetCompatibleBrowserVersion)(ICoreWebView2EnvironmentOptions*, LPWSTR* value);
        HRESULT(MALVEK_COM* put_TargetCompatibleBrowserVersion)(ICoreWebView2EnvironmentOptions*, LPCWSTR value);
        HRESULT(MALVEK_COM* get_AllowSingleSignOnUsingOSPrimaryAccount)(ICoreWebView2EnvironmentOptions*, BOOL* value);
        HRESULT(MALVEK_COM* put_AllowSingleSignOnUsingOSPrimaryAccount)(ICoreWebView2EnvironmentOptions*, BOOL value);
    };
    const Vtbl* vtbl;
};

#undef MALVEK_UNKNOWN_SLOTS
#undef MALVEK_EVENT_SLOTS
#undef MALVEK_SETTINGS_SLOTS
#undef MALVEK_BOOL_PROPERTY

// Interface identifiers of the released SDK (1.0.818 and later; the pre-1.0 ones differ).
inline constexpr GUID iid_unknown{0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// QueryInterface compares all 16 bytes, so one wrong digit makes a supported interface look absent
// (E_NOINTERFACE).
inline constexpr GUID iid_environment{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr GUID iid_controller{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr GUID iid_webview{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID iid_settings{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
// No assertion below compares this one; a mistake here would look just like an older runtime that
// lacks the interface.
inline constexpr GUID iid_settings3{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
// The handler IIDs serve the opposite direction: the shell's handler has to answer to its own one
// and to iid_unknown when the runtime asks.
inline constexpr GUID iid_environment_completed{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID iid_controller_completed{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID iid_navigation_starting_handler{
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID iid_new_window_requested_handler{
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID iid_permission_requested_handler{
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr GUID iid_web_resource_requested_handler{
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID iid_environment_options{
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
inline constexpr GUID iid_controller2{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID iid_process_failed_handler{
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
// Queried from the webview; failure means the runtime has no download event.
inline constexpr GUID iid_webview4{0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
inline constexpr GUID iid_download_starting_handler{
    0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
// A runtime can have iid_webview4 and still lack this one, so ask for each separately.
inline constexpr GUID iid_webview11{0x0be78e56, 0xc193, 0x4051, {0xb9, 0x43, 0x23, 0xb4, 0x60, 0xc0, 0x8b, 0xdb}};
inline constexpr GUID iid_context_menu_requested_handler{
    0x04d3fe1d, 0xab87, 0x42fb, {0xa8, 0x98, 0xda, 0x24, 0x1d, 0x35, 0xb6, 0x3c}};
inline constexpr GUID iid_download_state_changed_handler{
    0x81336594, 0x7ede, 0x4ba9, {0xbf, 0x71, 0xac, 0xf0, 0xa9, 0x5b, 0x58, 0xdd}};
inline constexpr GUID iid_zoom_factor_changed_handler{
    0xb52d71d6, 0xc4df, 0x4543, {0xa9, 0x0c, 0x64, 0xa3, 0xe6, 0x0f, 0x38, 0xcb}};
inline constexpr GUID iid_accelerator_key_pressed_handler{
    0xb29c7e28, 0xfa79, 0x41a8, {0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2}};

// Entry points: the loader DLL's documented export, and the installed runtime's own export,
// which the loader DLL calls (first argument always 1; runtime type 0 = installed, 1 = fixed).
using CreateEnvironmentWithOptionsFn = HRESULT(MALVEK_COM*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using CreateEnvironmentInternalFn = HRESULT(MALVEK_COM*)(
    int always_one, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// ---- Checked against the SDK's table (webview2_abi_table.hpp) ----

// A typed slot must have exactly the SDK's type, calling convention included (stdcall on x86);
// an untyped one (never called) only its index.
template <class Member, class Return, class... Params>
inline constexpr bool slot_type_matches =
    std::is_same_v<Member, void*> || std::is_same_v<Member, Return(MALVEK_COM*)(Params...)>;

// The index is multiplied by the pointer size: slot 7 must be at byte 56 in a 64-bit build and at
// 28 in a 32-bit one. The variable arguments are the parameter types, beginning with the interface
// pointer.
#define MALVEK_CHECK_SLOT(Interface, Index, Method, Return, ...)                                  \
    static_assert(offsetof(Interface::Vtbl, Method) == (Index) * sizeof(void*),                    \
                  #Interface "::" #Method " is not at slot " #Index);                              \
    static_assert(slot_type_matches<decltype(Interface::Vtbl::Method), Return, __VA_ARGS__>,       \
                  #Interface "::" #Method " differs from the SDK in type or calling convention");
// The table supplies each interface's slot list as a macro that applies MALVEK_CHECK_SLOT to its
// entries. The size check adds what offsets miss: an extra slot after the last one listed.
// offsetof relies on standard layout, hence the last assertion, whose semicolon comes from the
// line that uses the macro.
#define MALVEK_CHECK_INTERFACE(Interface)                                                          \
    MALVEK_SDK_SLOTS_##Interface(MALVEK_CHECK_SLOT)                                                \
    static_assert(sizeof(Interface::Vtbl) == sdk::slot_count_##Interface * sizeof(void*),          \
                  #Interface " has a different number of slots than the SDK");                    \
    static_assert(std::is_standard_layout_v<Interface::Vtbl>)

// An interface without a line here gets only the single assertions further down, or none.
MALVEK_CHECK_INTERFACE(ICoreWebView2);
MALVEK_CHECK_INTERFACE(ICoreWebView2Controller);
// The handlers are checked as well, since the runtime calls Invoke in a table the shell fills.
MALVEK_CHECK_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
MALVEK_CHECK_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
MALVEK_CHECK_INTERFACE(ICoreWebView2Environment);
MALVEK_CHECK_INTERFACE(ICoreWebView2NavigationStartingEventArgs);
MALVEK_CHECK_INTERFACE(ICoreWebView2NavigationStartingEventHandler);
MALVEK_CHECK_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs);
MALVEK_CHECK_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler);
MALVEK_CHECK_INTERFACE(ICoreWebView2PermissionRequestedEventArgs);
MALVEK_CHECK_INTERFACE(ICoreWebView2PermissionRequestedEventHandler);
MALVEK_CHECK_INTERFACE(ICoreWebView2Settings);
MALVEK_CHECK_INTERFACE(ICoreWebView2WebResourceRequest);
MALVEK_CHECK_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs);
MALVEK_CHECK_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler);
MALVEK_CHECK_INTERFACE(ICoreWebView2WebResourceResponse);

#undef MALVEK_CHECK_INTERFACE
#undef MALVEK_CHECK_SLOT

// Constexpr so that static_assert can use it; the comparison the Windows headers offer goes
// through memcmp and is not a constant expression.
constexpr bool same_guid(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
// Checks the IIDs above against the table: a digit that differs stops the build here instead of
// failing at run time.
static_assert(same_guid(iid_environment, sdk::iid_ICoreWebView2Environment));
static_assert(same_guid(iid_controller, sdk::iid_ICoreWebView2Controller));
static_assert(same_guid(iid_webview, sdk::iid_ICoreWebView2));
static_assert(same_guid(iid_settings, sdk::iid_ICoreWebView2Settings));
static_assert(same_guid(iid_environment_completed, sdk::iid_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler));
static_assert(same_guid(iid_controller_completed, sdk::iid_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler));
static_assert(same_guid(iid_navigation_starting_handler, sdk::iid_ICoreWebView2NavigationStartingEventHandler));
static_assert(same_guid(iid_new_window_requested_handler, sdk::iid_ICoreWebView2NewWindowRequestedEventHandler));
static_assert(same_guid(iid_permission_requested_handler, sdk::iid_ICoreWebView2PermissionRequestedEventHandler));
static_assert(same_guid(iid_web_resource_requested_handler,
                        sdk::iid_ICoreWebView2WebResourceRequestedEventHandler));

// A wrong value would still compile and, say, deny where allow was meant, so each is compared by
// name.
static_assert(permission_state_default == sdk::COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
static_assert(permission_state_allow == sdk::COREWEBVIEW2_PERMISSION_STATE_ALLOW);
static_assert(permission_state_deny == sdk::COREWEBVIEW2_PERMISSION_STATE_DENY);
static_assert(web_resource_context_all == sdk::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
static_assert(web_resource_context_document == sdk::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
static_assert(move_focus_programmatic == sdk::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
// The types matter too: the runtime writes through pointers such as PermissionState*, so the width
// must be the same.
static_assert(std::is_same_v<PermissionState, sdk::COREWEBVIEW2_PERMISSION_STATE> &&
              std::is_same_v<WebResourceContext, sdk::COREWEBVIEW2_WEB_RESOURCE_CONTEXT> &&
              std::is_same_v<MoveFocusReason, sdk::COREWEBVIEW2_MOVE_FOCUS_REASON>);

static_assert(process_failed_browser_exited == sdk::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
static_assert(process_failed_render_exited == sdk::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
static_assert(process_failed_render_unresponsive == sdk::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
static_assert(std::is_same_v<ProcessFailedKind, sdk::COREWEBVIEW2_PROCESS_FAILED_KIND>);
// The handlers the table names: IUnknown and Invoke, as every handler.
static_assert(sizeof(ICoreWebView2ProcessFailedEventHandler::Vtbl) == 4 * sizeof(void*));
static_assert(sizeof(ICoreWebView2AcceleratorKeyPressedEventHandler::Vtbl) == 4 * sizeof(void*));
static_assert(sizeof(ICoreWebView2ZoomFactorChangedEventHandler::Vtbl) == 4 * sizeof(void*));

// Ties the placeholder count to the table: 3 + 23 must equal the table's number of controller
// slots, 26.
static_assert(offsetof(ICoreWebView2Controller2::Vtbl, get_DefaultBackgroundColor) ==
              sdk::slot_count_ICoreWebView2Controller * sizeof(void*));
static_assert(offsetof(ICoreWebView2Controller2::Vtbl, put_DefaultBackgroundColor) == 27 * sizeof(void*));
static_assert(sizeof(CoreWebView2Color) == 4);
// Three IUnknown slots and 4 properties with 2 slots each. The runtime indexes into this table, so
// a missing entry would send its calls elsewhere.
static_assert(sizeof(ICoreWebView2EnvironmentOptions::Vtbl) == 11 * sizeof(void*));
// 3 + 70 placeholders + 2 for FrameCreated = 75; the next assertion reaches the same number from
// the table's 61 + 7 + 5 + 2.
static_assert(offsetof(ICoreWebView2_4::Vtbl, add_DownloadStarting) == 75 * sizeof(void*));
static_assert(offsetof(ICoreWebView2_4::Vtbl, add_DownloadStarting) ==
              (sdk::slot_count_ICoreWebView2 + 7 + 5 + 2) * sizeof(void*));
static_assert(offsetof(ICoreWebView2DownloadStartingEventArgs::Vtbl, put_Handled) == 9 * sizeof(void*));
// Four placeholders after IUnknown: 3 + 4 = 7. The add_ and remove_ pair then puts get_Uri at 9.
static_assert(offsetof(ICoreWebView2DownloadOperation::Vtbl, add_StateChanged) == 7 * sizeof(void*));
static_assert(offsetof(ICoreWebView2DownloadOperation::Vtbl, get_Uri) == 9 * sizeof(void*));
static_assert(offsetof(ICoreWebView2DownloadOperation::Vtbl, get_State) == 16 * sizeof(void*));
static_assert(download_in_progress == sdk::COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS &&
              download_interrupted == sdk::COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
              download_completed == sdk::COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
// 3 + 96 + 1 = 100, the one being CallDevToolsProtocolMethodForSession.
static_assert(offsetof(ICoreWebView2_11::Vtbl, add_ContextMenuRequested) == 100 * sizeof(void*));
// Here put_Handled comes before get_Handled, the reverse of
// ICoreWebView2AcceleratorKeyPressedEventArgs; five slots of its own precede it, so it is at 8.
static_assert(offsetof(ICoreWebView2ContextMenuRequestedEventArgs::Vtbl, put_Handled) == 8 * sizeof(void*));
static_assert(offsetof(ICoreWebView2ContextMenuItemCollection::Vtbl, RemoveValueAtIndex) == 5 * sizeof(void*));
static_assert(offsetof(ICoreWebView2ProcessFailedEventArgs::Vtbl, get_ProcessFailedKind) == 3 * sizeof(void*));
static_assert(offsetof(ICoreWebView2AcceleratorKeyPressedEventArgs::Vtbl, put_Handled) == 8 * sizeof(void*));

// The remove_ slots take the token by value: on 32-bit x86 it occupies 8 bytes of stack that the
// called function clears, so a different size would unbalance the stack.
static_assert(sizeof(EventToken) == 8 && alignof(EventToken) == 8);
// BOOL* results are written as 4 bytes; a one-byte bool in their place would be overrun.
static_assert(sizeof(BOOL) == 4);

// Not in the table: the settings interface of the shortcut keys extends ICoreWebView2Settings
// (21 slots) through ICoreWebView2Settings2 (the user agent, 2 slots).
static_assert(offsetof(ICoreWebView2Settings3::Vtbl, put_IsBuiltInErrorPageEnabled) ==
              offsetof(ICoreWebView2Settings::Vtbl, put_IsBuiltInErrorPageEnabled));
// 3 + 9 properties × 2 = 21.
static_assert(offsetof(ICoreWebView2Settings3::Vtbl, get_UserAgent) == 21 * sizeof(void*));
// 21 + 2 for the user agent + 1 for the getter = 24.
static_assert(offsetof(ICoreWebView2Settings3::Vtbl, put_AreBrowserAcceleratorKeysEnabled) == 24 * sizeof(void*));

}  // namespace malvek::platform::webview2
