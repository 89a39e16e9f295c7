#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class Folder;

// An open file. While it is open for writing or appending no other writer can
// open it (Linux: an exclusive advisory lock; Windows: the share mode), so a
// second instance of the program cannot write the same file at once.
class File {
public:
    enum class Mode {
        Read,     // must exist
        Rewrite,  // created, or emptied once the lock is held
        Append,   // must exist; writes go to its end
    };

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();  // closes, ignoring errors

    // Each returns 0 or the operating system's error number.
    int open(const std::string& path, Mode mode);
    // Opens a file of the program's own in a destination folder (its lock,
    // its journal) for reading and writing, relative to the folder's handle
    // and never through a link: made, writable by its owner only (hidden on
    // Windows), when `create` and missing. A link standing at `name` is removed, never its
    // target, and the file made anew; a folder, FIFO or device there is left
    // as it is and fails with kNotAFile. No lock is taken.
    int open_own(const Folder& folder, const std::string& name, bool create);
    // Whether the open file belongs to the user the program runs as (always
    // on Windows, where the program keeps no owners).
    bool belongs_to_user() const;
    int read(char* buffer, std::size_t size, std::size_t& got);
    int write(const char* data, std::size_t size);
    int size(std::int64_t& out);
    int read_at(std::int64_t offset, char* buffer, std::size_t size, std::size_t& got);
    int truncate(std::int64_t length);
    int sync();
    int close();

private:
    friend class Lock;
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;  // the system's descriptor or handle
};

}  // namespace platform
