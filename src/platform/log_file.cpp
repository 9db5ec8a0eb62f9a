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

// "2026-12-21 15:40:12.345 "
constexpr std::size_t stamp_length = 24;

// The local time of the second under way, worked out once a second (the time zone itself is read
// once, at the start); the milliseconds are written into it by hand for each write.
class Timestamps {
public:
    std::string_view now() {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
        if (seconds != second_) set_second(seconds);
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
        text_[20] = char('0' + millis / 100);
        text_[21] = char('0' + millis / 10 % 10);
        text_[22] = char('0' + millis % 10);
        return {text_, stamp_length};
    }

private:
    void set_second(std::int64_t seconds) {
        second_ = seconds;
        const std::time_t time = std::time_t(seconds);
        std::tm local{};
#ifdef _WIN32
        const bool known = localtime_s(&local, &time) == 0;
#else
        const bool known = localtime_r(&time, &local) != nullptr;
#endif
        if (!known) local = std::tm{};
        std::snprintf(text_, sizeof text_, "%04d-%02d-%02d %02d:%02d:%02d.000 ", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    }

    std::int64_t second_ = -1;
    char text_[stamp_length + 8] = {};
};

struct LogFile {
    std::mutex lock;
    std::filesystem::path path;
    std::ofstream out;
    std::uintmax_t size = 0;
    std::uintmax_t limit = log_file_limit;
    bool at_line_start = true;
    Timestamps timestamps;
    std::string text;  // what one write puts in the file, kept for its storage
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

// Writes what has gathered in `file.text`; false (and the logging ended) when that fails: a full
// disk or a vanished folder ends the logging, the shell goes on without it.
bool write_gathered(LogFile& file) {
    if (file.text.empty()) return true;
    file.out.write(file.text.data(), std::streamsize(file.text.size()));
    file.out.flush();
    if (!file.out) {
        file.out.close();
        return false;
    }
    file.size += file.text.size();
    file.text.clear();
    return true;
}

// All the lines of one call in one write, each with the time of the call; a line that would take
// the file past its limit goes into the next file.
void write_to_log_file(std::string_view lines) {
    LogFile& file = log_file();
    std::lock_guard held(file.lock);
    if (!file.out.is_open()) return;
    const std::string_view stamp = file.timestamps.now();
    file.text.clear();
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::size_t length = end == std::string_view::npos ? lines.size() : end + 1;
        const std::size_t adding = length + (file.at_line_start ? stamp.size() : 0);
        const std::uintmax_t after = file.size + file.text.size() + adding;
        if (after > file.limit && file.size + file.text.size() > 0) {
            if (!write_gathered(file)) return;
            if (!reopen(file, true)) {
                file.out.close();
                return;
            }
        }
        if (file.at_line_start) file.text.append(stamp);
        file.text.append(lines.substr(0, length));
        file.at_line_start = end != std::string_view::npos;
        lines.remove_prefix(length);
    }
    write_gathered(file);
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
        // The time zone, read here once: the timestamps never look at it again.
#ifdef _WIN32
        _tzset();
#else
        tzset();
#endif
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
