#include "bench/floor_copy.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

class FloorCopy {
public:
    FloorResult run(const std::string& src, const std::string& dst) {
        copy_folder(src, dst);
        return result_;
    }

private:
    void copy_folder(const std::string& src, const std::string& dst) {
        const int source = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (source < 0) return fail();
        if (::mkdir(dst.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(source);
            return fail();
        }
        const int target = ::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = target < 0 ? nullptr : ::fdopendir(source);
        if (!listing) {
            if (target >= 0) ::close(target);
            ::close(source);
            return fail();
        }
        // Files are copied as they are listed; subfolders wait until this folder is closed.
        std::vector<std::string> subfolders;
        while (const dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st{};
                if (::fstatat(source, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    fail();
                    continue;
                }
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR && name[0] != '.') subfolders.emplace_back(name);
            if (type == DT_REG) copy_file(source, target, name);
        }
        ::closedir(listing);
        ::close(target);
        for (const std::string& sub : subfolders) copy_folder(src + "/" + sub, dst + "/" + sub);
    }

    void copy_file(int source, int target, const char* name) {
        const int in = ::openat(source, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) return fail();
        struct stat st{};
        if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(in);
            return fail();
        }
        const int out = ::openat(target, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) {
            ::close(in);
            return fail();
        }
        const timespec times[2] = {st.st_atim, st.st_mtim};
        bool ok = copy_data(in, out, st.st_size) && ::fchmod(out, st.st_mode & 07777) == 0 &&
                  ::futimens(out, times) == 0;
        ok = ::close(out) == 0 && ok;
        ::close(in);
        if (ok)
            ++result_.files;
        else
            fail();
    }

    // Copies `size` bytes (fewer when the source shrinks).
    bool copy_data(int in, int out, off_t size) {
        off_t left = size;
        while (use_copy_file_range_ && left > 0) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
            if (n > 0) {
                left -= n;
            } else if (n == 0) {
                return true;
            } else if (errno == EINTR) {
                continue;
            } else if (left == size && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                        errno == EBADF || errno == EPERM)) {
                use_copy_file_range_ = false;  // not between these file systems: read/write from now on
            } else {
                return false;
            }
        }
        if (left > 0 && buffer_.empty()) buffer_.resize(128 * 1024);
        while (left > 0) {
            const ssize_t got = ::read(in, buffer_.data(), std::min<std::size_t>(buffer_.size(), left));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got == 0;
            left -= got;
            for (ssize_t done = 0; done < got;) {
                const ssize_t n = ::write(out, buffer_.data() + done, static_cast<std::size_t>(got - done));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return false;
                done += n;
            }
        }
        return true;
    }

    void fail() { ++result_.failures; }

    FloorResult result_;
    bool use_copy_file_range_ = true;
    std::vector<char> buffer_;
};

}  // namespace

FloorResult floor_copy(const std::string& src, const std::string& dst) { return FloorCopy().run(src, dst); }

}  // namespace bench
