#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <signal.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/copy_chunks.h"
#include "platform/os_error.h"
#include "platform/posix/fd.h"
#include "platform/temporary_name.h"

namespace platform {
namespace {

using posix::Fd;
using posix::write_all;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

std::string temp_name() { return temporary_name(static_cast<unsigned long>(getpid())); }

// A leftover: a folder with a temporary name, found by a run that holds the
// destination's lock, so no other run is filling it. Only folders are taken:
// the copy never makes a folder whose name begins with ".", but it does copy
// files of any name.
bool is_leftover(std::string_view name) { return name.starts_with(kTemporaryPrefix); }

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
// `base`: in one call where the kernel can, else step by step (also where the
// path is longer than the kernel takes in one call).
int open_beneath(int base, const std::string& relative) {
    if (relative.empty()) return openat(base, ".", kFolderFlags);
    if (relative.size() < PATH_MAX && !openat2_missing.load(std::memory_order_relaxed)) {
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

// Whether a user other than this one may write a folder: add to it, and
// move it into another folder. It is another user's, or others may write it
// (a group of this user's own aside).
bool open_to_others(const struct stat& st) {
    return st.st_uid != geteuid() || (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != getegid());
}

// Whether a user other than this one may rename what a folder holds: it is
// open to others, and no sticky bit keeps their hands off this user's
// entries. What stands in such a folder under a temporary's name may be
// this user's own data renamed by someone else.
bool shared_by_others(const struct stat& st) {
    if (st.st_mode & S_ISVTX) return st.st_uid != geteuid();
    return open_to_others(st);
}

// A folder entered on the way down a tree: its name in its parent, its
// identity (to check the way back up) and the subfolders still to visit.
struct Frame {
    std::string name;
    dev_t device;
    ino_t inode;
    std::vector<std::string> pending;
};

// Opens the folder `name` in `parent` to walk through it, never through a
// link. With `for_removal`, a folder its owner may not read, write or search
// gets those bits first. -1 with errno on failure.
int enter_folder(int parent, const char* name, bool for_removal, struct stat& st) {
    int fd = openat(parent, name, kFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES && for_removal && fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode) && fchmodat(parent, name, (st.st_mode & 07777) | 0700, AT_SYMLINK_NOFOLLOW) == 0)
        fd = openat(parent, name, kFolderFlags | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (for_removal && (st.st_mode & 0700) != 0700) fchmod(fd, (st.st_mode & 07777) | 0700);
    return fd;
}

// Walks the folder `name` in `top` and everything below it, depth first,
// holding two descriptors at most whatever the depth: each folder is entered
// by name and left through "..", which must be the folder it came from (a
// folder moved meanwhile ends the walk with EXDEV). `visit(folder, facts,
// entry, type)` is called for every entry of every folder entered, with the
// folder's own facts, and answers whether to enter it (only folders are
// entered, never links); `leave(parent, name)` is called once a folder's
// entries are done, with its parent. Returns 0 or the first error met.
template <typename Visit, typename Leave>
int walk_tree(int top, const std::string& name, bool for_removal, Visit visit, Leave leave) {
    int first_error = 0;
    const auto note = [&first_error](int error) {
        if (!first_error && error && error != ENOENT) first_error = error;
    };
    std::vector<Frame> stack;
    struct stat st{};
    int current = enter_folder(top, name.c_str(), for_removal, st);
    if (current < 0) return errno == ENOENT ? 0 : errno;
    // A folder is read whole before anything in it is removed.
    std::vector<std::pair<std::string, unsigned char>> entries;
    const auto list = [&](int folder, Frame& frame, const struct stat& facts) {
        entries.clear();
        note(for_each_entry(folder, [&](const char* entry, unsigned char type) { entries.emplace_back(entry, type); }));
        for (const auto& [entry, type] : entries)
            if (visit(folder, facts, entry.c_str(), type)) frame.pending.push_back(entry);
        std::reverse(frame.pending.begin(), frame.pending.end());  // taken from the back, in listing order
    };
    stack.push_back({name, st.st_dev, st.st_ino, {}});
    list(current, stack.back(), st);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (!frame.pending.empty()) {
            const std::string sub = std::move(frame.pending.back());
            frame.pending.pop_back();
            const int next = enter_folder(current, sub.c_str(), for_removal, st);
            if (next < 0) {
                // A folder a search may not enter holds nothing of the program's.
                if (for_removal || errno != EACCES) note(errno);
                continue;
            }
            ::close(current);
            current = next;
            stack.push_back({sub, st.st_dev, st.st_ino, {}});
            list(current, stack.back(), st);
            continue;
        }
        int up = top;
        if (stack.size() > 1) {
            up = openat(current, "..", kFolderFlags);
            const Frame& parent = stack[stack.size() - 2];
            if (up < 0 || fstat(up, &st) != 0 || st.st_dev != parent.device || st.st_ino != parent.inode) {
                if (up >= 0) ::close(up);
                ::close(current);
                return first_error ? first_error : EXDEV;
            }
        }
        ::close(current);
        note(leave(up, frame.name));
        stack.pop_back();
        current = up;
    }
    return first_error;
}

// Removes `name` in `folder` and, if it is a folder, all in it at any depth;
// links are removed, never followed. 0 when it is gone, else the first error.
// With `guarded`, a folder that others may write is not emptied: it may be
// one of this user's that they moved in, or hold what they moved in (the
// program's own temporary folders are private at their top, so none of them
// can be moved, nor anything moved into them).
int remove_entry(int folder, const char* name, bool guarded = false) {
    if (unlinkat(folder, name, 0) == 0 || errno == ENOENT) return 0;
    if (errno != EISDIR && errno != EPERM) return errno;  // EPERM: what Linux answers for a folder
    struct stat st{};
    if (guarded && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && open_to_others(st))
        return EPERM;
    return walk_tree(
        folder, name, true,
        [](int in, const struct stat&, const char* entry, unsigned char) {
            // Files go at once; a folder is entered and emptied first.
            return unlinkat(in, entry, 0) != 0 && (errno == EISDIR || errno == EPERM);
        },
        [](int parent, const std::string& emptied) {
            return unlinkat(parent, emptied.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
        });
}

bool is_folder_entry(int folder, const char* name, unsigned char type) {
    struct stat st{};
    return type == DT_DIR ||
           (type == DT_UNKNOWN && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode));
}

std::int64_t ns_of(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

timespec time_of(std::int64_t ns) {
    timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1'000'000'000;
        --t.tv_sec;
    }
    return t;
}

// The step by which a source's disk moves its modification times, guessed from
// one of them: a whole second on disks that keep no finer (FAT keeps 2 s),
// else the few milliseconds by which the kernel's file clock moves.
std::int64_t source_step_ns(const timespec& modified) {
    return modified.tv_nsec == 0 ? 2'000'000'000 : 10'000'000;
}

// The same file, unchanged: what a reader of it would notice.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           ns_of(a.st_mtim) == ns_of(b.st_mtim) && ns_of(a.st_ctim) == ns_of(b.st_ctim);
}

std::atomic<void (*)(const std::string&)> data_copied_hook{nullptr};

// statx failed with ENOSYS once: the kernel or a sandbox refuses it.
std::atomic<bool> statx_unsupported{false};

// Set once a file without a name could not be named: no /proc.
std::atomic<bool> nameless_unsupported{false};

std::atomic<int> flush_failure{0};

// Gives a fresh temporary name in `name` by `give(name)` (0, or errno after
// a failed call), telling `names` of it first and of each name then found
// taken, so that a journal never misses one of the program's temporaries nor
// lists one that is not the program's.
// The identity TemporaryNames is told of a whole copy: its inode, which a
// file made after the copy went may reuse, with the size and the time the
// copy was given before it was named.
// The device is left out: a disk may come back under another number.
std::string identity_of(const struct stat& st) {
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string identity_of(int fd) {
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0) return {};
    return identity_of(st);
}

template <typename Give>
int give_temporary_name(int dir, TemporaryNames* names, const std::string& identity, std::string& name, Give give) {
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        name = temp_name();
        // A name taken already (a file of the user's may bear it) is never
        // written down: a run killed before it finds the name taken would
        // leave the journal naming that file.
        struct stat st{};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (names) {
            if (const int refused = names->about_to_name(name, identity)) {
                error = refused;
                break;
            }
        }
        error = give(name) == 0 ? 0 : errno;
        if (error && names) names->not_named(name);
    }
    if (error) name.clear();  // not ours: never to be removed
    return error;
}

// A new file under a fresh temporary name in `folder`, private; the name in
// `name`. -1 with errno on failure.
int create_temporary(int folder, std::string& name, TemporaryNames* names) {
    int fd = -1;
    const int error = give_temporary_name(folder, names, {}, name, [&](const std::string& candidate) {
        fd = openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd >= 0 ? 0 : -1;
    });
    errno = error;
    return error ? -1 : fd;
}

// Links the file `fd`, made without a name, under a fresh temporary name in
// `dir`, returned in `name`. ENOENT: no /proc to name it through.
int link_temporary(int fd, int dir, std::string& name, TemporaryNames* names) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return give_temporary_name(dir, names, identity_of(fd), name, [&](const std::string& candidate) {
        return linkat(AT_FDCWD, self.c_str(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW);
    });
}

// Gives the whole file `fd`, made without a name, the name `name` in `dir`:
// linked there when the name is free; else linked under a temporary name and
// renamed over what is there (a link is replaced, never written through).
// ENOENT: no /proc to name it through.
int name_nameless(int fd, int dir, const std::string& name, TemporaryNames* names) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) return errno;
    std::string temporary;
    if (const int error = link_temporary(fd, dir, temporary, names)) return error;
    if (renameat(dir, temporary.c_str(), dir, name.c_str()) == 0) return 0;
    const int error = errno;
    unlinkat(dir, temporary.c_str(), 0);
    return error;
}

