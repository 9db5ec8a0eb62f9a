// The webview's event handling against stand-in event objects built on our own interface
// declarations (there is no WebView2 runtime to raise real events here).
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "assets/embedded.hpp"
#include "platform/windows/webview2_abi.hpp"
#include "platform/windows/webview_events.hpp"
#include "support/standin_webview2.hpp"

namespace {

using namespace malvek::platform::webview2;
using namespace malvek::testing::webview2;
using malvek::platform::NavigationRequest;

// The navigation's arguments are the stand-in runtime's; an address of nothing cannot be read.
using NavigationArgs = FakeNavigationArgs;


// The rule's answer is turned round on its way to the event: true leaves the navigation alone,
// false sets the cancel flag. The handler's own result is S_OK either way.
TEST(WebViewNavigation, TheWindowsRuleDecidesAndARefusalCancels) {
    struct Case {
        const wchar_t* uri;
        bool rule_allows;
        bool expect_cancel;
    };
    const Case cases[] = {
        {L"http://127.0.0.1:8123/", true, false},
        {L"https://example.com/", false, true},
        {L"mailto:someone@example.com", false, true},
    };
    for (const auto& c : cases) {
        NavigationArgs args;
        args.uri = c.uri;
        std::vector<std::string> asked;
        // This rule takes the bare address, while the gesture test passes one that takes a
        // NavigationRequest; the handler must go on accepting both forms.
        auto rule = [&](std::string_view url) {
            asked.emplace_back(url);
            return c.rule_allows;
        };
        EXPECT_EQ(on_navigation_starting(&args.iface, rule), S_OK);
        // The rule is to be asked exactly once for each navigation, and the next line needs the
        // element to exist.
        ASSERT_EQ(asked.size(), 1u) << c.uri;
        // Narrowing character by character works because these addresses are plain ASCII; other
        // text is covered by the UTF-8 test below.
        EXPECT_EQ(asked[0], std::string(c.uri, c.uri + wcslen(c.uri)));
        if (c.expect_cancel) {
            EXPECT_EQ(args.cancel, std::optional<BOOL>(TRUE)) << c.uri;
        } else {
            EXPECT_FALSE(args.cancel.has_value()) << c.uri;
        }
    }
}

// A gesture is reported when the navigation is user initiated and not redirected. A clicked link
// that redirects arrives with both flags TRUE and must be reported as false, since the person did
// not choose the second address.
TEST(WebViewNavigation, TheRuleIsToldOfThePersonsGestureAndNeverForARedirect) {
    struct Case {
        const char* kind;
        BOOL user_initiated, redirected;
        bool gesture;
    };
    const Case cases[] = {
        {"a click or a key", TRUE, FALSE, true},
        {"a script, a meta refresh", FALSE, FALSE, false},
        {"a redirect of a clicked link", TRUE, TRUE, false},
        {"a redirect of a script's navigation", FALSE, TRUE, false},
    };
    for (const auto& c : cases) {
        NavigationArgs args;
        args.uri = L"https://example.com/";
        args.user_initiated = c.user_initiated;
        args.redirected = c.redirected;
        // An optional tells a rule that was told false from one that was not called at all; with a
        // plain bool the three false cases could pass without a call.
        std::optional<bool> told;
        on_navigation_starting(&args.iface, [&](const NavigationRequest& navigation) {
            told = navigation.user_gesture;
            return true;
        });
        EXPECT_EQ(told, std::optional<bool>(c.gesture)) << c.kind;
    }
}

TEST(WebViewNavigation, TheRuleSeesTheAddressInUtf8) {
    NavigationArgs args;
    // One wide character may become several bytes: the four letters after the last slash take two
    // each, and the character after q= takes three.
    args.uri = L"http://127.0.0.1:8123/\u043F\u0443\u0442\u044C?q=\u2026";
    std::string seen;
    on_navigation_starting(&args.iface, [&](std::string_view url) {
        seen = url;
        return true;
    });
    EXPECT_EQ(seen, "http://127.0.0.1:8123/\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C?q=\xE2\x80\xA6");
    EXPECT_FALSE(args.cancel.has_value());
}

// What cannot be read cannot be judged: it is refused without asking the rule, as on Linux.
TEST(WebViewNavigation, AnUnreadableAddressIsRefusedAndWithoutARuleNothingIsCancelled) {
    NavigationArgs no_address;
    no_address.uri = std::nullopt;
    bool asked = false;
    // The comma expression notes the call and answers true, so the refusal below cannot have come
    // from this rule.
    on_navigation_starting(&no_address.iface, [&](std::string_view) { return asked = true, true; });
    EXPECT_FALSE(asked);
    EXPECT_EQ(no_address.cancel, std::optional<BOOL>(TRUE));

    NavigationArgs no_rule;
    no_rule.uri = L"https://example.com/";
    // With no rule to ask, a readable address goes ahead and the cancel flag stays untouched.
    on_navigation_starting(&no_rule.iface, nullptr);
    EXPECT_FALSE(no_rule.cancel.has_value());
}

// An event object made by hand in the COM layout: iface points at a table of functions, and
// self_of leads from the interface pointer a function receives back to the struct that holds it.
// The other fakes below are built the same way.
struct NewWindowArgs {
    ICoreWebView2NewWindowRequestedEventArgs iface{&table()};
    std::wstring uri;
    BOOL user_initiated = FALSE;
    // Empty until put_Handled is called, so a flag that was not set differs from one set to FALSE.
    std::optional<BOOL> handled;
    bool new_window_given = false;
    ULONG refs = 1;

