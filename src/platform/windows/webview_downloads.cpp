/*
 * Decides whether a page's download may start, picks where it is saved and tells the user when it
 * is done. on_download_starting judges the address with download_allowed, gets an unused path from
 * free_download_path, and gives the operation and path to the `saved` callback. announce_when_done
 * takes the same pair and waits for the completed state. Its notice goes to the tray, where a
 * click opens the folder, or to standard error when there is no tray.
 */
#include "platform/windows/webview_downloads.hpp"

#include "identity.hpp"
#include "platform/std_stream.hpp"
#include "platform/tray.hpp"
#include "platform/windows/app_loop.hpp"
#include "platform/windows/com_callback.hpp"
#include "platform/windows/wide_text.hpp"

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <system_error>

namespace malvek::platform::win {
namespace {

// The length test comes first because the comparison reads prefix.size() characters of both texts.
// Lengths are passed since a string_view need not end in a terminator.
bool starts_with_no_case(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.data(), int(prefix.size()), prefix.data(), int(prefix.size()), TRUE) == CSTR_EQUAL;
}

// Takes over a string that the runtime allocated: copies it, frees it with CoTaskMemFree and gives
// an empty text for null.
std::wstring take(LPWSTR text) {
    if (!text) return {};
    std::wstring out(text);
    CoTaskMemFree(text);
    return out;
}

}  // namespace

bool download_allowed(std::wstring_view uri, std::wstring_view server_origin) {
    // These two schemes carry no server address of the usual form, so they pass without a look at
    // the origin.
    if (starts_with_no_case(uri, L"blob:") || starts_with_no_case(uri, L"data:")) return true;
    if (!starts_with_no_case(uri, server_origin)) return false;
    // The origin itself, not a longer host or port that begins the same ("...:8123" and "...:81234").
    const std::wstring_view rest = uri.substr(server_origin.size());
    return rest.empty() || rest.front() == L'/' || rest.front() == L'?' || rest.front() == L'#';
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::filesystem::path& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken) {
    // filename() drops any folders in the proposed name, and an empty name becomes "download".
    const std::filesystem::path plain = name.filename().empty() ? std::filesystem::path(L"download") : name.filename();
    std::filesystem::path candidate = folder / plain;
    for (int n = 2; taken(candidate); ++n) {
        // Counting starts at 2: with report.pdf taken the next try is "report (2).pdf". Only the
        // last extension is split off, so archive.tar.gz gives "archive.tar (2).gz".
        candidate = folder / (plain.stem().wstring() + L" (" + std::to_wstring(n) + L")" + plain.extension().wstring());
    }
    return candidate;
}

std::filesystem::path downloads_folder() {
    PWSTR folder = nullptr;
    std::filesystem::path path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder)) && folder) path = folder;
    // Runs after a failure too, as CoTaskMemFree accepts null. The path is then empty, which makes
    // on_download_starting cancel.
    CoTaskMemFree(folder);
    return path;
}

HRESULT on_download_starting(webview2::ICoreWebView2DownloadStartingEventArgs* args, std::wstring_view server_origin,
                             const std::filesystem::path& folder, const DownloadSaved& saved) {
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
    // The result is not checked: on failure `proposed` stays null, take gives an empty text and
    // the file is called "download".
    args->vtbl->get_ResultFilePath(args, &proposed);
    const std::filesystem::path name = std::filesystem::path(take(proposed)).filename();
    const std::filesystem::path target = free_download_path(folder, name, [](const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    });
    HRESULT hr = args->vtbl->put_ResultFilePath(args, target.c_str());
    if (FAILED(hr)) return args->vtbl->put_Cancel(args, TRUE);
    args->vtbl->put_Handled(args, TRUE);  // no download UI of the runtime's own
    // Called as the download starts, despite the name, and only once the path has been accepted.
    // The file is not complete yet.
    if (saved) saved(operation.get(), target);
    return S_OK;
}

std::string download_notice_text(std::wstring_view folder_name, std::wstring_view file_name) {
    return "Сохранено в «" + wide_to_utf8(folder_name) + "»: " + wide_to_utf8(file_name);
}

namespace {

// The folder's name as Explorer shows it ("Загрузки" for Downloads on a Russian Windows).
std::wstring display_name(const std::filesystem::path& folder) {
    SHFILEINFOW info{};
    // A zero return or an empty name falls back to the folder's last path component.
    if (SHGetFileInfoW(folder.c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME) && info.szDisplayName[0])
        return info.szDisplayName;
    return folder.filename().wstring();
}

// Explorer on the file's folder with the file selected; the folder alone where that fails.
void show_in_folder(const std::filesystem::path& file) {
    if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(file.c_str())) {
        HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
        ILFree(item);
        if (SUCCEEDED(hr)) return;
    }
    ShellExecuteW(nullptr, L"open", file.parent_path().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

void announce_when_done(App& app, webview2::ICoreWebView2DownloadOperation* operation,
                        const std::filesystem::path& file) {
    // The lambda runs long after this function returns, so it keeps its own copy of the path.
    // `app` is held by reference and must outlive the download.
    auto* changed = webview2::Callback<webview2::ICoreWebView2StateChangedEventHandler>::make(
        webview2::iid_download_state_changed_handler,
        [&app, file](webview2::ICoreWebView2DownloadOperation* download, IUnknown*) {
            webview2::DownloadState state = webview2::download_in_progress;
            // The event also comes for other changes, such as an interruption; those pass without
            // a notice.
            if (FAILED(download->vtbl->get_State(download, &state)) || state != webview2::download_completed)
                return S_OK;
            const std::string text = download_notice_text(display_name(file.parent_path()), file.filename().wstring());
            // The tray icon is held weakly, so it may be gone by the time the download ends.
            if (auto tray = App::Loop::of(app).tray_icon.lock()) {
                (void)tray->notify(identity::product_name, text, [file] { show_in_folder(file); });
            } else {
                (void)write_standard_stream(StandardStream::error, "[malvek] " + text + "\n");
            }
            return S_OK;
        });
    webview2::EventToken token{};
    operation->vtbl->add_StateChanged(operation, changed, &token);
    // Gives up the reference from make; by COM's rule the operation holds its own while the
    // handler is registered. The token is dropped, so nothing here unregisters it.
    changed->vtbl->Release(changed);
}

}  // namespace malvek::platform::win
