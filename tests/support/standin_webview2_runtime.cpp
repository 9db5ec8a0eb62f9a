// A stand-in for the two DLLs the shell can start WebView2 through: the documented loader
// (WebView2Loader.dll) and an installed or fixed-version runtime's EmbeddedBrowserWebView.dll.
// Each entry point appends one line naming itself and its arguments to the file that
// MALVEK_STANDIN_WEBVIEW2_RECORD names, and answers S_OK without calling the handler.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring text(PCWSTR value) { return value ? std::wstring(value) : std::wstring(L"(null)"); }

void record(const std::wstring& line) {
    wchar_t file[MAX_PATH * 2] = {};
    if (!GetEnvironmentVariableW(L"MALVEK_STANDIN_WEBVIEW2_RECORD", file, MAX_PATH * 2)) return;
    HANDLE h = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::wstring full = line + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, full.data(), int(full.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, full.data(), int(full.size()), utf8.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(h, utf8.data(), DWORD(utf8.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT __stdcall CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder,
                                                                                         PCWSTR user_data_folder,
                                                                                         IUnknown*, IUnknown*) {
    record(L"loader|" + text(browser_folder) + L"|" + text(user_data_folder));
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT __stdcall CreateWebViewEnvironmentWithOptionsInternal(
    int always_one, int runtime_type, PCWSTR user_data_folder, IUnknown*, IUnknown*) {
    record(L"runtime|" + std::to_wstring(always_one) + L"|" + std::to_wstring(runtime_type) + L"|" +
           text(user_data_folder));
    return S_OK;
}
