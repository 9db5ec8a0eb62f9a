#pragma once
// File operations whose exact semantics matter: exclusive creation and flushing to disk.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace malvek::platform {

struct CreateFileError {
    bool already_exists = false;
    std::string text;
};

// A file created by this process, open for writing; closed when destroyed.
class NewFile {
public:
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    ~NewFile();

    Result<> write(std::string_view data);
    Result<> flush();  // to stable storage

private:
    friend std::expected<NewFile, CreateFileError> create_new_file(const std::filesystem::path&);
    explicit NewFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// Creates `path` for writing in one atomic step that fails if it exists.
std::expected<NewFile, CreateFileError> create_new_file(const std::filesystem::path& path);

}  // namespace malvek::platform
