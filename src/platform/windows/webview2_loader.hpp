#pragma once
// Finding and starting the WebView2 runtime: WebView2Loader.dll when it sits beside the
// executable, otherwise the installed runtime that the registry names.
#ifdef _WIN32
#include <windows.h>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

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

// The version folder of the preferred installed runtime: channel by channel, machine-wide before
// per-user, the first "EBWebView" value that names a recent enough version whose embedding DLL
// exists. `roots` are the registry hives to look in, in order; `key` the ClientState key.
std::optional<std::filesystem::path> find_installed_runtime(std::span<const HKEY> roots,
                                                            std::wstring_view key = client_state_key);
std::optional<std::filesystem::path> find_installed_runtime();

// Starts creating a WebView2 environment whose user data lives in `user_data_folder`; `handler`
// is called through the thread's message loop. An error means the runtime could not be found or
// refused at once, and the handler will not be called.
Result<> create_environment(const std::filesystem::path& user_data_folder,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// "<what>: <system text> (0x8007...)" for a failed HRESULT.
std::string hresult_text(std::string_view what, HRESULT hr);

}  // namespace malvek::platform::webview2

#endif  // _WIN32
