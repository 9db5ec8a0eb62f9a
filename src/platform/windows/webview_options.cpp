/*
 * Builds a COM object by hand: a table of plain functions over a reference count and two strings.
 * make_environment_options gives out its interface pointer, and the runtime reads the strings
 * through getters that allocate a fresh copy per call. Each table function gets back to the object
 * through self, which only casts the pointer. The object lives on the heap and deletes itself at
 * the last Release.
 */
#include "platform/windows/webview_options.hpp"

#include <algorithm>
#include <atomic>
#include <string>

namespace malvek::platform::webview2 {
namespace {

// A string handed to the runtime, which frees it with CoTaskMemFree.
HRESULT give_string(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out) return E_OUTOFMEMORY;
    // The allocation has one place more than the text. For "ru-RU" that is 6 places for 5
    // characters, with the terminator at index 5.
    std::copy(text.begin(), text.end(), *out);
    (*out)[text.size()] = L'\0';
    return S_OK;
}

// The object the runtime reads the options from. It implements only the first version of the
// interface: the runtime asks for the later ones and does without them.
class Options {
public:
    Options(std::wstring_view language, std::wstring_view target_version)
        : language_(language), target_version_(target_version) {}

    ICoreWebView2EnvironmentOptions* options() { return &interface_; }

private:
    static Options* self(ICoreWebView2EnvironmentOptions* i) { return reinterpret_cast<Options*>(i); }

    static const ICoreWebView2EnvironmentOptions::Vtbl& table() {
        // One table serves every Options object, built on first use. The lambdas capture nothing,
        // as they must to become function pointers, so they reach an object's state only through
        // i.
        static const ICoreWebView2EnvironmentOptions::Vtbl v{
            .QueryInterface = [](ICoreWebView2EnvironmentOptions* i, const GUID* iid, void** out) -> HRESULT {
                if (!out) return E_POINTER;
                // Both interfaces are answered with the same pointer. The count goes up first,
                // since the caller owes a Release for each pointer it gets.
                if (IsEqualGUID(*iid, iid_unknown) || IsEqualGUID(*iid, iid_environment_options)) {
                    ++self(i)->refs_;
                    *out = i;
                    return S_OK;
                }
                *out = nullptr;
                return E_NOINTERFACE;
            },
            .AddRef = [](ICoreWebView2EnvironmentOptions* i) -> ULONG { return ++self(i)->refs_; },
            .Release = [](ICoreWebView2EnvironmentOptions* i) -> ULONG {
                // The decision rests on the value this decrement returned. Reading refs_ again
                // could see another thread's change, or memory already freed.
                ULONG left = --self(i)->refs_;
                if (left == 0) delete self(i);
                return left;
            },
            .get_AdditionalBrowserArguments = [](ICoreWebView2EnvironmentOptions*, LPWSTR* out) -> HRESULT {
                return give_string(L"", out);
            },
            .put_AdditionalBrowserArguments = [](ICoreWebView2EnvironmentOptions*, LPCWSTR) -> HRESULT { return S_OK; },
            .get_Language = [](ICoreWebView2EnvironmentOptions* i, LPWSTR* out) -> HRESULT {
                return give_string(self(i)->language_, out);
            },
            .put_Language = [](ICoreWebView2EnvironmentOptions* i, LPCWSTR value) -> HRESULT {
                // A std::wstring must not be assigned from a null pointer, so null is stored as an
                // empty string.
                self(i)->language_ = value ? value : L"";
                return S_OK;
            },
            .get_TargetCompatibleBrowserVersion = [](ICoreWebView2EnvironmentOptions* i, LPWSTR* out) -> HRESULT {
                return give_string(self(i)->target_version_, out);
            },
            .put_TargetCompatibleBrowserVersion = [](ICoreWebView2EnvironmentOptions* i, LPCWSTR value) -> HRESULT {
                self(i)->target_version_ = value ? value : L"";
                return S_OK;
            },
            .get_AllowSingleSignOnUsingOSPrimaryAccount = [](ICoreWebView2EnvironmentOptions*, BOOL* out) -> HRESULT {
                if (!out) return E_POINTER;
                *out = FALSE;
                return S_OK;
            },
            .put_AllowSingleSignOnUsingOSPrimaryAccount = [](ICoreWebView2EnvironmentOptions*, BOOL) -> HRESULT {
                // The value is accepted but not kept: the getter goes on answering FALSE.
                return S_OK;
            },
        };
        return v;
    }

    // First member, so that the interface pointer is the object's address.
    ICoreWebView2EnvironmentOptions interface_{&table()};
    // Starts at 1 for the reference the creator receives. From 0, the first AddRef and Release
    // pair would delete the object while the creator still held it.
    std::atomic<ULONG> refs_{1};
    std::wstring language_;
    std::wstring target_version_;
};

}  // namespace

ICoreWebView2EnvironmentOptions* make_environment_options(std::wstring_view language,
                                                          std::wstring_view target_version) {
    // The constructor copies both views, so the caller's text need not outlive this call.
    return (new Options(language, target_version))->options();
}

}  // namespace malvek::platform::webview2
