#include "platform/log_file.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "base/log.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace malvek::platform {
namespace {

struct LogFile {
    std::mutex lock;
    std::filesystem::path path;
    std::ofstream out;
    std::uintmax_t size = 0;
    std::uintmax_t limit = log_file_limit;
    bool at_line_start = true;
};

LogFile& log_file() {
    static LogFile* file = new LogFile;  // never destroyed: threads may log while the process ends
    return *file;
}

std::filesystem::path rotated(const std::filesystem::path& path) {
    std::filesystem::path old = path;
    old += ".1";
    return old;
}

// Moves the current file aside and opens a fresh one; false when that fails.
bool reopen(LogFile& file, bool rotate) {
    file.out.close();
    if (rotate) {
        std::error_code ec;
        std::filesystem::rename(file.path, rotated(file.path), ec);
        if (ec && std::filesystem::exists(file.path, ec)) return false;
    }
    file.out.open(file.path, std::ios::binary | std::ios::trunc);
    keep_to_owner(file.path);
    file.size = 0;
    return file.out.good();
}

// "2026-12-21 15:40:12.345 "
std::string timestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[40] = "";
    if (const std::tm* local = std::localtime(&seconds))  // under the log's lock: one caller at a time
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local->tm_year + 1900,
                      local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec,
                      int(millis));
    return text;
}

void write_to_log_file(std::string_view lines) {
    LogFile& file = log_file();
    std::lock_guard held(file.lock);
    if (!file.out.is_open()) return;
    std::string text;
    for (char c : lines) {
        if (file.at_line_start) text += timestamp();
        text += c;
        file.at_line_start = c == '\n';
    }
    if (file.size + text.size() > file.limit && file.size > 0 && !reopen(file, true)) {
        file.out.close();
        return;
    }
    file.out.write(text.data(), std::streamsize(text.size()));
    file.out.flush();
    // A full disk or a vanished folder ends the logging; the shell goes on without it.
    if (!file.out) {
        file.out.close();
        return;
    }
    file.size += text.size();
}

std::string path_text(const std::filesystem::path& path) {
    return path_to_utf8(path).value_or(path.string());
}

}  // namespace

Result<std::filesystem::path> start_log_file(const std::filesystem::path& logs_dir, std::uintmax_t limit) {
    std::error_code ec;
    if (auto created = create_private_directories(logs_dir); !created)
        return fail("cannot create the log folder " + path_text(logs_dir) + ": " + created.error().text);
    LogFile& file = log_file();
    {
        std::lock_guard held(file.lock);
        file.path = logs_dir / "malvek.log";
        file.limit = limit;
        file.at_line_start = true;
        if (!reopen(file, std::filesystem::exists(file.path, ec))) {
            file.out.close();
            return fail("cannot write the log file " + path_text(file.path));
        }
    }
    install_log_sink(write_to_log_file);
    return file.path;
}

void close_log_file() {
    install_log_sink(nullptr);
    LogFile& file = log_file();
    std::lock_guard held(file.lock);
    file.out.close();
}

}  // namespace malvek::platform
