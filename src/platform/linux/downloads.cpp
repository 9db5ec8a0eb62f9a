#include "platform/linux/downloads.hpp"

#include <glib.h>

#include <string>
#include <system_error>
#include <thread>

#include "identity.hpp"
#include "platform/linux/page_origin.hpp"
#include "platform/notify.hpp"
#include "platform/opener.hpp"
#include "platform/std_stream.hpp"

namespace malvek::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

void log_line(const std::string& text) {
    (void)write_standard_stream(StandardStream::error, "[malvek] " + text + "\n");
}

// Made by the page itself: its own data, or an answer of the origin it was loaded from.
bool page_own_download(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    return page_own_address(webkit_download_get_web_view(download), request ? webkit_uri_request_get_uri(request) : nullptr);
}

struct DownloadState {
    App* app;
    fs::path path;
    bool failed = false;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    const fs::path folder = download_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    state->path = free_download_path(folder, suggested ? suggested : "");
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
    state->failed = true;
    if (error && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        log_line("download failed: " + std::string(error->message));
}

void on_finished(WebKitDownload*, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (state->failed || state->path.empty()) return;
    // Off the main thread: a notification service can take seconds to answer.
    std::thread([app = state->app, name = state->path.filename().string(), folder = state->path.parent_path()] {
        (void)show_notification(*app, identity::product_name, "Файл сохранён: " + name, [folder] {
            gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
            if (!uri) return;
            (void)open_with_default_handler(uri);
            g_free(uri);
        });
    }).detach();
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
    g_object_set_data_full(G_OBJECT(download), "malvek-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
}

}  // namespace

void save_page_downloads(App& app, WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

fs::path download_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
    return fs::path(g_get_home_dir()) / "Downloads";
}

fs::path free_download_path(const fs::path& folder, std::string_view suggested) {
    std::string name = fs::path(std::string(suggested)).filename().string();
    if (name.empty() || name == "." || name == "..") name = "download";
    std::string stem = name, extension;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::error_code ec;
    fs::path candidate = folder / name;
    for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    return candidate;
}

}  // namespace malvek::platform::linux_desktop
