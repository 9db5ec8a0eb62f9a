/*
 * Finds a WebView2 runtime and asks it to create an environment. create_environment gathers the
 * process's real inputs and passes them to create_environment_from, which takes them all as
 * parameters. That function reads the overrides first, then tries a loader DLL beside the program,
 * then a runtime folder from an override, then the installs recorded in the registry. Registry
 * reads go through read_string_value, and both DLL routes go through load_export. The outcome of
 * the creation itself arrives later through the handler; the returned Result covers only what
 * fails at once.
 */
#include "platform/windows/webview2_loader.hpp"

#include <shobjidl.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/text.hpp"
#include "platform/windows/com_callback.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/webview_options.hpp"

namespace malvek::platform::webview2 {
namespace {

// Order matters: the searches stop at the first usable match, so a machine-wide entry wins over
// the user's own.
const HKEY default_roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};

// A string value (a REG_EXPAND_SZ one expanded: RRF_RT_REG_SZ takes those), or a DWORD as its
// decimal text. `view` is the registry view to open the key in.
std::optional<std::wstring> read_string_value(HKEY root, const std::wstring& key, const wchar_t* name,
                                              REGSAM view = KEY_WOW64_32KEY) {
    // `view` is combined with the access rights. The 32-bit default serves the updater's records,
    // while policy_value asks for the 64-bit view.
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::wstring> value;
    DWORD number = 0;
    DWORD bytes = sizeof number;
    // The type filter makes this call fail for a value that is not a DWORD, and the string attempt
    // follows. A DWORD 1 becomes the text "1", so callers compare one form whatever type was
    // written.
    if (RegGetValueW(handle, nullptr, name, RRF_RT_REG_DWORD, nullptr, &number, &bytes) == ERROR_SUCCESS) {
        value = std::to_wstring(number);
    } else if (bytes = 0; RegGetValueW(handle, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr,
                                       &bytes) == ERROR_SUCCESS &&
                          bytes > 0) {
        // `bytes` was set to 0 again because the DWORD attempt may have changed it, and the sizing
        // call then filled it in. The size counts the terminator: "abc" takes 8 bytes, so the
        // buffer gets 4 characters and the wcsnlen below cuts it to 3.
        std::wstring text(bytes / sizeof(wchar_t), L'\0');
        if (RegGetValueW(handle, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) ==
            ERROR_SUCCESS) {
            text.resize(wcsnlen(text.c_str(), text.size()));
            value = std::move(text);
        }
    }
    // Reached whether or not a value was read; the only earlier return is the one where no key was
    // opened.
    RegCloseKey(handle);
    return value;
}

std::optional<std::wstring> environment_value(const wchar_t* name) {
    wchar_t small[512];
    DWORD n = GetEnvironmentVariableW(name, small, 512);
    // Zero covers both an unset variable and an empty one, so the two look the same to callers.
    if (n == 0) return std::nullopt;
    if (n < 512) return std::wstring(small, n);
    // When the buffer is too small, the returned n is the size needed with the terminator. The
    // second call returns the length without it, and the resize drops the extra character.
    std::wstring text(n, L'\0');
    n = GetEnvironmentVariableW(name, text.data(), n);
    text.resize(n);
    return n ? std::optional(text) : std::nullopt;
}

// The first policy value for `setting`: root by root, and in each the application's names in order.
std::optional<std::wstring> policy_value(const OverrideSources& sources, const wchar_t* setting) {
    const std::wstring key = sources.key + L"\\" + setting;
    // The root is the outer loop, so "*" under the first root beats the program's own name under
    // the second. An empty value does not count as found, and the search goes on past it.
    for (HKEY root : sources.roots) {
        for (const std::wstring& app : sources.app_ids) {
            // Policies are written in the registry view of the administrator's tools (64-bit).
            if (auto value = read_string_value(root, key, app.c_str(), KEY_WOW64_64KEY); value && !value->empty())
                return value;
        }
    }
    return std::nullopt;
}

// The variable wins over policy, and policy is not even read when the variable holds text.
std::optional<std::wstring> override_value(const OverrideSources& sources, const wchar_t* variable,
                                           const wchar_t* setting) {
    if (auto value = environment_value(variable); value && !value->empty()) return value;
    return policy_value(sources, setting);
}

// With base C:\App, "runtime" becomes C:\App\runtime, while D:\Edge is returned unchanged.
std::filesystem::path relative_to(const std::filesystem::path& base, const std::wstring& text) {
    std::filesystem::path path(text);
    return path.is_absolute() ? path : base / path;
}

std::filesystem::path module_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut and the return value equals the buffer size, so only a
        // smaller n is a whole path. Otherwise the buffer doubles, 260 to 520 and so on. A failing
        // call gives an empty path.
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The DLL stays loaded for the life of the process: the environment it made lives as long. One
// without the entry point is let go again.
template <class Fn>
Fn load_export(const std::filesystem::path& dll, const char* name, std::string& error) {
    // The altered search path makes Windows look for the DLL's own dependencies in the DLL's
    // folder rather than the program's. `error` is written only when nullptr is returned.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        error = win::hresult_failure("cannot load " + path_to_utf8(dll).value_or("the WebView2 runtime"),
                                     HRESULT_FROM_WIN32(GetLastError()))
                    .error()
                    .text;
        return nullptr;
    }
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!fn) {
        error = std::string("the WebView2 runtime has no entry point ") + name;
        FreeLibrary(module);
    }
    return fn;
}

}  // namespace


