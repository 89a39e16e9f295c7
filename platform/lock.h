#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// A lock held by one process at a time on a small file, let go by the system
// when the process ends however it ends; it works on network shares too, so
// two machines backing up to one share take turns.
class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();  // lets go

    // Takes the lock on the file `path`, made when missing. When another
    // process holds it, calls `on_wait` once and waits until it is let go;
    // a signal cuts the wait short (EINTR). 0 or the system's error number.
    int take(const std::string& path, const std::function<void()>& on_wait);

    // The locked file holds one short note for the next holder: what the
    // last run left. Empty when there is none or it cannot be read.
    std::string note() const;
    // Replaces the note, and writes it out; 0 or the system's error number.
    int set_note(const std::string& text);

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;
};

}  // namespace platform
