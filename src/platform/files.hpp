#pragma once
// File operations whose exact semantics matter: exclusive creation and flushing to disk.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace malvek::platform {

// A file created by this process, open for writing; closed when destroyed.
class NewFile {
public:
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    ~NewFile();

    Result<> write(std::string_view data);
    Result<> flush();  // to stable storage

private:
    friend Result<NewFile> create_new_file(const std::filesystem::path&);
    explicit NewFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// Creates `path` for writing in one atomic step that fails, with the kind already_exists, if it
// exists. On POSIX the file is its owner's alone (0600).
Result<NewFile> create_new_file(const std::filesystem::path& path);

// Creates `dir` with any missing parents, and leaves `dir` itself to its owner alone: on POSIX
// mode 0700, an existing folder tightened to it. On Windows the folder keeps what it inherits
// (under LocalAppData, the user's own).
Result<> create_private_directories(const std::filesystem::path& dir);

// Takes every group and other permission off `file` on POSIX; nothing on Windows. Errors are
// ignored: the folder that holds it is private already.
void keep_to_owner(const std::filesystem::path& file);

}  // namespace malvek::platform
