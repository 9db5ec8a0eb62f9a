#pragma once
// Waking as soon as a file is created or rewritten, instead of at the next poll.
#include <chrono>
#include <filesystem>
#include <memory>

namespace malvek::platform {

class FileWatch {
public:
    virtual ~FileWatch() = default;
    // Returns after `limit`, or earlier once the watched file has been written since the last
    // call and is complete: renamed into place, or written in place and let go of by its writer
    // (on Linux closed after writing; on Windows no writer holds it open any more). A file
    // written in pieces does not wake it halfway. May also return early for a change of another
    // file in the same folder.
    virtual void wait_for_change(std::chrono::milliseconds limit) = 0;
};

// Watches `file` through its folder. Nothing when the folder cannot be watched; the caller then
// simply sleeps.
std::unique_ptr<FileWatch> watch_file(const std::filesystem::path& file);

}  // namespace malvek::platform
