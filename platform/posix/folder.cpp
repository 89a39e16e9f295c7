#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/posix/fd.h"
#include "platform/temporary_name.h"

namespace platform {
namespace {

using posix::Fd;
using posix::write_all;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kMaxStaleDepth = 16;  // deeper leftovers are left alone

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

std::string temp_name() { return temporary_name(static_cast<unsigned long>(getpid())); }

// A leftover: a temporary name whose process is not running.
bool is_leftover(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix)) return false;
    const unsigned long owner = temporary_owner(name);
    return owner == 0 || (kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH);
}

// Read once at start-up, before any thread could create a file while the
// mask is briefly changed.
const mode_t kProcessUmask = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}();

// One component at a time, none of them followed if it is a link.
int open_by_steps(int base, const std::string& relative) {
    int fd = openat(base, ".", kFolderFlags);
    for (std::size_t start = 0; fd >= 0 && start < relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            ::close(fd);
            errno = EXDEV;
            return -1;
        }
        const int next = openat(fd, part.c_str(), kFolderFlags | O_NOFOLLOW);
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

std::atomic<bool> openat2_missing{false};

// The folder at `relative` below `base`, never through a link and never above
// `base`: in one call where the kernel can, else step by step.
int open_beneath(int base, const std::string& relative) {
    if (relative.empty()) return openat(base, ".", kFolderFlags);
    if (!openat2_missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = kFolderFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long fd = syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != ENOSYS && errno != EPERM) return -1;  // EPERM: a filter refused the call
        openat2_missing.store(true, std::memory_order_relaxed);
    }
    return open_by_steps(base, relative);
}

// Calls visit(name, d_type) for every entry of the folder but "." and "..".
template <typename Visit>
int for_each_entry(int folder, Visit visit) {
    Fd dir(openat(folder, ".", kFolderFlags));  // its own read position
    if (dir.get() < 0) return errno;
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t n = getdents64(dir.get(), buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            visit(name, entry->d_type);
        }
    }
}

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    return EntryKind::Special;
}

// nullopt for a link to a folder: it is never entered.
std::optional<EntryKind> kind_of(int folder, const char* name, unsigned char type) {
    switch (type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Folder;
    case DT_LNK: case DT_UNKNOWN: break;
    default: return EntryKind::Special;
    }
    struct stat st{};
    if (type == DT_UNKNOWN) {
        // Vanished since the listing: left to the copy, which reports it.
        if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::File;
        if (!S_ISLNK(st.st_mode)) return kind_of_mode(st.st_mode);
    }
    // A link that leads nowhere holds no data to copy: passed over like a FIFO.
    if (fstatat(folder, name, &st, 0) != 0)
        return errno == ENOENT || errno == ELOOP ? EntryKind::Special : EntryKind::File;
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return kind_of_mode(st.st_mode);
}

// Removes `name` in `folder` and, if it is a folder, all in it; links are
// removed, never followed. Errors are ignored.
void remove_entry(int folder, const char* name, int depth) {
    if (unlinkat(folder, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
    if (depth < kMaxStaleDepth) {
        Fd inner(openat(folder, name, kFolderFlags | O_NOFOLLOW));
        std::vector<std::string> children;  // read whole before removing
        if (inner.get() >= 0)
            for_each_entry(inner.get(), [&](const char* child, unsigned char) { children.emplace_back(child); });
        for (const std::string& child : children) remove_entry(inner.get(), child.c_str(), depth + 1);
    }
    unlinkat(folder, name, AT_REMOVEDIR);
}

// A new file under a fresh temporary name in `folder`, writable, with `mode`
// as the umask allows.
int create_temp_file(int folder, mode_t mode, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temp_name();
        const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int copy_with_read_write(int in, int out) {
    static thread_local char buffer[1 << 17];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (const int error = write_all(out, buffer, static_cast<std::size_t>(n))) return error;
    }
}

// Copies to the end of the file: the size seen at open in one request, then
// on until the kernel reports the end, so a file that grew meanwhile is copied
// whole and one that shrank is copied as read. Falls back to read/write where
// the file systems refuse an in-kernel copy.
int copy_data(int in, int out, off_t size) {
    constexpr std::size_t kChunk = 1 << 30;
    off_t copied = 0;
    for (;;) {
        const std::size_t want = copied < size ? static_cast<std::size_t>(size - copied) : kChunk;
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
                                 errno == EPERM || errno == EBADF;
        if (copied > 0 || !unsupported) return errno;
        return copy_with_read_write(in, out);
    }
}

}  // namespace

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), unplaced_name_(std::move(other.unplaced_name_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kClosed);
        unplaced_name_ = std::move(other.unplaced_name_);
    }
    return *this;
}

