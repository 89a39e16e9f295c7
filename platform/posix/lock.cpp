#include "platform/lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

// An open file description's own lock: not shared with other descriptors of
// the process, let go when the last one closes, and passed on to NFS and SMB
// servers as a byte-range lock.
// A wait cut by a signal ends with EINTR: the run may have been asked to stop.
int set_lock(int fd, int command) {
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, command, &whole) == 0 ? 0 : errno;
}

}  // namespace

Lock::~Lock() {
    if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

std::string Lock::note() const {
    if (handle_ == kClosed) return {};
    char buffer[64];
    const ssize_t got = ::pread(static_cast<int>(handle_), buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

int Lock::set_note(const std::string& text) {
    const int fd = static_cast<int>(handle_);
    if (handle_ == kClosed) return EBADF;
    if (::ftruncate(fd, 0) != 0) return errno;
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return errno ? errno : EIO;
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

int Lock::take(const std::string& path, const std::function<void()>& on_wait) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (fd < 0) return errno;
    int error = set_lock(fd, F_OFD_SETLK);
    if (error == EAGAIN || error == EACCES) {
        if (on_wait) on_wait();
        error = set_lock(fd, F_OFD_SETLKW);
    }
    if (error) {
        ::close(fd);
        return error;
    }
    handle_ = fd;
    return 0;
}

}  // namespace platform
