#pragma once
// The page's downloads on Windows, by the Linux shell's rule: what comes from the app's own
// server, or from the page itself (blob:, data:), is saved in the person's Downloads folder under
// a name no file there has yet, without the runtime's own download UI; anything else is cancelled.
#include <filesystem>
#include <functional>
#include <string_view>

#include <string>

#include "platform/app.hpp"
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

// DownloadStarting by the rule above; `saved` is told of each download let go ahead and the
// file it goes to.
using DownloadSaved = std::function<void(webview2::ICoreWebView2DownloadOperation*, const std::filesystem::path&)>;
HRESULT on_download_starting(webview2::ICoreWebView2DownloadStartingEventArgs* args, std::wstring_view server_origin,
                             const std::filesystem::path& folder, const DownloadSaved& saved);

// "Сохранено в «Загрузки»: staff.csv", the folder by the name the person sees.
std::string download_notice_text(std::wstring_view folder_name, std::wstring_view file_name);

// Main thread: once `operation` has finished, the tray icon's balloon names the file and its
// folder, and a click on it shows the file in its folder. A download that fails says nothing.
void announce_when_done(App& app, webview2::ICoreWebView2DownloadOperation* operation, const std::filesystem::path& file);

}  // namespace malvek::platform::win
