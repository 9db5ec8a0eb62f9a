#include "platform/windows/webview_downloads.hpp"

#include "platform/windows/com_callback.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <system_error>

namespace malvek::platform::win {
namespace {

bool starts_with_no_case(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.data(), int(prefix.size()), prefix.data(), int(prefix.size()), TRUE) == CSTR_EQUAL;
}

std::wstring take(LPWSTR text) {
    if (!text) return {};
    std::wstring out(text);
    CoTaskMemFree(text);
    return out;
}

}  // namespace

bool download_allowed(std::wstring_view uri, std::wstring_view server_origin) {
    if (starts_with_no_case(uri, L"blob:") || starts_with_no_case(uri, L"data:")) return true;
    if (!starts_with_no_case(uri, server_origin)) return false;
    // The origin itself, not a longer host or port that begins the same ("...:8123" and "...:81234").
    const std::wstring_view rest = uri.substr(server_origin.size());
    return rest.empty() || rest.front() == L'/' || rest.front() == L'?' || rest.front() == L'#';
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::filesystem::path& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken) {
    const std::filesystem::path plain = name.filename().empty() ? std::filesystem::path(L"download") : name.filename();
    std::filesystem::path candidate = folder / plain;
    for (int n = 2; taken(candidate); ++n) {
        candidate = folder / (plain.stem().wstring() + L" (" + std::to_wstring(n) + L")" + plain.extension().wstring());
    }
    return candidate;
}

std::filesystem::path downloads_folder() {
    PWSTR folder = nullptr;
    std::filesystem::path path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder)) && folder) path = folder;
    CoTaskMemFree(folder);
    return path;
}

HRESULT on_download_starting(webview2::ICoreWebView2DownloadStartingEventArgs* args, std::wstring_view server_origin,
                             const std::filesystem::path& folder,
                             const std::function<void(const std::filesystem::path&)>& saved) {
    webview2::ComRef<webview2::ICoreWebView2DownloadOperation> operation;
    LPWSTR uri = nullptr;
    if (FAILED(args->vtbl->get_DownloadOperation(args, operation.put())) || !operation ||
        FAILED(operation->vtbl->get_Uri(operation.get(), &uri))) {
        return args->vtbl->put_Cancel(args, TRUE);  // what cannot be judged does not go ahead
    }
    const std::wstring address = take(uri);
    if (!download_allowed(address, server_origin) || folder.empty()) return args->vtbl->put_Cancel(args, TRUE);

    // The runtime proposes a file name (from the response or the address); the folder is ours.
    LPWSTR proposed = nullptr;
    args->vtbl->get_ResultFilePath(args, &proposed);
    const std::filesystem::path name = std::filesystem::path(take(proposed)).filename();
    const std::filesystem::path target = free_download_path(folder, name, [](const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    });
    HRESULT hr = args->vtbl->put_ResultFilePath(args, target.c_str());
    if (FAILED(hr)) return args->vtbl->put_Cancel(args, TRUE);
    args->vtbl->put_Handled(args, TRUE);  // no download UI of the runtime's own
    if (saved) saved(target);
    return S_OK;
}

}  // namespace malvek::platform::win
