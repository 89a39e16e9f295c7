#include "platform/lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/folder.h"

namespace platform {
namespace {

// An open file description's own lock: not shared with other descriptors of
// the process, let go when the last one closes, and passed on to NFS and SMB
// servers as a byte-range lock. The one kind of lock every run takes.
// A wait cut by a signal ends with EINTR: the run may have been asked to stop.
int set_lock(int fd, int command) {
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, command, &whole) == 0 ? 0 : errno;
}

}  // namespace

std::string Lock::note() const {
    if (file_.handle_ == File::kClosed) return {};
    char buffer[4096];
    std::size_t got = 0;
    if (file_.read_at(0, buffer, sizeof buffer, got) != 0) return {};
    return std::string(buffer, got);
}

int Lock::set_note(const std::string& text) {
    if (file_.handle_ == File::kClosed) return EBADF;
    if (const int error = file_.truncate(0)) return error;
    const int fd = static_cast<int>(file_.handle_);
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return errno ? errno : EIO;
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

int Lock::take(const Folder& folder, const std::string& name, const std::function<void()>& on_wait,
               const std::function<bool()>& stopped) {
    if (const int error = file_.open_own(folder, name, true)) return error;
    const int fd = static_cast<int>(file_.handle_);
    int error = set_lock(fd, F_OFD_SETLK);
    if (error == EAGAIN || error == EACCES) {
        if (on_wait) on_wait();
        // Asked again and again rather than waited for in the kernel, so that
        // a stop asked of the run (a window closed) ends the wait at once.
        while ((error = set_lock(fd, F_OFD_SETLK)) == EAGAIN || error == EACCES) {
            if (stopped && stopped()) {
                error = EINTR;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (error) file_.close();
    return error;
}

}  // namespace platform
