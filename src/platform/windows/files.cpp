/*
 * Creates files that must not exist yet and writes them through a movable owner of the Win32
 * handle. create_new_file opens the handle and passes it to a NewFile, whose write and flush use
 * it and whose destructor closes it. The handle is stored as an integer, and -1 marks an owner
 * that holds nothing. Failures come back as results carrying the system's error text.
 */
#include "platform/files.hpp"

#include <windows.h>

#include "platform/text.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace malvek::platform {
namespace {

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
constexpr std::intptr_t no_handle = -1;  // INVALID_HANDLE_VALUE

}  // namespace

NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_) {
    // The source gives the handle up, so its destructor does not close it a second time.
    other.handle_ = no_handle;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed here, since its handle is about to be overwritten.
        // Without the self-check above, a self-move would close the handle and lose it.
        if (handle_ != no_handle) CloseHandle(as_handle(handle_));
        handle_ = other.handle_;
        other.handle_ = no_handle;
    }
    return *this;
}

NewFile::~NewFile() {
    if (handle_ != no_handle) CloseHandle(as_handle(handle_));
}

Result<> NewFile::write(std::string_view data) {
    while (!data.empty()) {
        // WriteFile counts in a DWORD, so long data goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes pieces of 1, 1 and 0.5.
        DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), data.data(), chunk, &written, nullptr))
            return fail(win::win32_error_text(GetLastError()));
        // Moves on by what was really written, so a short write continues with the rest.
        data.remove_prefix(written);
    }
    return {};
}

Result<> NewFile::flush() {
    if (!FlushFileBuffers(as_handle(handle_))) return fail(win::win32_error_text(GetLastError()));
    return {};
}

Result<NewFile> create_new_file(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved at once, because GetFileAttributesW below may replace the thread's last error.
        DWORD err = GetLastError();
        // CREATE_NEW over a directory reports access denied; like O_EXCL, count it as existing.
        if (err == ERROR_ACCESS_DENIED) {
            DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                err = ERROR_FILE_EXISTS;
        }
        const bool exists = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
        return fail(exists ? ErrorKind::already_exists : ErrorKind::other, win::win32_error_text(err), err);
    }
    return NewFile(reinterpret_cast<std::intptr_t>(h));
}

Result<> create_private_directories(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ErrorKind::other, ec.message(), ec.value());
    return {};
}

void keep_to_owner(const std::filesystem::path&) {}

}  // namespace malvek::platform
