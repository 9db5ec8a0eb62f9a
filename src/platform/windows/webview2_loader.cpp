#ifdef _WIN32
#include "platform/windows/webview2_loader.hpp"

#include <string>
#include <system_error>

#include "platform/text.hpp"
#include "platform/windows/os_error.hpp"

namespace malvek::platform::webview2 {
namespace {

const HKEY default_roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};

std::optional<std::wstring> read_string_value(HKEY root, const std::wstring& key, const wchar_t* name) {
    HKEY handle = nullptr;
    // The updater writes its keys in the 32-bit view; on 64-bit Windows HKLM redirects there.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &handle) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::wstring> value;
    DWORD bytes = 0;
    if (RegGetValueW(handle, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS && bytes > 0) {
        std::wstring text(bytes / sizeof(wchar_t), L'\0');
        if (RegGetValueW(handle, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) == ERROR_SUCCESS) {
            text.resize(wcsnlen(text.c_str(), text.size()));
            value = std::move(text);
        }
    }
    RegCloseKey(handle);
    return value;
}

std::filesystem::path module_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The DLL stays loaded for the life of the process: the environment it made lives as long.
template <class Fn>
Fn load_export(const std::filesystem::path& dll, const char* name, std::string& error) {
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        error = hresult_text("cannot load " + path_to_utf8(dll).value_or("the WebView2 runtime"),
                             HRESULT_FROM_WIN32(GetLastError()));
        return nullptr;
    }
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!fn) error = std::string("the WebView2 runtime has no entry point ") + name;
    return fn;
}

}  // namespace

std::string hresult_text(std::string_view what, HRESULT hr) { return std::string(what) + ": " + win::hresult_text(hr); }

std::optional<std::array<int, 4>> parse_runtime_version(std::wstring_view name) {
    std::array<int, 4> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t digits = 0;
        long value = 0;
        while (digits < name.size() && name[digits] >= L'0' && name[digits] <= L'9') {
            value = value * 10 + (name[digits] - L'0');
            if (value > 0xFFFFF) return std::nullopt;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        parts[i] = int(value);
        name.remove_prefix(digits);
        if (i + 1 < parts.size()) {
            if (name.empty() || name.front() != L'.') return std::nullopt;
            name.remove_prefix(1);
        }
    }
    if (!name.empty()) return std::nullopt;
    return parts;
}

std::filesystem::path embedded_browser_dll(const std::filesystem::path& version_folder) {
#if defined(__aarch64__)
    constexpr const wchar_t* arch = L"arm64";
#elif defined(__x86_64__)
    constexpr const wchar_t* arch = L"x64";
#else
    constexpr const wchar_t* arch = L"x86";
#endif
    return version_folder / L"EBWebView" / arch / L"EmbeddedBrowserWebView.dll";
}

std::optional<std::filesystem::path> find_installed_runtime(std::span<const HKEY> roots, std::wstring_view key) {
    for (std::wstring_view channel : channel_guids) {
        std::wstring channel_key = std::wstring(key) + L"\\" + std::wstring(channel);
        for (HKEY root : roots) {
            auto folder_text = read_string_value(root, channel_key, L"EBWebView");
            if (!folder_text || folder_text->empty()) continue;
            std::filesystem::path folder(*folder_text);
            while (!folder.has_filename() && folder.has_parent_path() && folder != folder.parent_path()) {
                folder = folder.parent_path();  // a trailing separator
            }
            auto version = parse_runtime_version(folder.filename().native());
            if (!version || *version < minimum_runtime_version) continue;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(embedded_browser_dll(folder), ec)) continue;
            return folder;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_installed_runtime() { return find_installed_runtime(default_roots); }

Result<> create_environment(const std::filesystem::path& user_data_folder,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    std::string error;
    std::filesystem::path loader = module_dir() / L"WebView2Loader.dll";
    std::error_code ec;
    if (std::filesystem::is_regular_file(loader, ec)) {
        auto create = load_export<CreateEnvironmentWithOptionsFn>(loader, "CreateCoreWebView2EnvironmentWithOptions", error);
        if (!create) return fail(error);
        HRESULT hr = create(nullptr, user_data_folder.c_str(), nullptr, handler);
        if (FAILED(hr)) return win::hresult_failure("the WebView2 environment could not be created", hr);
        return {};
    }

    auto runtime = find_installed_runtime();
    if (!runtime) {
        return win::hresult_failure("the WebView2 runtime is not installed", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    auto create = load_export<CreateEnvironmentInternalFn>(embedded_browser_dll(*runtime),
                                                           "CreateWebViewEnvironmentWithOptionsInternal", error);
    if (!create) return fail(error);
    HRESULT hr = create(1, 0, user_data_folder.c_str(), nullptr, handler);
    if (FAILED(hr)) return win::hresult_failure("the WebView2 environment could not be created", hr);
    return {};
}

}  // namespace malvek::platform::webview2

#endif  // _WIN32
