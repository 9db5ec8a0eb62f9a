/*
 * Declares just enough of three COM interfaces to put a cookie into a webview's store by raw
 * vtable calls. A caller can query the webview for iid_webview_2, take the manager from
 * get_CookieManager, make a cookie with CreateCookie, set its flags through the cookie's own
 * setters and hand it to AddOrUpdateCookie. Calls go by slot position, so the order and number of
 * entries is the contract. Slots typed void* only hold a place, and the static_asserts at the end
 * stop the build when a position drifts.
 */
#pragma once
// The WebView2 interfaces that give a page's cookies: ICoreWebView2_2 (for its cookie manager),
// ICoreWebView2CookieManager and ICoreWebView2Cookie. The generated table holds none of them, so
// their slots are written here from the SDK's interface order and checked against the positions
// below; ICoreWebView2_2 begins where the table says ICoreWebView2 ends.
#include <cstddef>

#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform::webview2 {

struct ICoreWebView2Cookie;
struct ICoreWebView2CookieManager;

inline constexpr GUID iid_webview_2{0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};

using CookieSameSite = int;  // COREWEBVIEW2_COOKIE_SAME_SITE_KIND
inline constexpr CookieSameSite cookie_same_site_strict = 2;

struct ICoreWebView2_2 {
    struct Vtbl {
        HRESULT(MALVEK_COM* QueryInterface)(ICoreWebView2_2*, const GUID* iid, void** out);
        ULONG(MALVEK_COM* AddRef)(ICoreWebView2_2*);
        ULONG(MALVEK_COM* Release)(ICoreWebView2_2*);
        // The table's count includes IUnknown's three slots, which are declared above, hence the
        // minus 3. With 61 slots in all the array fills positions 3 to 60, and the next entry
        // lands on 61.
        void* webview_slots[sdk::slot_count_ICoreWebView2 - 3];  // ICoreWebView2's own, unused here
        void* add_WebResourceResponseReceived;
        void* remove_WebResourceResponseReceived;
        void* NavigateWithWebResourceRequest;
        void* add_DOMContentLoaded;
        void* remove_DOMContentLoaded;
        // Position 61 + 5 = 66. By COM's rule the manager comes back with a reference that the
        // caller has to release.
        HRESULT(MALVEK_COM* get_CookieManager)(ICoreWebView2_2*, ICoreWebView2CookieManager** manager);
        void* get_Environment;
    };
    const Vtbl* vtbl;
};

struct ICoreWebView2CookieManager {
    struct Vtbl {
        HRESULT(MALVEK_COM* QueryInterface)(ICoreWebView2CookieManager*, const GUID* iid, void** out);
        ULONG(MALVEK_COM* AddRef)(ICoreWebView2CookieManager*);
        ULONG(MALVEK_COM* Release)(ICoreWebView2CookieManager*);
        // Only builds the cookie object. Nothing reaches the store until AddOrUpdateCookie, so
        // flags belong between the two calls.
        HRESULT(MALVEK_COM* CreateCookie)(ICoreWebView2CookieManager*, LPCWSTR name, LPCWSTR value, LPCWSTR domain,
                                          LPCWSTR path, ICoreWebView2Cookie** cookie);
        void* CopyCookie;
        void* GetCookies;
        HRESULT(MALVEK_COM* AddOrUpdateCookie)(ICoreWebView2CookieManager*, ICoreWebView2Cookie* cookie);
        void* DeleteCookie;
        void* DeleteCookies;
        void* DeleteCookiesWithDomainAndPath;
        void* DeleteAllCookies;
    };
    const Vtbl* vtbl;
};

struct ICoreWebView2Cookie {
    struct Vtbl {
        HRESULT(MALVEK_COM* QueryInterface)(ICoreWebView2Cookie*, const GUID* iid, void** out);
        ULONG(MALVEK_COM* AddRef)(ICoreWebView2Cookie*);
        ULONG(MALVEK_COM* Release)(ICoreWebView2Cookie*);
        void* get_Name;
        void* get_Value;
        void* put_Value;
        void* get_Domain;
        void* get_Path;
        void* get_Expires;
        void* put_Expires;
        void* get_IsHttpOnly;
        // The uncalled getter before it must stay: without it this call would go to position 10,
        // which is a different function.
        HRESULT(MALVEK_COM* put_IsHttpOnly)(ICoreWebView2Cookie*, BOOL http_only);
        void* get_SameSite;
        HRESULT(MALVEK_COM* put_SameSite)(ICoreWebView2Cookie*, CookieSameSite same_site);
        void* get_IsSecure;
        void* put_IsSecure;
        void* get_IsSession;
    };
    const Vtbl* vtbl;
};

// The positions the SDK gives these slots (IUnknown's three included).
static_assert(offsetof(ICoreWebView2_2::Vtbl, add_WebResourceResponseReceived) == 61 * sizeof(void*));
static_assert(offsetof(ICoreWebView2_2::Vtbl, get_CookieManager) == 66 * sizeof(void*));
// The size check catches an entry lost or added after the last slot whose offset is checked.
static_assert(sizeof(ICoreWebView2_2::Vtbl) == 68 * sizeof(void*));
static_assert(offsetof(ICoreWebView2CookieManager::Vtbl, CreateCookie) == 3 * sizeof(void*));
static_assert(offsetof(ICoreWebView2CookieManager::Vtbl, AddOrUpdateCookie) == 6 * sizeof(void*));
static_assert(sizeof(ICoreWebView2CookieManager::Vtbl) == 11 * sizeof(void*));
static_assert(offsetof(ICoreWebView2Cookie::Vtbl, put_IsHttpOnly) == 11 * sizeof(void*));
static_assert(offsetof(ICoreWebView2Cookie::Vtbl, put_SameSite) == 13 * sizeof(void*));
static_assert(sizeof(ICoreWebView2Cookie::Vtbl) == 17 * sizeof(void*));

}  // namespace malvek::platform::webview2
