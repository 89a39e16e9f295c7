#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/folder.h"
#include "platform/os_error.h"
#include "platform/posix/fd.h"

namespace platform {
namespace {

// ENOENT for a missing file, ENOTDIR when the folder that should hold it is missing.
int missing_file_error(const std::string& path) {
    struct stat st{};
    const std::string parent = posix::directory_of(path);
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ENOENT : ENOTDIR;
}

// A folder, FIFO or device where a file should be: access denied.
int not_a_file_error(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : EACCES; }

}  // namespace

int File::open(const std::string& path, Mode mode) {
    close();
    // Only regular files are opened: a FIFO would block the start-up, a
    // device could act on being opened.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_a_file_error(st);
    // O_NONBLOCK: one swapped in since the check must not block either.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    // Not O_TRUNC: the file is emptied only once this instance holds the lock.
    // A file written anew is one the program names itself (a temporary, a
    // new log): a link put at its name meanwhile is never written through.
    case Mode::Rewrite: flags |= O_WRONLY | O_CREAT | O_NOFOLLOW; break;
    case Mode::Append: flags |= O_RDWR | O_APPEND; break;  // reads its tail for Ctrl-Z
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return errno == ENOENT ? missing_file_error(path) : errno;
    posix::Fd owned(fd);
    if (fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return not_a_file_error(st);
    if (mode != Mode::Read) {
        // A read-only file is not written, whoever runs the program.
        if (!(st.st_mode & S_IWUSR)) return EACCES;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
        if (mode == Mode::Rewrite && ftruncate(fd, 0) != 0) return errno;
    }
    handle_ = owned.release();
    return 0;
}

int File::open_own(const Folder& folder, const std::string& name, bool create) {
    close();
    const int dir = static_cast<int>(folder.handle_);
    // O_NOFOLLOW: a link fails (ELOOP) instead of being followed; O_NONBLOCK:
    // a FIFO neither blocks the run nor is taken for the file.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A device is never opened: opening one may act on it.
        struct stat seen{};
        if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(seen.st_mode) &&
            !S_ISLNK(seen.st_mode))
            return kNotAFile;
        int fd = ::openat(dir, name.c_str(), flags);
        // Private: a reader could hold a lock of its own on it and stall every run.
        if (fd < 0 && errno == ENOENT && create) fd = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            const int error = errno;
            struct stat st{};
            if (error == EEXIST) continue;  // made by another run meanwhile: opened as it is
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT && error == ELOOP) continue;  // the link went meanwhile
                return errno == ENOENT ? error : errno;  // not made: a full disk, say
            }
            if (S_ISLNK(st.st_mode)) {
                // Planted: the link goes, its target is never touched.
                if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
                continue;
            }
            if (!S_ISREG(st.st_mode)) return kNotAFile;
            if (error == ELOOP) continue;  // a link replaced by the file meanwhile
            return error;
        }
        posix::Fd owned(fd);
        struct stat st{};
        if (fstat(fd, &st) != 0) return errno;
        if (!S_ISREG(st.st_mode)) return kNotAFile;
        if (st.st_nlink > 1) {
            // A second name of some other file: this name goes, the file stays.
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
            continue;
        }
        if ((st.st_mode & 077) && st.st_uid == geteuid()) fchmod(fd, st.st_mode & 0700);
        handle_ = owned.release();
        return 0;
    }
    return ELOOP;
}

bool File::belongs_to_user() const {
    struct stat st{};
    return fstat(static_cast<int>(handle_), &st) == 0 && st.st_uid == geteuid();
}

int File::read(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int File::read_at(std::int64_t offset, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(static_cast<int>(handle_), buffer + got, size - got, offset + static_cast<std::int64_t>(got));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int File::write(const char* data, std::size_t size) { return posix::write_all(static_cast<int>(handle_), data, size); }

int File::size(std::int64_t& out) {
    struct stat st{};
    if (fstat(static_cast<int>(handle_), &st) != 0) return errno;
    out = st.st_size;
    return 0;
}

int File::truncate(std::int64_t length) { return ftruncate(static_cast<int>(handle_), length) == 0 ? 0 : errno; }

int File::sync() { return fsync(static_cast<int>(handle_)) == 0 ? 0 : errno; }

int File::close() {
    if (handle_ == kClosed) return 0;
    const int fd = static_cast<int>(std::exchange(handle_, kClosed));
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace platform
