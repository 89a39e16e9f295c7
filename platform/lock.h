#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file.h"

namespace platform {

class Folder;

// A lock held by one process at a time on a small file, let go by the system
// when the process ends however it ends; it works on network shares too, so
// two machines backing up to one share take turns.
class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() = default;  // lets go: the file is closed

    // Takes the lock on the file `name` in `folder`, a file of the program's
    // own (File::open_own: never through a link, kNotAFile for anything but a
    // file), made when missing. When another process holds it, calls
    // `on_wait` once and waits until it is let go, or until `stopped` says so
    // (asked every tenth of a second; then an error for which
    // is_interrupted holds). 0 or the system's error number.
    int take(const Folder& folder, const std::string& name, const std::function<void()>& on_wait,
             const std::function<bool()>& stopped = {});

    // Whether the locked file belongs to the user the program runs as.
    bool belongs_to_user() const { return file_.belongs_to_user(); }

    // The locked file holds one short note for the next holder: what the
    // last run left. Empty when there is none or it cannot be read.
    std::string note() const;
    // Replaces the note, and writes it out; 0 or the system's error number.
    int set_note(const std::string& text);

private:
    mutable File file_;
};

}  // namespace platform
