/*
 * Hand-built COM vtables let code that talks to WebView2 cookies run against plain structs. A
 * caller gets the manager from the webview, creates a cookie, sets its attributes through the
 * cookie's own vtable, then hands it back to be added. Only that last step writes to the added
 * list, so a cookie created but not added shows up in the made list alone.
 */
#pragma once
// The stand-in runtime's cookie manager, reached from its webview as ICoreWebView2_2: it
// records each cookie the shell adds with what the shell set on it, and how many navigations the
// webview had been asked for by then.
#ifdef _WIN32
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/webview2_cookies.hpp"

namespace malvek::testing::webview2 {

using namespace malvek::platform::webview2;

struct FakeCookie {
    // Must stay the first member: the callbacks cast the interface pointer straight back to the
    // whole struct, which works only while both share one address.
    ICoreWebView2Cookie iface{&table()};
    ULONG refs = 1;
    std::wstring name, value, domain, path;
    // Empty means the setter was not called, which a test can tell apart from an explicit FALSE.
    std::optional<BOOL> http_only;
    std::optional<CookieSameSite> same_site;

    static const ICoreWebView2Cookie::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2Cookie::Vtbl v{};
            v.AddRef = [](ICoreWebView2Cookie* i) -> ULONG { return ++reinterpret_cast<FakeCookie*>(i)->refs; };
            // Only counts. Reaching zero frees nothing, because the manager's list owns the
            // cookie, so a test can still read it after the last release.
            v.Release = [](ICoreWebView2Cookie* i) -> ULONG { return --reinterpret_cast<FakeCookie*>(i)->refs; };
            v.put_IsHttpOnly = [](ICoreWebView2Cookie* i, BOOL value) -> HRESULT {
                reinterpret_cast<FakeCookie*>(i)->http_only = value;
                return S_OK;
            };
            v.put_SameSite = [](ICoreWebView2Cookie* i, CookieSameSite value) -> HRESULT {
                reinterpret_cast<FakeCookie*>(i)->same_site = value;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

struct FakeCookieManager {
    ICoreWebView2CookieManager iface{&table()};
    ULONG refs = 1;
    // Held by pointer so that growth of the vector does not move a cookie whose interface address
    // a caller already has.
    std::vector<std::unique_ptr<FakeCookie>> made;
    struct Added {
        FakeCookie cookie;  // as it was when added
        std::size_t navigations_before = 0;
    };
    std::vector<Added> added;
    // Replaceable by a test; the default reports zero, so cookies then look as if added before any
    // navigation.
    std::function<std::size_t()> navigations_so_far = [] { return std::size_t(0); };

    static const ICoreWebView2CookieManager::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2CookieManager::Vtbl v{};
            v.AddRef = [](ICoreWebView2CookieManager* i) -> ULONG { return ++reinterpret_cast<FakeCookieManager*>(i)->refs; };
            v.Release = [](ICoreWebView2CookieManager* i) -> ULONG { return --reinterpret_cast<FakeCookieManager*>(i)->refs; };
            v.CreateCookie = [](ICoreWebView2CookieManager* i, LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                ICoreWebView2Cookie** out) -> HRESULT {
                auto* self = reinterpret_cast<FakeCookieManager*>(i);
                // The new cookie's count starts at 1, which serves as the caller's reference, so
                // nothing is added here.
                auto cookie = std::make_unique<FakeCookie>();
                cookie->name = name;
                cookie->value = value;
                cookie->domain = domain;
                cookie->path = path;
                *out = &cookie->iface;
                self->made.push_back(std::move(cookie));
                return S_OK;
            };
            v.AddOrUpdateCookie = [](ICoreWebView2CookieManager* i, ICoreWebView2Cookie* cookie) -> HRESULT {
                auto* self = reinterpret_cast<FakeCookieManager*>(i);
                const auto& given = *reinterpret_cast<FakeCookie*>(cookie);
                // Copies field by field into a fresh cookie, so later setter calls on the caller's
                // cookie leave this entry unchanged. Adding the same cookie twice gives two
                // entries; nothing is replaced.
                Added entry{.navigations_before = self->navigations_so_far()};
                entry.cookie.name = given.name;
                entry.cookie.value = given.value;
                entry.cookie.domain = given.domain;
                entry.cookie.path = given.path;
                entry.cookie.http_only = given.http_only;
                entry.cookie.same_site = given.same_site;
                self->added.push_back(std::move(entry));
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

// The webview as ICoreWebView2_2: only its cookie manager is there.
struct FakeWebView2 {
    ICoreWebView2_2 iface{&table()};
    ULONG refs = 1;
    FakeCookieManager cookies;

    static const ICoreWebView2_2::Vtbl& table() {
        static const auto v = [] {
            ICoreWebView2_2::Vtbl v{};
            v.AddRef = [](ICoreWebView2_2* i) -> ULONG { return ++reinterpret_cast<FakeWebView2*>(i)->refs; };
            v.Release = [](ICoreWebView2_2* i) -> ULONG { return --reinterpret_cast<FakeWebView2*>(i)->refs; };
            v.get_CookieManager = [](ICoreWebView2_2* i, ICoreWebView2CookieManager** out) -> HRESULT {
                auto& manager = reinterpret_cast<FakeWebView2*>(i)->cookies;
                // The caller receives its own reference: the first call takes the count from 1 to
                // 2, and a matching Release brings it back to 1.
                ++manager.refs;
                *out = &manager.iface;
                return S_OK;
            };
            return v;
        }();
        return v;
    }
};

}  // namespace malvek::testing::webview2
#endif
