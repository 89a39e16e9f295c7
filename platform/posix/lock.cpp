#include "platform/lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
