#include "platform/file_watch.hpp"

#include <windows.h>

namespace malvek::platform {

namespace {

// Change notifications of the folder: any file created, renamed, or written in it.
class FolderWatch final : public FileWatch {
public:
    explicit FolderWatch(HANDLE h) : handle_(h) {}
    ~FolderWatch() override { FindCloseChangeNotification(handle_); }

    void wait_for_change(std::chrono::milliseconds limit) override {
        if (WaitForSingleObject(handle_, DWORD(limit.count())) == WAIT_OBJECT_0) FindNextChangeNotification(handle_);
    }

private:
    HANDLE handle_;
};

}  // namespace

std::unique_ptr<FileWatch> watch_file(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = L".";
    HANDLE h = FindFirstChangeNotificationW(folder.c_str(), FALSE,
                                            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                                FILE_NOTIFY_CHANGE_SIZE);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<FolderWatch>(h);
}

}  // namespace malvek::platform
