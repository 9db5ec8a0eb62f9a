#pragma once
// The page's downloads on Windows, by the Linux shell's rule: what comes from the app's own
// server, or from the page itself (blob:, data:), is saved in the person's Downloads folder under
// a name no file there has yet, without the runtime's own download UI; anything else is cancelled.
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/windows/webview2_abi.hpp"

namespace malvek::platform::win {

// Whether a download from `uri` may be saved, for a page served from `server_origin`
// ("http://127.0.0.1:8123").
bool download_allowed(std::wstring_view uri, std::wstring_view server_origin);

// `name` in `folder`, or "name (2).ext", "name (3).ext" ... when `taken` says it is there.
std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::filesystem::path& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken);

// The person's Downloads folder, made when it is not there yet; empty when the system has none.
std::filesystem::path downloads_folder();

// DownloadStarting by the rule above; `saved` is told of each file a download is going to.
HRESULT on_download_starting(webview2::ICoreWebView2DownloadStartingEventArgs* args, std::wstring_view server_origin,
                             const std::filesystem::path& folder,
                             const std::function<void(const std::filesystem::path&)>& saved);

}  // namespace malvek::platform::win
