/*
 * Hands a pipe's read end from one owner to another, leaving -1 in the source.
 */
#include "platform/process.hpp"

#include <utility>

namespace malvek::platform {

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    close();
    handle_ = std::exchange(other.handle_, -1);
    return *this;
}

PipeReader::~PipeReader() { close(); }

}  // namespace malvek::platform
