/*
 * Creates files and folders that only their owner can reach, and writes to them through a handle
 * that closes itself. A NewFile comes from create_new_file, takes its bytes through write, and
 * reaches the disk for certain only after a flush that succeeds. System failures come back as
 * errors, except in keep_to_owner.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/os_error.hpp"

namespace malvek::platform {

// The source is left with -1, which the destructor skips, so the descriptor is closed once.
NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

NewFile::~NewFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<> NewFile::write(std::string_view data) {
    int fd = static_cast<int>(handle_);
    // A write may take only part of the data; the loop goes on with the rest, and an interrupted
    // call is simply repeated.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<> NewFile::flush() {
    if (::fsync(static_cast<int>(handle_)) != 0) return std::unexpected(errno_error(errno));
    return {};
}

Result<NewFile> create_new_file(const std::filesystem::path& path) {
    int fd;
    do {
        // O_EXCL makes an existing file an error instead of opening it.
        fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(errno_error(errno));
    }
    return NewFile(fd);
}

Result<> create_private_directories(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ErrorKind::other, ec.message(), ec.value());
    // Also when it was there already: a folder left open by an earlier version is closed now.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    if (ec) return fail(ErrorKind::permission_denied, ec.message(), ec.value());
    return {};
}

// Best effort: a failure is dropped. The owner's own bits stay, so 0644 becomes 0600.
void keep_to_owner(const std::filesystem::path& file) {
    using std::filesystem::perms;
    std::error_code ignored;
    std::filesystem::permissions(file, perms::group_all | perms::others_all, std::filesystem::perm_options::remove,
                                 ignored);
}

}  // namespace malvek::platform
