/*
 * Hooks a web context's download signal, cancels whatever the page did not make itself, and
 * follows each kept download through three callbacks that share one heap-allocated DownloadState.
 * The destination callback chooses a name, then a free path, and stores that path; the failure
 * callback sets a mark; the finish callback reads both to decide whether to announce the file.
 * WebKit emits "finished" after "failed" too, so the mark is what tells the two endings apart. The
 * naming functions at the end work on plain strings and the file system, without WebKit objects.
 */
#include "platform/linux/downloads.hpp"

#include <glib.h>

#include <string>
#include <system_error>
#include <thread>

#include "platform/linux/download_notice.hpp"
#include "platform/linux/page_origin.hpp"
#include "platform/std_stream.hpp"

namespace malvek::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

void log_line(const std::string& text) {
    (void)write_standard_stream(StandardStream::error, "[malvek] " + text + "\n");
}

// Made by the page itself: its own data, or an answer of the origin it was loaded from.
bool page_own_download(WebKitDownload* download) {
    // A download with no request hands a null address on, so page_own_address decides that case as
    // well.
    WebKitURIRequest* request = webkit_download_get_request(download);
    return page_own_address(webkit_download_get_web_view(download), request ? webkit_uri_request_get_uri(request) : nullptr);
}

// The extensions of the types a server's page or export most often answers with.
constexpr std::pair<std::string_view, std::string_view> type_extensions[] = {
    {"text/html", ".html"}, {"application/xhtml+xml", ".xhtml"}, {"text/plain", ".txt"}, {"text/csv", ".csv"},
    {"application/json", ".json"}, {"application/pdf", ".pdf"}, {"application/xml", ".xml"}, {"text/xml", ".xml"},
    {"image/png", ".png"}, {"image/jpeg", ".jpg"}, {"image/gif", ".gif"}, {"image/svg+xml", ".svg"},
    {"image/webp", ".webp"}, {"application/zip", ".zip"}, {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.oasis.opendocument.spreadsheet", ".ods"}, {"application/vnd.oasis.opendocument.text", ".odt"},
    {"audio/mpeg", ".mp3"}, {"video/mp4", ".mp4"}, {"text/calendar", ".ics"},
};

// The dot needs text on both sides: "a.csv" has an extension, while ".profile" (dot at 0) and
// "report." (nothing after it) have none.
bool has_extension(std::string_view name) {
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

// Owned by the download object it is attached to. The path stays empty until a destination has
// been chosen.
struct DownloadState {
    App* app;
    fs::path path;
    bool failed = false;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    const fs::path folder = download_folder();
    // The error_code overload reports failure without throwing, which matters in a callback
    // invoked from C code. A folder that already exists is no error.
    std::error_code ec;
    fs::create_directories(folder, ec);
    WebKitURIResponse* response = webkit_download_get_response(download);
    const char* answered = response ? webkit_uri_response_get_uri(response) : nullptr;
    const char* type = response ? webkit_uri_response_get_mime_type(response) : nullptr;
    state->path = free_download_path(
        folder, download_file_name(suggested ? suggested : "", answered ? answered : "", type ? type : ""));
    // Null for a path that is not absolute. The cancel then arrives in on_failed, so nothing is
    // announced although the path is already set.
    gchar* uri = g_filename_to_uri(state->path.c_str(), nullptr, nullptr);
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // Never over a file that appeared meanwhile: the download then fails instead.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    // Set for a cancelled download too; only the log line below leaves cancels out.
    state->failed = true;
    if (error && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        log_line("download failed: " + std::string(error->message));
}

void on_finished(WebKitDownload*, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    // An empty path means the download ended before a destination was chosen. The thread below
    // takes the App pointer and its own copy of the path, not the state, which dies with the
    // download; the App has to outlive that thread.
    if (state->failed || state->path.empty()) return;
    // Off the main thread: the bus and the notification service can take seconds to answer.
    std::thread([app = state->app, file = state->path] { announce_download(*app, file); }).detach();
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer app) {
    if (!page_own_download(download)) {
        webkit_download_cancel(download);
        return;
    }
    auto* state = new DownloadState{static_cast<App*>(app), {}};
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
    // The deleter runs when the download is finalized, so the raw pointer given to the three
    // handlers stays valid for as long as they can be called.
    g_object_set_data_full(G_OBJECT(download), "malvek-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
}

}  // namespace

// The handler keeps a bare pointer to `app`, which must outlive the connection. A second call for
// the same context would run the handler twice for each download.
void save_page_downloads(App& app, WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

fs::path download_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
    return fs::path(g_get_home_dir()) / "Downloads";
}

std::string download_file_name(std::string_view suggested, std::string_view uri, std::string_view mime_type) {
    // Directories are dropped, so "../../x.csv" becomes "x.csv" and cannot leave the folder. "a/"
    // becomes empty and ".." stays as it is; both go to the address instead.
    std::string name = fs::path(std::string(suggested)).filename().string();
    if (name.empty() || name == "." || name == "..") {
        // The address's path, without query or fragment: its last segment.
        std::string path(uri.substr(0, uri.find_first_of("?#")));
        // Only an address with a host has a path to take a name from (not data: or blob:).
        auto scheme = path.find("://");
        auto slash = scheme == std::string::npos ? std::string::npos : path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
        // Decodes "/my%20file.csv" to "/my file.csv". An escaped slash (%2F) or a malformed escape
        // gives null, and the name ends up as "index".
        gchar* unescaped = g_uri_unescape_string(path.c_str(), "/");
        name = fs::path(unescaped ? unescaped : "").filename().string();
        g_free(unescaped);
        if (name.empty() || name == "." || name == "..") name = "index";
    }
    if (!has_extension(name)) {
        // Parameters are cut off: "text/csv; charset=utf-8" is looked up as "text/csv". A type
        // missing from the table leaves the name without an extension.
        std::string_view type = mime_type.substr(0, mime_type.find(';'));
        for (auto [known, extension] : type_extensions)
            if (type == known) name += extension;
    }
    return name;
}

fs::path free_download_path(const fs::path& folder, std::string_view suggested) {
    std::string name = fs::path(std::string(suggested)).filename().string();
    if (name.empty() || name == "." || name == "..") name = "download";
    std::string stem = name, extension;
    // Only the last dot splits, so "a.tar.gz" is followed by "a.tar (1).gz". A leading dot does
    // not split: ".profile" is followed by ".profile (1)".
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::error_code ec;
    fs::path candidate = folder / name;
    // symlink_status does not follow links, so a dangling link still counts as a taken name. A
    // path that cannot be examined counts as free, which also ends the loop.
    for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    return candidate;
}

}  // namespace malvek::platform::linux_desktop
