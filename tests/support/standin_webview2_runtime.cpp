// The stand-in runtime (standin_webview2.hpp) behind the two DLL entry points the shell can start
// WebView2 through: the documented loader (WebView2Loader.dll) and an installed or fixed-version
// runtime's EmbeddedBrowserWebView.dll, for tests of the built shell and of the loader.
//
// Each entry point appends one line naming itself and its arguments to the file that
// MALVEK_STANDIN_WEBVIEW2_RECORD names (the last, the language the options ask for), and so does
// each later step ("controller|request",
// "controller|answer|0x...", "visible|1"). Without MALVEK_STANDIN_WEBVIEW2_ENVIRONMENT_MS it never
// answers; with it the environment answers after that many milliseconds, and then:
//   MALVEK_STANDIN_WEBVIEW2_CONTROLLER_MS       each controller answer's delay, or "never"
//   MALVEK_STANDIN_WEBVIEW2_CONTROLLER_RESULTS  the HRESULTs of the first answers, "0x80070490,0"
#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/standin_webview2.hpp"

namespace {

using malvek::platform::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using malvek::testing::webview2::FakeRuntime;

std::wstring text(PCWSTR value) { return value ? std::wstring(value) : std::wstring(L"(null)"); }

std::wstring variable(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

void record(const std::wstring& line) {
    const std::wstring file = variable(L"MALVEK_STANDIN_WEBVIEW2_RECORD");
    if (file.empty()) return;
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::wstring full = line + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, full.data(), int(full.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, full.data(), int(full.size()), utf8.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(h, utf8.data(), DWORD(utf8.size()), &written, nullptr);
    CloseHandle(h);
}

// The process's one runtime, configured from the environment; it lives as long as the process.
FakeRuntime& runtime() {
    static FakeRuntime* made = [] {
        auto* r = new FakeRuntime;
        r->journal = [](const std::string& step) { record(std::wstring(step.begin(), step.end())); };
        r->controller.journal = r->journal;
        r->controller.webview.navigations_reach_filters = true;  // a page with nothing to keep
        r->environment_delay = std::chrono::milliseconds(_wtoi(variable(L"MALVEK_STANDIN_WEBVIEW2_ENVIRONMENT_MS").c_str()));
        const std::wstring controller = variable(L"MALVEK_STANDIN_WEBVIEW2_CONTROLLER_MS");
        r->controller_never_answers = controller == L"never";
        r->controller_delay = std::chrono::milliseconds(_wtoi(controller.c_str()));
        std::wstring results = variable(L"MALVEK_STANDIN_WEBVIEW2_CONTROLLER_RESULTS");
        for (const wchar_t* at = results.c_str(); *at;) {
            wchar_t* end = nullptr;
            r->controller_results.push_back(HRESULT(std::wcstoul(at, &end, 0)));
            if (end == at) break;
            at = *end == L',' ? end + 1 : end;
        }
        return r;
    }();
    return *made;
}

// The language the shell's options ask for, as the runtime reads it; "(none)" without options.
std::wstring language_of(IUnknown* options) {
    using malvek::platform::webview2::ICoreWebView2EnvironmentOptions;
    if (!options) return L"(none)";
    ICoreWebView2EnvironmentOptions* asked = nullptr;
    if (FAILED(options->QueryInterface(malvek::platform::webview2::iid_environment_options,
                                       reinterpret_cast<void**>(&asked))) ||
        !asked) {
        return L"(not options)";
    }
    LPWSTR language = nullptr;
    std::wstring text = L"(unreadable)";
    if (SUCCEEDED(asked->vtbl->get_Language(asked, &language)) && language) {
        text = language;
        CoTaskMemFree(language);
    }
    asked->vtbl->Release(asked);
    return text;
}

HRESULT start(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (variable(L"MALVEK_STANDIN_WEBVIEW2_ENVIRONMENT_MS").empty() || !handler) return S_OK;
    runtime().answer_environment(handler);
    return S_OK;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT __stdcall CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record(L"loader|" + text(browser_folder) + L"|" + text(user_data_folder) + L"|" + language_of(options));
    return start(handler);
}

extern "C" __declspec(dllexport) HRESULT __stdcall CreateWebViewEnvironmentWithOptionsInternal(
    int always_one, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record(L"runtime|" + std::to_wstring(always_one) + L"|" + std::to_wstring(runtime_type) + L"|" +
           text(user_data_folder) + L"|" + language_of(options));
    return start(handler);
}