int copy_with_read_write(int in, int out, off_t limit, ChunkCounter& chunks) {
    static thread_local char buffer[1 << 17];
    while (limit > 0) {
        const ssize_t n = ::read(in, buffer, static_cast<std::size_t>(std::min<off_t>(limit, sizeof buffer)));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (const int error = write_all(out, buffer, static_cast<std::size_t>(n))) return error;
        limit -= n;
        if (!chunks.wrote(n)) return kCopyStopped;
    }
    return chunks.flush() ? 0 : kCopyStopped;
}

// Copies the first `limit` bytes, the file's size when it was opened, a
// chunk at a time; one that shrank meanwhile is copied as read. What a file
// grew by is left: the check after the copy sees the change, so a file that
// grows faster than it is copied cannot keep the run going. Falls back to
// read/write where the file systems refuse an in-kernel copy.
int copy_data(int in, int out, off_t limit, ChunkCounter& chunks) {
    off_t copied = 0;
    while (copied < limit) {
        const ssize_t n =
            copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(std::min<off_t>(limit - copied, kCopyChunk)), 0);
        if (n > 0) {
            copied += n;
            if (!chunks.add(n)) return kCopyStopped;
            continue;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
                                 errno == EPERM || errno == EBADF;
        if (copied > 0 || !unsupported) return errno;
        return copy_with_read_write(in, out, limit, chunks);
    }
    return 0;
}