    // The table is filled once, on first use, and shared by all objects of the type. The lambdas
    // capture nothing, which is what lets them convert to the plain function pointers the table
    // holds; state has to be reached through self_of.
    static const ICoreWebView2NewWindowRequestedEventArgs::Vtbl& table() {
        static const auto v = [] {
            // Value initialisation leaves the slots null until they are assigned. A handler that
            // starts to call another method of this interface needs an entry for it here first.
            ICoreWebView2NewWindowRequestedEventArgs::Vtbl v{};
            set_unknown<NewWindowArgs>(v);
            // By WebView2's convention the caller frees the returned string, so the text goes out
            // through runtime_string and not as a pointer into uri.
            v.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* i, LPWSTR* out) -> HRESULT {
                *out = runtime_string(self_of<NewWindowArgs>(i)->uri);
                return S_OK;
            };
            v.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* i, BOOL handled) -> HRESULT {
                self_of<NewWindowArgs>(i)->handled = handled;
                return S_OK;
            };
            // Notes that a window was offered, whichever one it was; the test wants this not to
            // happen.
            v.put_NewWindow = [](ICoreWebView2NewWindowRequestedEventArgs* i, ICoreWebView2*) -> HRESULT {
                self_of<NewWindowArgs>(i)->new_window_given = true;
                return S_OK;
            };
            v.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs* i, BOOL* out) -> HRESULT {
                *out = self_of<NewWindowArgs>(i)->user_initiated;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// Marking the request handled without supplying a window keeps the runtime from opening a popup of
// its own; what becomes of the address is left to the callback.
TEST(WebViewNewWindow, IsHandledWithoutAWindowAndTheAddressIsHandedOn) {
    NewWindowArgs args;
    args.uri = L"https://example.com/popup";
    std::optional<BOOL> handled_when_called;
    std::string requested;
    on_new_window_requested(&args.iface, [&](std::string_view url) {
        requested = url;
        // Copies the flag as it stands during the callback. Checking it after the handler returns
        // could not show whether it was set before or after the call.
        handled_when_called = args.handled;
    });
    EXPECT_EQ(requested, "https://example.com/popup");
    EXPECT_EQ(args.handled, std::optional<BOOL>(TRUE));
    EXPECT_EQ(handled_when_called, std::optional<BOOL>(TRUE)) << "handled only after the callback ran";
    EXPECT_FALSE(args.new_window_given);

    // The popup has to be suppressed even when nobody wants the address, so handled must not
    // depend on there being a callback.
    NewWindowArgs without_callback;
    without_callback.uri = L"https://example.com/";
    on_new_window_requested(&without_callback.iface, nullptr);
    EXPECT_EQ(without_callback.handled, std::optional<BOOL>(TRUE));
}

TEST(WebViewNewWindow, TheRuleIsToldWhetherThePersonAskedForTheWindow) {
    for (BOOL clicked : {TRUE, FALSE}) {
        NewWindowArgs args;
        args.uri = L"https://example.com/popup";
        args.user_initiated = clicked;
        std::optional<bool> told;
        on_new_window_requested(&args.iface, [&](const NavigationRequest& navigation) { told = navigation.user_gesture; });
        EXPECT_EQ(told, std::optional<bool>(clicked == TRUE)) << "window.open, clicked: " << clicked;
    }
}

// Beyond what set_unknown fills in, put_State is the one method provided, so the handler has to
// answer without asking which permission is wanted or by which page.
struct PermissionArgs {
    ICoreWebView2PermissionRequestedEventArgs iface{&table()};
    // Empty means the handler gave no answer, in which case a real runtime would fall back on its
    // default and could prompt the person.
    std::optional<PermissionState> state;
    ULONG refs = 1;

    static const ICoreWebView2PermissionRequestedEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2PermissionRequestedEventArgs::Vtbl v{};
            set_unknown<PermissionArgs>(v);
            v.put_State = [](ICoreWebView2PermissionRequestedEventArgs* i, PermissionState state) -> HRESULT {
                self_of<PermissionArgs>(i)->state = state;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

TEST(WebViewPermissions, EveryRequestIsDenied) {
    PermissionArgs args;
    EXPECT_EQ(on_permission_requested(&args.iface), S_OK);
    EXPECT_EQ(args.state, std::optional<PermissionState>(2));  // COREWEBVIEW2_PERMISSION_STATE_DENY
}

struct ResourceRequest {
    ICoreWebView2WebResourceRequest iface{&table()};
    std::wstring uri;
    // Starts at one for the test's own hold on the object. The handler may raise it while it works
    // but must bring it back to one.
    ULONG refs = 1;

    static const ICoreWebView2WebResourceRequest::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2WebResourceRequest::Vtbl v{};
            set_unknown<ResourceRequest>(v);
            v.get_Uri = [](ICoreWebView2WebResourceRequest* i, LPWSTR* out) -> HRESULT {
                *out = runtime_string(self_of<ResourceRequest>(i)->uri);
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// Needs no methods of its own: the tests look at its address and its reference count.
struct ResourceResponse {
    ICoreWebView2WebResourceResponse iface{&table()};
    // Starts at zero, unlike the other objects here, because nobody holds a response until
    // CreateWebResourceResponse hands it out.
    ULONG refs = 0;

    static const ICoreWebView2WebResourceResponse::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2WebResourceResponse::Vtbl v{};
            set_unknown<ResourceResponse>(v);
            return v;
        }();
        return v;
    }
};

struct ResourceArgs {
    ICoreWebView2WebResourceRequestedEventArgs iface{&table()};
    // Set by the test and not owned. It must be set before the handler runs, as get_Request uses
    // it without a null check.
    ResourceRequest* request = nullptr;
    ICoreWebView2WebResourceResponse* response = nullptr;
    ULONG refs = 1;

    static const ICoreWebView2WebResourceRequestedEventArgs::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2WebResourceRequestedEventArgs::Vtbl v{};
            set_unknown<ResourceArgs>(v);
            v.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* i,
                               ICoreWebView2WebResourceRequest** out) -> HRESULT {
                auto* request = self_of<ResourceArgs>(i)->request;
                // By COM's rule a pointer returned through an out parameter carries a reference,
                // which the caller must release.
                ++request->refs;
                *out = &request->iface;
                return S_OK;
            };
            v.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* i,
                                ICoreWebView2WebResourceResponse* response) -> HRESULT {
                // Keeps the bare pointer without adding a reference, so the count on the response
                // afterwards reflects the handler's own hold and nothing else.
                self_of<ResourceArgs>(i)->response = response;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// Records what the handler asked the environment to answer with.
struct Environment {
    ICoreWebView2Environment iface{&table()};
    ResourceResponse response;
    // Lets a test tell a request that was left alone from one that was answered.
    int calls = 0;
    int status = 0;
    std::wstring reason, headers;
    std::string body;
    ULONG refs = 1;

    static const ICoreWebView2Environment::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Environment::Vtbl v{};
            set_unknown<Environment>(v);
            v.CreateWebResourceResponse = [](ICoreWebView2Environment* i, IStream* content, int status, LPCWSTR reason,
                                             LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
                auto* self = self_of<Environment>(i);
                ++self->calls;
                self->status = status;
                // The texts are copied because the handler's pointers need not stay valid after
                // this call.
                self->reason = reason;
                self->headers = headers;
                // The content is drained in pieces until a read brings nothing: 10000 bytes would
                // arrive as 4096, 4096 and 1808, then zero. The byte count has to be tested as
                // well as the result, since a stream may report its end with a success code.
                // Reading begins at the stream's current position, so the handler must pass it
                // rewound.
                char buffer[4096];
                ULONG n = 0;
                while (SUCCEEDED(content->Read(buffer, sizeof buffer, &n)) && n > 0) self->body.append(buffer, n);
                // This reference belongs to the handler, which has to release it once the response
                // has been passed to the event.
                ++self->response.refs;
                *out = &self->response.iface;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

TEST(WebViewAppOrigin, ARequestOnTheAppsOriginIsAnsweredWithTheLoadingPage) {
    ResourceRequest request;
    // The path is arbitrary on purpose: on this origin it has no say in which page is served.
    request.uri = L"https://malvek.app/anything/at/all";
    ResourceArgs args;
    args.request = &request;
    Environment environment;

    EXPECT_EQ(on_web_resource_requested(&args.iface, &environment.iface), S_OK);

    ASSERT_EQ(environment.calls, 1);
    EXPECT_EQ(environment.status, 200);
    EXPECT_EQ(environment.reason, L"OK");
    EXPECT_EQ(environment.headers, L"Content-Type: text/html; charset=utf-8");
    auto page = malvek::embedded::index_html();
    // Compared over the full range of the embedded page, so a body cut short or with anything
    // added fails.
    EXPECT_EQ(environment.body, std::string(page.begin(), page.end()));
    EXPECT_EQ(args.response, &environment.response.iface);
    // get_Request raised the count from one to two, so one here means the handler let go of it.
    // The response went from zero to one when it was created and must be back at zero.
    EXPECT_EQ(request.refs, 1u) << "the request was not released";
    EXPECT_EQ(environment.response.refs, 0u) << "the response was not released after handing it on";
}

TEST(WebViewAppOrigin, OtherRequestsAreLeftAlone) {
    ResourceRequest request;
    // This host begins with the app's own host name, so a comparison that stopped at the end of
    // that name would wrongly claim the request.
    request.uri = L"https://malvek.app.example/";
    ResourceArgs args;
    args.request = &request;
    Environment environment;

    EXPECT_EQ(on_web_resource_requested(&args.iface, &environment.iface), S_OK);
    // Leaving a request alone still counts as success, but no response may be created or set, so
    // that the runtime goes on to load the address itself.
    EXPECT_EQ(environment.calls, 0);
    EXPECT_EQ(args.response, nullptr);
    // The request has to be released on this path too, although nothing is answered.
    EXPECT_EQ(request.refs, 1u);
}

}  // namespace