// Accepts exactly four dot-separated runs of digits. "86.0.616" stops at the missing third dot,
// and "86.0.616.0.1" is refused for the text left over after the fourth number.
std::optional<std::array<int, 4>> parse_runtime_version(std::wstring_view name) {
    std::array<int, 4> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t digits = 0;
        long value = 0;
        while (digits < name.size() && name[digits] >= L'0' && name[digits] <= L'9') {
            value = value * 10 + (name[digits] - L'0');
            // Checked after each digit, so value is at most 1048575 before the next step and
            // 1048575 * 10 + 9 still fits a 32-bit long.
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

// The architecture is fixed when the program is built, since a process can only load a DLL of its
// own kind. On x64 the result is <version folder>\EBWebView\x64\EmbeddedBrowserWebView.dll.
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

namespace {

// Each runtime the updater has recorded, channel by channel in `channels`' order and in each
// root by root, whose version folder has its embedding DLL: `visit(folder, version)` until it
// answers true.
template <class Visit>
void for_each_recorded_runtime(std::span<const HKEY> roots, std::wstring_view key,
                               std::span<const std::wstring_view> channels, Visit visit) {
    // The channel is the outer loop, so a stable runtime installed for the user comes before a
    // beta installed machine-wide.
    for (std::wstring_view channel : channels) {
        std::wstring channel_key = std::wstring(key) + L"\\" + std::wstring(channel);
        for (HKEY root : roots) {
            auto folder_text = read_string_value(root, channel_key, L"EBWebView");
            if (!folder_text || folder_text->empty()) continue;
            std::filesystem::path folder(*folder_text);
            // "C:\Edge\120.0.2210.91\" has an empty file name, and its parent is the same path
            // without the separator. The comparison with parent_path ends the loop at a drive
            // root, which is its own parent.
            while (!folder.has_filename() && folder.has_parent_path() && folder != folder.parent_path()) {
                folder = folder.parent_path();  // a trailing separator
            }
            auto version = parse_runtime_version(folder.filename().native());
            std::error_code ec;
            // The error_code overload keeps an unreadable path from throwing: it counts as having
            // no DLL, and the walk moves on to the next record.
            if (!version || !std::filesystem::is_regular_file(embedded_browser_dll(folder), ec)) continue;
            if (visit(folder, *version)) return;
        }
    }
}

}  // namespace

// Takes the first record that is new enough, not the newest one: a stable 100 is chosen over a
// beta 120 unless the order is reversed. The reversal works on a local copy of the channel list.
std::optional<std::filesystem::path> find_installed_runtime(std::span<const HKEY> roots, std::wstring_view key,
                                                            bool least_stable_first) {
    auto channels = channel_guids;
    if (least_stable_first) std::reverse(channels.begin(), channels.end());
    std::optional<std::filesystem::path> found;
    for_each_recorded_runtime(roots, key, channels, [&found](const std::filesystem::path& folder, const auto& version) {
        if (version < minimum_runtime_version) return false;
        found = folder;
        return true;
    });
    return found;
}

std::optional<std::filesystem::path> find_installed_runtime() { return find_installed_runtime(default_roots); }

std::wstring version_text(const std::array<int, 4>& version) {
    return std::to_wstring(version[0]) + L"." + std::to_wstring(version[1]) + L"." + std::to_wstring(version[2]) + L"." +
           std::to_wstring(version[3]);
}

std::optional<std::array<int, 4>> newest_too_old_runtime(std::span<const HKEY> roots, std::wstring_view key) {
    std::optional<std::array<int, 4>> newest;
    for_each_recorded_runtime(roots, key, channel_guids, [&newest](const std::filesystem::path&, const auto& version) {
        if (version < minimum_runtime_version && (!newest || version > *newest)) newest = version;
        // Answering false each time keeps the walk going through every channel and root, which
        // finding the newest needs.
        return false;
    });
    return newest;
}

OverrideSources default_override_sources() {
    OverrideSources sources;
    sources.roots = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    PWSTR explicit_id = nullptr;
    if (SUCCEEDED(GetCurrentProcessExplicitAppUserModelID(&explicit_id)) && explicit_id) {
        sources.app_ids.emplace_back(explicit_id);
    }
    // The id has been copied into app_ids by now; the buffer belongs to the caller and has to be
    // given back.
    if (explicit_id) CoTaskMemFree(explicit_id);
    wchar_t self[MAX_PATH * 2] = {};
    // n equal to the buffer size means a cut path, whose last part would be a wrong name. In that
    // case the file name is left out of the list.
    if (DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2); n > 0 && n < MAX_PATH * 2) {
        sources.app_ids.push_back(std::filesystem::path(self).filename().wstring());
    }
    // Last, so that within one root a value for this program is found before the one for all
    // programs.
    sources.app_ids.emplace_back(L"*");
    return sources;
}

// Each setting is resolved on its own, so the browser folder may come from a variable and the data
// folder from policy.
LoaderOverrides read_loader_overrides(const OverrideSources& sources, const std::filesystem::path& exe_dir) {
    LoaderOverrides overrides;
    if (auto folder = override_value(sources, L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder")) {
        overrides.browser_folder = relative_to(exe_dir, *folder);
    }
    if (auto folder = override_value(sources, L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder")) {
        overrides.user_data_folder = relative_to(exe_dir, *folder);
    }
    if (auto preference = override_value(sources, L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference")) {
        // A policy DWORD of 1 and the text "1" both match here, as read_string_value gives them
        // the same form. Other values mean the usual order, stable first.
        overrides.least_stable_first = *preference == L"1";
    }
    return overrides;
}

Result<> create_environment_from(const std::filesystem::path& exe_dir, const OverrideSources& sources,
                                 std::span<const HKEY> install_roots, std::wstring_view install_key,
                                 const std::filesystem::path& user_data_folder,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const LoaderOverrides overrides = read_loader_overrides(sources, exe_dir);
    const std::filesystem::path user_data = overrides.user_data_folder.value_or(user_data_folder);
    // Russian for the runtime's own texts; the oldest runtime our declarations match.
    ComRef<ICoreWebView2EnvironmentOptions> options(
        make_environment_options(environment_language, version_text(minimum_runtime_version)));
    // A COM interface's vtable begins with IUnknown's three methods, so the same pointer can be
    // handed over as IUnknown.
    auto* options_unknown = reinterpret_cast<IUnknown*>(options.get());

    // The documented loader beside the program applies the same overrides itself. One that does
    // not load (damaged, the wrong architecture) leaves the shell to find the runtime itself.
    std::string error;
    std::filesystem::path loader = exe_dir / L"WebView2Loader.dll";
    std::error_code ec;
    if (std::filesystem::is_regular_file(loader, ec)) {
        if (auto create = load_export<CreateEnvironmentWithOptionsFn>(loader, "CreateCoreWebView2EnvironmentWithOptions",
                                                                      error)) {
            // An empty string stands for no override and becomes a null pointer below, which tells
            // the loader to search for an installed runtime itself.
            const std::wstring browser = overrides.browser_folder ? overrides.browser_folder->wstring() : std::wstring();
            HRESULT hr = create(browser.empty() ? nullptr : browser.c_str(), user_data.c_str(), options_unknown, handler);
            // Once the loader's entry point has been called its answer is final. Only a loader
            // that is absent, does not load or lacks the export lets control go on to the search
            // below.
            if (FAILED(hr)) return win::hresult_failure("the WebView2 environment could not be created", hr);
            return {};
        }
    }

    // A fixed-version runtime named by variable or policy is used as given: no version checks.
    constexpr int installed_runtime = 0, fixed_version_runtime = 1;
    std::filesystem::path runtime_folder;
    int runtime_type = installed_runtime;
    if (overrides.browser_folder) {
        // `fixed_version_runtime` goes with the folder as a pair: create receives the type further
        // down and the DLL is loaded from this folder.
        runtime_folder = *overrides.browser_folder;
        runtime_type = fixed_version_runtime;
    } else if (auto installed = find_installed_runtime(install_roots, install_key, overrides.least_stable_first)) {
        runtime_folder = *installed;
    } else if (auto older = newest_too_old_runtime(install_roots, install_key)) {
        // An installed runtime the shell cannot use is not a missing one: say which and why.
        return fail(ErrorKind::unavailable, "the WebView2 runtime " + wide_to_utf8(version_text(*older)) +
                                                " is older than " +
                                                wide_to_utf8(version_text(minimum_runtime_version)) +
                                                ", the oldest the shell works with: update it");
    } else {
        auto missing = win::hresult_failure("the WebView2 runtime is not installed", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        missing.error().kind = ErrorKind::unavailable;  // start-up then says what to install and where
        return missing;
    }
    auto create = load_export<CreateEnvironmentInternalFn>(embedded_browser_dll(runtime_folder),
                                                           "CreateWebViewEnvironmentWithOptionsInternal", error);
    // `error` may still hold the loader's message from above, but a failing load_export replaces
    // it, so the text is about this DLL.
    if (!create) return fail(error);
    HRESULT hr = create(1, runtime_type, user_data.c_str(), options_unknown, handler);
    if (FAILED(hr)) return win::hresult_failure("the WebView2 environment could not be created", hr);
    return {};
}

// Supplies the running program's folder, its policy names, the machine and user hives and the
// updater's key.
Result<> create_environment(const std::filesystem::path& user_data_folder,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create_environment_from(module_dir(), default_override_sources(), default_roots, client_state_key,
                                   user_data_folder, handler);
}

}  // namespace malvek::platform::webview2