// Copies `length` bytes at `offset` to the same offset.
int copy_range(int in, int out, off_t offset, off_t length, ChunkCounter& chunks) {
    off_t from = offset, to = offset;
    while (length > 0) {
        const ssize_t n =
            copy_file_range(in, &from, out, &to, static_cast<std::size_t>(std::min<off_t>(length, kCopyChunk)), 0);
        if (n > 0) {
            length -= n;
            if (!chunks.add(n)) return kCopyStopped;
            continue;
        }
        if (n == 0) return 0;  // the file shrank: the check after the copy sees it
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return errno;
        static thread_local char buffer[1 << 17];
        while (length > 0) {
            const ssize_t got = pread(in, buffer, std::min<off_t>(length, sizeof buffer), from);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            for (ssize_t put = 0; put < got;) {
                const ssize_t w = pwrite(out, buffer + put, static_cast<std::size_t>(got - put), to + put);
                if (w < 0 && errno != EINTR) return errno;
                if (w > 0) put += w;
            }
            from += got;
            to += got;
            length -= got;
            if (!chunks.wrote(got)) return kCopyStopped;
        }
        return chunks.flush() ? 0 : kCopyStopped;
    }
    return 0;
}

// A sparse file: only its data within the first `limit` bytes are copied,
// each at its offset, so its holes stay holes; then the copy gets the
// source's size as it is at the end, at most `limit`.
int copy_sparse(int in, int out, off_t limit, ChunkCounter& chunks) {
    for (off_t position = 0; position < limit;) {
        const off_t data = lseek(in, position, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) return errno;  // ENXIO: no data after `position`
            break;
        }
        if (data >= limit) break;
        const off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0) return errno;
        if (const int error = copy_range(in, out, data, std::min(hole, limit) - data, chunks)) return error;
        position = hole;
    }
    const off_t size = lseek(in, 0, SEEK_END);
    if (size < 0) return errno;
    return ftruncate(out, std::min(size, limit)) == 0 ? 0 : errno;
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
    // Private until the copy gives it its source's bits.
    if (mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return errno;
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
        error = mkdirat(dir, name.c_str(), 0700) == 0 ? 0 : errno;
    }
    if (error) return error;
    const int fd = openat(dir, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
        error = errno;
        remove_entry(dir, name.c_str());
        return error;
    }
    handle_ = fd;
    unplaced_name_ = std::move(name);
    return 0;
}

