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
// exists.
Result<NewFile> create_new_file(const std::filesystem::path& path);

}  // namespace malvek::platform
