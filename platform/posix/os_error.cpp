#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::optional<int> io_code_of(int os_error) {
    switch (os_error) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case ENAMETOOLONG: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EROFS: case EISDIR: return 5;
    case EWOULDBLOCK: return 32;  // held by another instance's lock
    case ENOSPC: case EDQUOT: return 112;
    default: return std::nullopt;
    }
}

const int kNotFound = ENOENT;

bool is_not_found(int os_error) { return os_error == ENOENT; }

bool is_not_a_folder(int os_error) { return os_error == ENOTDIR || os_error == ELOOP; }

bool is_already_there(int os_error) { return os_error == EEXIST; }

bool is_disk_full(int os_error) { return os_error == ENOSPC || os_error == EDQUOT; }

const int kDiskFull = ENOSPC;

bool is_interrupted(int os_error) { return os_error == EINTR; }

bool is_lock_unsupported(int os_error) { return os_error == ENOLCK || os_error == EOPNOTSUPP || os_error == ENOSYS; }

std::string error_text(int os_error) {
    if (os_error == kChangedWhileCopied) return "it changed while it was copied";
    if (os_error == kNotAFile) return "it is not a file";
    char buffer[256];
    return strerror_r(os_error, buffer, sizeof buffer);  // the GNU form: returns the text
}

}  // namespace platform