int Folder::make_unplaced_in(const Folder& parent, const std::string& name) {
    close();
    const int dir = fd_of(parent.handle_);
    if (mkdirat(dir, name.c_str(), 0700) != 0) return errno;
    const int fd = openat(dir, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        remove_entry(dir, name.c_str());
        return error;
    }
    handle_ = fd;
    unplaced_name_ = name;
    return 0;
}

int Folder::open_unplaced(const Folder& parent, const std::string& name) {
    close();
    const int fd = openat(fd_of(parent.handle_), name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) return errno;
    // One of another user's is not the program's: its files could not be replaced.
    struct stat st{};
    if (fstat(fd, &st) != 0 || (open_to_others(st) && !parent.gives_mount_bits())) {
        ::close(fd);
        return EPERM;
    }
    handle_ = fd;
    unplaced_name_ = name;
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

int Folder::discard(const Folder& parent) {
    const std::string name = std::move(unplaced_name_);
    if (name.empty() || !is_open()) {
        close();
        return 0;
    }
    // Emptied through its handle, and its name removed only while it is
    // still this folder: whatever another user put at the name stays.
    const int fd = fd_of(handle_);
    const int dir = fd_of(parent.handle_);
    struct stat own{}, named{};
    int error = fstat(fd, &own) != 0 ? errno : 0;
    std::vector<std::string> entries;
    if (!error) error = for_each_entry(fd, [&](const char* entry, unsigned char) { entries.emplace_back(entry); });
    for (const std::string& entry : entries)
        if (const int failed = remove_entry(fd, entry.c_str()); failed && !error) error = failed;
    close();
    if (error) return error;
    if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (named.st_dev != own.st_dev || named.st_ino != own.st_ino) return EXDEV;
    return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

int Folder::list(std::vector<FolderEntry>& entries) const {
    entries.clear();
    const int folder = fd_of(handle_);
    return for_each_entry(folder, [&](const char* name, unsigned char type) {
        if (const auto kind = kind_of(folder, name, type)) entries.push_back({name, *kind});
    });
}

int Folder::file_facts(const std::string& name, bool follow_link, FileFacts& facts) const {
    // Only the fields compared: a network disk need not fetch the rest. A
    // kernel or sandbox without statx gets fstatat.
    const int flags = follow_link ? 0 : AT_SYMLINK_NOFOLLOW;
    if (!statx_unsupported.load(std::memory_order_relaxed)) {
        struct statx sx{};
        if (statx(fd_of(handle_), name.c_str(), flags, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME, &sx) == 0) {
            if (!S_ISREG(sx.stx_mode)) return EINVAL;
            facts = {static_cast<std::int64_t>(sx.stx_size), sx.stx_mtime.tv_sec,
                     static_cast<std::int32_t>(sx.stx_mtime.tv_nsec), sx.stx_mode & 0777u};
            return 0;
        }
        if (errno != ENOSYS) return errno;
        statx_unsupported.store(true, std::memory_order_relaxed);
    }
    struct stat st{};
    if (fstatat(fd_of(handle_), name.c_str(), &st, flags) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    facts = {st.st_size, st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec), st.st_mode & 0777u};
    return 0;
}

int Folder::remove_stale_temporaries(bool deep, const std::string& keep) const {
    const int folder = fd_of(handle_);
    int first_error = 0;
    const auto note = [&first_error](int error) {
        if (!first_error) first_error = error;
    };
    // Read whole before anything is removed. The walk below holds few
    // handles whatever the depth; a leftover is removed where it is found.
    // In a folder that others may change, a leftover may be this user's
    // data renamed: only the others' own runs clear such folders.
    struct stat facts{};
    if (fstat(folder, &facts) != 0) return errno;
    // Bits that the disk gives every folder alike guard nothing.
    std::optional<bool> mount_bits;
    const auto bits_guard = [&](const struct stat& st) {
        if (st.st_dev != facts.st_dev) return true;
        if (!mount_bits) mount_bits = gives_mount_bits();
        return !*mount_bits;
    };
    const auto shared_here = [&](const struct stat& st) { return shared_by_others(st) && bits_guard(st); };
    const bool shared = shared_here(facts);
    std::vector<std::string> entered;
    note(for_each_entry(folder, [&](const char* name, unsigned char type) {
        if (!is_folder_entry(folder, name, type) || name == keep) return;
        if (is_leftover(name) && shared) note(EPERM);  // left for the folder's owner
        else if (is_leftover(name) || deep) entered.emplace_back(name);
    }));
    for (const std::string& name : entered) {
        if (is_leftover(name)) {
            note(remove_entry(folder, name.c_str(), bits_guard(facts)));
            continue;
        }
        note(walk_tree(
            folder, name, false,
            [&](int in, const struct stat& here, const char* entry, unsigned char type) {
                if (!is_folder_entry(in, entry, type)) return false;
                if (!is_leftover(entry)) return true;
                // Left for its folder's owner: the note stays open meanwhile.
                note(shared_here(here) ? EPERM : remove_entry(in, entry, bits_guard(here)));
                return false;
            },
            [](int, const std::string&) { return 0; }));
    }
    return first_error;
}

int Folder::remove_tree(const std::string& name) const { return remove_entry(fd_of(handle_), name.c_str()); }

int Folder::rename_entry(const std::string& from, const std::string& to) const {
    const int dir = fd_of(handle_);
    if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without RENAME_NOREPLACE: checked, then renamed, under the
    // destination's lock.
    struct stat st{};
    if (fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

bool Folder::others_may_change() const {
    struct stat st{};
    return fstat(fd_of(handle_), &st) != 0 || (shared_by_others(st) && !gives_mount_bits());
}

bool Folder::gives_mount_bits() const {
    // On a disk that keeps no bits of its own (FAT, exFAT) every folder shows
    // the mount's: whoever may rename in one may empty any other, so what
    // stands in it is nobody else's to keep. Told by a folder made for it
    // whose bits do not take; one of another user's put in its place says no.
    Folder probe;
    if (probe.make_unplaced_in(*this) != 0) return false;
    const int fd = fd_of(probe.handle_);
    struct stat st{};
    bool mount_bits = fstat(fd, &st) == 0 && st.st_uid == geteuid();
    if (mount_bits && fchmod(fd, 0751) == 0) mount_bits = fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0751;
    probe.discard(*this);
    return mount_bits;
}

std::string Folder::identity() const {
    struct stat st{};
    return fstat(fd_of(handle_), &st) == 0 ? "d:" + std::to_string(st.st_ino) : std::string();
}

bool Folder::has_entry(const std::string& name) const {
    struct stat st{};
    return fstatat(fd_of(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::takes_as_one(const std::string& a, const std::string& b) const {
    Folder probe;
    if (probe.make_unplaced_in(*this) != 0) return false;
    const int fd = fd_of(probe.handle_);
    bool one = false;
    const int file = openat(fd, a.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file >= 0) {
        ::close(file);
        struct stat st{};
        one = fstatat(fd, b.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    probe.discard(*this);
    return one;
}

std::string Folder::entry_identity(const std::string& name) const {
    struct stat st{};
    if (fstatat(fd_of(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

int Folder::permissions(unsigned& bits) const {
    struct stat st{};
    if (fstat(fd_of(handle_), &st) != 0) return errno;
    // The sticky bit too, which keeps others' hands off entries; not the
    // set-group bit, which a user outside the group may not set, so that it
    // would differ on every run.
    bits = st.st_mode & 01777u;
    return 0;
}

int Folder::set_permissions(unsigned bits) const {
    return fchmod(fd_of(handle_), static_cast<mode_t>(bits & 01777u)) == 0 ? 0 : errno;
}

DiskTraits Folder::measure_disk() const {
    DiskTraits traits;
    Folder probe;
    if (probe.make_unplaced_in(*this) != 0) return traits;
    // An odd second and a time of day no disk rounds to: what comes back
    // tells the step; bits no disk gives by default tell whether it keeps them.
    constexpr std::int64_t kSet = 1'000'000'001LL * 1'000'000'000 + 123'456'789;
    const timespec times[2] = {{0, UTIME_OMIT}, time_of(kSet)};
    const int fd = fd_of(probe.handle_);
    struct stat st{};
    if (fchmod(fd, 0751) == 0 && fstat(fd, &st) == 0) traits.keeps_permissions = (st.st_mode & 0777) == 0751;
    else traits.keeps_permissions = false;
    // A file made as "a" that "A" finds, or as "é" in one Unicode form that
    // the other finds.
    for (const auto& [made, other] : {std::pair{"a", "A"}, std::pair{"\xc3\xa9", "e\xcc\x81"}}) {
        const int file = openat(fd, made, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) continue;
        ::close(file);
        if (fstatat(fd, other, &st, AT_SYMLINK_NOFOLLOW) == 0) traits.folds_names = true;
    }
    if (futimens(fd, times) == 0 && fstat(fd, &st) == 0) {
        const std::int64_t off = std::abs(kSet - ns_of(st.st_mtim));
        traits.time_step_ns = 2'000'000'000;
        for (const std::int64_t step : {std::int64_t{1}, std::int64_t{100}, std::int64_t{1'000},
                                        std::int64_t{10'000'000}, std::int64_t{1'000'000'000}})
            if (off < step) {
                traits.time_step_ns = step;
                break;
            }
    }
    probe.discard(*this);
    return traits;
}

int copy_file(const Folder& from, const std::string& name, const Folder& to, const Folder* staging,
              std::int64_t settle_ns, std::string* held, TemporaryNames* names, CopyChunks* copied) {
    timespec started{};
    clock_gettime(CLOCK_REALTIME, &started);
    const int source_dir = fd_of(from.handle_);
    // O_NONBLOCK: a FIFO put in place of the file since the listing must not hang the run.
    Fd in(openat(source_dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    struct stat source{};
    if (fstat(in.get(), &source) != 0) return errno;
    if (!S_ISREG(source.st_mode)) return EINVAL;

    const int dir = fd_of(to.handle_);
    const mode_t mode = source.st_mode & 0777;
    // Written where nobody sees it under its name until it is whole: in place
    // in a folder not yet placed; else as a file without a name, named when
    // whole beside its target (a rename within one folder, which the file
    // system does not serialise as it does moves between folders); where the
    // disk cannot make such files, under a temporary name beside it. Private
    // while it is written; its bits are set once the data are in.
    Fd out;
    bool nameless = false;
    std::string written = name;
    if (staging && !nameless_unsupported.load(std::memory_order_relaxed)) {
        out.reset(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        nameless = out.get() >= 0;
        if (nameless) written.clear();  // nothing to remove until it is named
        if (!nameless && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    if (staging && !nameless) {
        out.reset(create_temporary(dir, written, names));
    } else if (!staging) {
        out.reset(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (out.get() < 0) return errno;

    const bool sparse = static_cast<off_t>(source.st_blocks) * 512 < source.st_size;
    ChunkCounter chunks(copied);
    int error = sparse ? copy_sparse(in.get(), out.get(), source.st_size, chunks)
                       : copy_data(in.get(), out.get(), source.st_size, chunks);
    if (!error) {
        if (const auto hook = data_copied_hook.load()) hook(name);
        // Changed while it was read: the data may mix versions. A source
        // removed meanwhile was read whole, as it was.
        struct stat after{}, named{};
        if (fstat(in.get(), &after) != 0) {
            error = errno;
        } else if (!same_file(source, after)) {
            error = kChangedWhileCopied;
        } else if (fstatat(source_dir, name.c_str(), &named, 0) == 0) {
            if (named.st_dev != source.st_dev || named.st_ino != source.st_ino) error = kChangedWhileCopied;
        } else if (errno != ENOENT) {
            error = errno;
        }
    }
    // Always set, whatever the umask or an inherited default ACL made of them.
    // A disk that keeps no permission bits (FAT, exFAT) refuses them: no error.
    if (!error && fchmod(out.get(), mode) != 0 && errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        error = errno;
    if (!error) {
        // The times from before the data were read. A source modified too
        // short a time before its reading, by the clocks of both disks, could
        // change again without its time changing: its copy gets a time that
        // never looks equal, so the next run copies it again. A time further
        // ahead (a wrong clock) is a time like any other.
        timespec modified = source.st_mtim;
        const std::int64_t window = source_step_ns(modified) + settle_ns;
        const std::int64_t before = ns_of(started) - ns_of(modified);
        if (before <= window && -before <= window) modified = time_of(ns_of(modified) - kUnsettledOffsetNs);
        const timespec times[2] = {source.st_atim, modified};
        if (futimens(out.get(), times) != 0) error = errno;
    }
    if (nameless && !error) {
        error = held ? link_temporary(out.get(), dir, written, names) : name_nameless(out.get(), dir, name, names);
        if (error == ENOENT && access("/proc/self/fd", F_OK) != 0) {
            // No /proc to name it through: copied again under a temporary name.
            nameless_unsupported.store(true, std::memory_order_relaxed);
            return copy_file(from, name, to, staging, settle_ns, held, names, copied);
        }
        if (error) return error;
        if (!held) written.clear();  // named in place
    }
    if (!error && ::close(out.release()) != 0) error = errno;
    if (!error && held && staging) {
        *held = written;  // put in place once the disk is flushed
        return 0;
    }
    // renameat replaces a link in the target's place, never what it points to.
    if (!error && !written.empty() && written != name && renameat(dir, written.c_str(), dir, name.c_str()) != 0)
        error = errno;
    if (error && !written.empty()) unlinkat(dir, written.c_str(), 0);
    return error;
}

int place_held(const Folder& to, const std::string& temporary, const std::string& name) {
    const int dir = fd_of(to.handle_);
    if (renameat(dir, temporary.c_str(), dir, name.c_str()) == 0) return 0;
    const int error = errno;
    unlinkat(dir, temporary.c_str(), 0);
    return error;
}

int Folder::remove_temporary(const std::string& name, const std::string& identity) const {
    struct stat st{};
    // Without an identity only where nobody else could have put a file, or
    // where whoever could may remove any file as well.
    if (identity.empty() && (fstat(fd_of(handle_), &st) != 0 || (open_to_others(st) && !gives_mount_bits())))
        return 0;
    if (fstatat(fd_of(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (identity.starts_with("d:")) {
        // A folder the program made private; one that is not, or another
        // folder put at its name, stays.
        if (!S_ISDIR(st.st_mode) || (open_to_others(st) && !gives_mount_bits()) ||
            identity != "d:" + std::to_string(st.st_ino))
            return 0;
        return remove_entry(fd_of(handle_), name.c_str());
    }
    if (!S_ISREG(st.st_mode)) return 0;
    if (!identity.empty() && identity != identity_of(st)) return 0;
    return remove_file(name);
}

int Folder::remove_file(const std::string& name) const {
    return unlinkat(fd_of(handle_), name.c_str(), 0) == 0 ? 0 : errno;
}

int Folder::flush() const {
    if (const int injected = flush_failure.load()) return injected;
    return syncfs(fd_of(handle_)) == 0 ? 0 : errno;
}

void set_flush_failure(int error) { flush_failure.store(error); }

int Folder::free_space(std::int64_t& bytes, std::int64_t* unit) const {
    struct statvfs st{};
    if (fstatvfs(fd_of(handle_), &st) != 0) return errno;
    bytes = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
    if (unit) *unit = static_cast<std::int64_t>(st.f_frsize);
    return 0;
}

std::string new_temporary_name() { return temp_name(); }

const bool kStagesCopies = false;

int spare_handles() {
    constexpr rlim_t kPlenty = 4096;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kPlenty)
        return static_cast<int>(kPlenty);
    int open = 0;
    for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd)
        if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
    return static_cast<int>(limit.rlim_cur) - open;
}

void set_data_copied_hook(void (*hook)(const std::string& name)) { data_copied_hook.store(hook); }


}  // namespace platform
