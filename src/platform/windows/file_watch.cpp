#include "platform/file_watch.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace malvek::platform {

namespace {

constexpr std::chrono::milliseconds recheck_interval{20};

// The folder's changes, read as they come (ReadDirectoryChangesW, overlapped), so that each one
// says which file it concerns and how.
class FolderWatch final : public FileWatch {
public:
    FolderWatch(HANDLE folder, std::filesystem::path file)
        : folder_(folder), file_(std::move(file)), name_(file_.filename().native()) {
        overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~FolderWatch() override {
        if (reading_) {
            CancelIoEx(folder_, &overlapped_);
            DWORD ignored = 0;
            GetOverlappedResult(folder_, &overlapped_, &ignored, TRUE);  // the buffer is ours again
        }
        CloseHandle(folder_);
        if (overlapped_.hEvent) CloseHandle(overlapped_.hEvent);
    }

    // Asks for the next changes; false when the folder cannot be watched.
    bool read_changes() {
        if (!overlapped_.hEvent) return false;
        ResetEvent(overlapped_.hEvent);
        reading_ = ReadDirectoryChangesW(
                       folder_, buffer_, sizeof buffer_, FALSE,
                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE,
                       nullptr, &overlapped_, nullptr) != FALSE;
        return reading_;
    }

    void wait_for_change(std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) return;
            if (!reading_ && !read_changes()) return Sleep(DWORD(left.count()));  // only the limit is left
            // A writer's close is not itself a change the folder reports, so a file seen written
            // while still held is looked at again every little while.
            const auto slice = unfinished_write_ ? std::min(left, recheck_interval) : left;
            const DWORD waited = WaitForSingleObject(overlapped_.hEvent, DWORD(slice.count()));
            if (waited == WAIT_OBJECT_0) {
                DWORD bytes = 0;
                const bool read = GetOverlappedResult(folder_, &overlapped_, &bytes, FALSE) != FALSE;
                reading_ = false;
                const Seen seen = read ? what_was_seen(bytes) : Seen::maybe_written;
                read_changes();  // the system keeps the changes that come meanwhile
                if (seen == Seen::renamed_into_place) {
                    unfinished_write_ = false;
                    return;
                }
                if (seen == Seen::maybe_written) unfinished_write_ = true;
            } else if (waited != WAIT_TIMEOUT) {
                return Sleep(DWORD(left.count()));
            }
            if (unfinished_write_) {
                if (!held_by_a_writer()) {
                    unfinished_write_ = false;
                    return;
                }
            } else if (waited == WAIT_TIMEOUT) {
                return;  // the limit
            }
        }
    }

private:
    enum class Seen { nothing, maybe_written, renamed_into_place };

    // What the changes just read say of the watched file. None at all (`bytes` 0) means the
    // system had more than the buffer holds, so any of them may have been ours.
    Seen what_was_seen(DWORD bytes) const {
        if (bytes == 0) return Seen::maybe_written;
        Seen seen = Seen::nothing;
        for (DWORD offset = 0;;) {
            const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + offset);
            const std::wstring_view name(change->FileName, change->FileNameLength / sizeof(wchar_t));
            if (same_name(name)) {
                if (change->Action == FILE_ACTION_RENAMED_NEW_NAME) return Seen::renamed_into_place;
                if (change->Action == FILE_ACTION_ADDED || change->Action == FILE_ACTION_MODIFIED)
                    seen = Seen::maybe_written;
            }
            if (change->NextEntryOffset == 0) return seen;
            offset += change->NextEntryOffset;
        }
    }

    // File names on Windows compare without regard to case.
    bool same_name(std::wstring_view name) const {
        return CompareStringOrdinal(name.data(), int(name.size()), name_.data(), int(name_.size()), TRUE) ==
               CSTR_EQUAL;
    }

    // A file that is written in place wakes the wait only once its writer has let go of it: an
    // open that refuses writers fails with a sharing violation while one still holds it. It
    // lets renames and deletes through, so a server replacing the file is never refused.
    bool held_by_a_writer() const {
        HANDLE probe = CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
            return false;
        }
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }

    HANDLE folder_;
    std::filesystem::path file_;
    std::wstring name_;
    OVERLAPPED overlapped_{};
    bool reading_ = false;
    bool unfinished_write_ = false;  // the file was written and its writer still held it
    alignas(DWORD) BYTE buffer_[16 * 1024];
};

}  // namespace

std::unique_ptr<FileWatch> watch_file(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = L".";
    HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto watch = std::make_unique<FolderWatch>(handle, file);
    // Changes are kept from this first request on, also while nobody waits.
    if (!watch->read_changes()) return nullptr;
    return watch;
}

}  // namespace malvek::platform
