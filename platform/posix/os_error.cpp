#include "platform/os_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include <string>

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

ErrorKind kind_of(int os_error) {
    switch (os_error) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES: return ErrorKind::AccessDenied;
    case ENOSPC: return ErrorKind::NoSpace;
    case EEXIST: return ErrorKind::Exists;
    case EMLINK: return ErrorKind::TooManyLinks;
    case ENAMETOOLONG: return ErrorKind::NameTooLong;
    case EIO: return ErrorKind::InputOutput;
    case EROFS: return ErrorKind::ReadOnly;
    case kChangedWhileCopied: return ErrorKind::ChangedWhileCopied;
    case kNotAFile: return ErrorKind::NotAFile;
    default: return ErrorKind::Other;
    }
}

namespace {

// The locale the user names for messages, taken in UTF-8 whatever its own
// encoding (the program's texts are UTF-8), so that a C character set or an
// EUC-JP one never turns the system's texts into question marks or into
// another encoding within a line. None where the system has no such locale.
locale_t user_messages_locale() {
    static const locale_t locale = [] {
        std::string name;
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* value = std::getenv(variable); value && *value) {
                name = value;
                break;
            }
        }
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") return locale_t{};
        return newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, (name + ".UTF-8").c_str(), locale_t{});
    }();
    return locale;
}

}  // namespace

std::string system_error_text(int os_error, bool in_english) {
    // The C locale's texts are glibc's English ones, whatever the process's locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const locale_t own = in_english ? locale_t{} : user_messages_locale();
    if (own) return strerror_l(os_error, own);
    char buffer[256];
    return c_locale ? strerror_l(os_error, c_locale) : strerror_r(os_error, buffer, sizeof buffer);
}

}  // namespace platform
