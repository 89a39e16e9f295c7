#include "platform/filesystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The path with its last component taken off; "." for a bare name.
std::string textual_parent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return path == "." ? path : ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool directory_exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_read_only_file(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
}

int create_directory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int rename_file(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int create_temp_file(const std::string& dir, const std::string& prefix, std::string& path) {
    path = dir + prefix + "XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    const mode_t mask = umask(0);
    umask(mask);
    const int error = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    ::close(fd);
    if (error) ::unlink(path.c_str());
    return error;
}

bool lies_within(const std::string& inner, const std::string& outer) {
    struct stat target{};
    if (stat(outer.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return false;
    // What does not exist yet will be made below its nearest existing ancestor.
    std::string existing = inner;
    char* real = nullptr;
    while ((real = realpath(existing.c_str(), nullptr)) == nullptr) {
        const std::string parent = textual_parent(existing);
        if (parent == existing) return false;
        existing = parent;
    }
    std::string path(real);
    std::free(real);
    // Compared by device and inode from the real location up, so that a bind
    // mount of `outer`, which has no path in common with it, is found as well.
    for (;;) {
        struct stat st{};
        if (stat(path.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) return true;
        if (path == "/") return false;
        path = textual_parent(path);
    }
}

namespace {
std::string used_program_file;  // set once at the start, before any thread
}  // namespace

void use_program_file(const std::string& path) { used_program_file = path; }

std::string program_file() {
    if (!used_program_file.empty()) return used_program_file;
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("./tarvo");
}

}  // namespace platform
