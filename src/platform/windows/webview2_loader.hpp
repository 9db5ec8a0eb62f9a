#pragma once
// Finding and starting the WebView2 runtime: WebView2Loader.dll when it sits beside the
// executable and loads, otherwise a fixed-version runtime named by variable or policy, otherwise
// the installed runtime that the registry names. The documented overrides are honoured: the
// WEBVIEW2_* variables first, then the Software\Policies\Microsoft\Edge\WebView2 keys.
#include <windows.h>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform::webview2 {

// Where the runtime's updater records each installed channel: one subkey per channel GUID under
// this key, in HKLM (machine-wide installs) and HKCU (per-user installs).
inline constexpr std::wstring_view client_state_key = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState";

// Release channels in the order they are preferred: stable, beta, dev, canary.
inline constexpr std::array<std::wstring_view, 4> channel_guids{
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

// The oldest runtime whose embedding interface matches our declarations.
inline constexpr std::array<int, 4> minimum_runtime_version{86, 0, 616, 0};

// The four numbers of a runtime folder's name ("120.0.2210.91"), nothing when it is not one.
std::optional<std::array<int, 4>> parse_runtime_version(std::wstring_view folder_name);

// The runtime's embedding DLL inside an installed runtime's version folder, for this process's
// architecture.
std::filesystem::path embedded_browser_dll(const std::filesystem::path& version_folder);

// The version folder of the preferred installed runtime: channel by channel (stable first, or
// canary first when asked), machine-wide before per-user, the first "EBWebView" value that names a
// recent enough version whose embedding DLL exists. `roots` are the registry hives to look in, in
// order; `key` the ClientState key.
std::optional<std::filesystem::path> find_installed_runtime(std::span<const HKEY> roots,
                                                            std::wstring_view key = client_state_key,
                                                            bool least_stable_first = false);
std::optional<std::filesystem::path> find_installed_runtime();

// "86.0.616.0".
std::wstring version_text(const std::array<int, 4>& version);

// The newest installed runtime (its embedding DLL there) that is older than the minimum, on any
// channel: what start-up names when it finds no runtime it can use.
std::optional<std::array<int, 4>> newest_too_old_runtime(std::span<const HKEY> roots,
                                                         std::wstring_view key = client_state_key);

// Where enterprise policy overrides the loader: one subkey per setting under this key, whose
// values are named by the application they apply to ("*" for every application).
inline constexpr std::wstring_view policy_key = L"Software\\Policies\\Microsoft\\Edge\\WebView2";

// Where the overrides are looked for: the policy key under each root in order, and under each
// root the application's names in order.
struct OverrideSources {
    std::vector<HKEY> roots;
    std::wstring key{policy_key};
    std::vector<std::wstring> app_ids;
};
// The shell's own: HKLM before HKCU; the explicit application user model id if the process has
// one, then the executable's file name, then "*".
OverrideSources default_override_sources();

struct LoaderOverrides {
    std::optional<std::filesystem::path> browser_folder;  // a fixed-version runtime, used as given
    std::optional<std::filesystem::path> user_data_folder;
    bool least_stable_first = false;                       // release channel preference 1
};

// Each setting from its WEBVIEW2_* variable when that is set and not empty, else from the first
// policy value found. Relative folders are taken relative to `exe_dir`.
LoaderOverrides read_loader_overrides(const OverrideSources& sources, const std::filesystem::path& exe_dir);

// Starts creating a WebView2 environment whose user data lives in `user_data_folder`, unless an
// override names another, and its texts in Russian; `handler` is called through the thread's
// message loop. An error means the runtime could not be found (or only one too old to use) or
// refused at once, and the handler will not be called.
Result<> create_environment(const std::filesystem::path& user_data_folder,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The same for a program in `exe_dir`, with overrides from `sources` and installs recorded under
// `install_roots` (`install_key` below each).
Result<> create_environment_from(const std::filesystem::path& exe_dir, const OverrideSources& sources,
                                 std::span<const HKEY> install_roots, std::wstring_view install_key,
                                 const std::filesystem::path& user_data_folder,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace malvek::platform::webview2
