#include "platform/file.h"

#include <utility>

namespace platform {

// Ownership of the handle, the same on every system; opening, reading and
// writing are in each system's file.

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

File::~File() { close(); }

}  // namespace platform
