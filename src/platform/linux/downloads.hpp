#pragma once
// Downloads the page starts: saved into the user's download folder under their suggested name,
// never over a file that is there, and announced by a silent notification that opens the folder
// when clicked.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace malvek::platform::linux_desktop {

// Main thread, once per web context. Only the page's own downloads are kept (blob: and data:
// addresses, and the origin of the page shown); any other is cancelled.
void save_page_downloads(App& app, WebKitWebContext* context);

// The XDG download folder, else ~/Downloads.
std::filesystem::path download_folder();

// The name a download is saved under: the name the engine suggests (from the answer's
// Content-Disposition or its address), else the address's last path segment, else "index"; with
// the extension of its MIME type when it has none ("/" answered as text/html: "index.html").
std::string download_file_name(std::string_view suggested, std::string_view uri, std::string_view mime_type);

// A path in `folder` for `suggested` that names no existing file: the name itself (its last
// path component; "download" when nothing is left), else "name (1).ext", "name (2).ext", ...
std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view suggested);

}  // namespace malvek::platform::linux_desktop