Folder::~Folder() { close(); }

void Folder::close() {
    if (handle_ != kClosed) ::close(fd_of(std::exchange(handle_, kClosed)));
    unplaced_name_.clear();
}

int Folder::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), kFolderFlags);
    if (fd < 0) return errno;
    handle_ = fd;
    return 0;
}

int Folder::open_below(const Folder& base, const std::string& relative) {
    close();
    const int fd = open_beneath(fd_of(base.handle_), relative);
    if (fd < 0) return errno;
    handle_ = fd;
    return 0;
}

int Folder::make_in(const Folder& parent, const std::string& name) {
    close();
    const int dir = fd_of(parent.handle_);
    if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    const int fd = openat(dir, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) return errno;
    handle_ = fd;
    return 0;
}

int Folder::make_unplaced_in(const Folder& parent) {
    close();
    const int dir = fd_of(parent.handle_);
    std::string name;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        name = temp_name();
        error = mkdirat(dir, name.c_str(), 0777) == 0 ? 0 : errno;
    }
    if (error) return error;
    const int fd = openat(dir, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
        error = errno;
        remove_entry(dir, name.c_str(), 0);
        return error;
    }
    handle_ = fd;
    unplaced_name_ = std::move(name);
    return 0;
}

int Folder::place_as(const Folder& parent, const std::string& name) {
    const int dir = fd_of(parent.handle_);
    if (renameat2(dir, unplaced_name_.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
        // Without RENAME_NOREPLACE a folder still replaces only an empty folder.
        if (errno != EINVAL || renameat(dir, unplaced_name_.c_str(), dir, name.c_str()) != 0) return errno;
    }
    unplaced_name_.clear();
    return 0;
}

void Folder::discard(const Folder& parent) {
    const std::string name = std::move(unplaced_name_);
    close();
    if (!name.empty()) remove_entry(fd_of(parent.handle_), name.c_str(), 0);
}

int Folder::list(std::vector<FolderEntry>& entries) const {
    entries.clear();
    const int folder = fd_of(handle_);
    return for_each_entry(folder, [&](const char* name, unsigned char type) {
        if (const auto kind = kind_of(folder, name, type)) entries.push_back({name, *kind});
    });
}

int Folder::file_facts(const std::string& name, bool follow_link, FileFacts& facts) const {
    struct stat st{};
    if (fstatat(fd_of(handle_), name.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    facts = {st.st_size, st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec), st.st_mode & 0777u};
    return 0;
}

void Folder::remove_stale_temporaries() const {
    const int folder = fd_of(handle_);
    std::vector<std::string> stale;
    for_each_entry(folder, [&](const char* name, unsigned char) {
        if (is_leftover(name)) stale.emplace_back(name);
    });
    for (const std::string& name : stale) remove_entry(folder, name.c_str(), 0);
}

int copy_file(const Folder& from, const std::string& name, const Folder& to) {
    // O_NONBLOCK: a FIFO put in place of the file since the listing must not hang the run.
    Fd in(openat(fd_of(from.handle_), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    struct stat source{};
    if (fstat(in.get(), &source) != 0) return errno;
    if (!S_ISREG(source.st_mode)) return EINVAL;

    const int dir = fd_of(to.handle_);
    const mode_t mode = source.st_mode & 0777;
    // In an unplaced folder nobody sees the file under its final path until
    // the folder is placed; elsewhere a temporary file replaces the target.
    const bool in_place = to.is_unplaced();
    std::string written = name;
    Fd out(in_place ? openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)
                    : create_temp_file(dir, mode, written));
    if (out.get() < 0) return errno;

    int error = copy_data(in.get(), out.get(), source.st_size);
    if (!error && (mode & kProcessUmask) != 0 && fchmod(out.get(), mode) != 0) error = errno;
    if (!error) {
        // The times from before the data were read: a file changed meanwhile
        // keeps an older time than its source and is copied again next run.
        const timespec times[2] = {source.st_atim, source.st_mtim};
        if (futimens(out.get(), times) != 0) error = errno;
    }
    if (!error && ::close(out.release()) != 0) error = errno;
    // renameat replaces a link in the target's place, never what it points to.
    if (!error && !in_place && renameat(dir, written.c_str(), dir, name.c_str()) != 0) error = errno;
    if (error) unlinkat(dir, written.c_str(), 0);
    return error;
}

}  // namespace platform
