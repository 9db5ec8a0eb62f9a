#pragma once
// The notification after a saved download: it names the folder and the file ("Сохранено в
// «Загрузки»: staff.csv"), and a click shows the file in the file manager, selected where the file
// manager can (org.freedesktop.FileManager1), else opens the folder. With no file manager at all
// there is nothing to click: the notification gives the folder's path instead.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/app.hpp"

namespace malvek::platform::linux_desktop {

// Off the main thread (it asks the session bus and the notification service).
void announce_download(App& app, const std::filesystem::path& file);

// The notification's text, `reachable` telling whether a click can show the file.
std::string download_notice_text(const std::filesystem::path& file, bool reachable);

}  // namespace malvek::platform::linux_desktop
