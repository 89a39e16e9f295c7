#pragma once

// A file system made in an image file, attached to a loop device and mounted,
// taken away again when done. FAT and exFAT go through FUSE, so they work
// where the kernel has no driver for them; each needs root.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace testing_support {

struct DiskFormat {
    const char* name;
    const char* make;   // run with the image file appended
    const char* mount;  // run with the loop device and the mountpoint appended
};

// FAT: modification times to 2 s, fixed permission bits, ctime == mtime.
inline constexpr DiskFormat kFat{"Fat", "mkfs.vfat", "fusefat -o rw+"};
// exFAT: no permission bits.
inline constexpr DiskFormat kExFat{"ExFat", "mkfs.exfat", "mount.exfat-fuse"};
// ext4 with no room kept for root: what a user may write is all there is.
inline constexpr DiskFormat kExt4{"Ext4", "mkfs.ext4 -q -F -m 0", "mount"};
// ext4 with 128-byte inodes: times to 1 s.
inline constexpr DiskFormat kExt4SmallInodes{"Ext4SmallInodes", "mkfs.ext4 -q -F -I 128", "mount"};

inline void PrintTo(const DiskFormat& format, std::ostream* out) { *out << format.name; }

class DiskImage {
public:
    // Makes `image` of `megabytes` in `format` and mounts it on `mountpoint`,
    // which is made when missing and must be empty.
    DiskImage(const DiskFormat& format, const std::string& image, const std::string& mountpoint,
              int megabytes = 64)
        : mountpoint_(mountpoint) {
        if (geteuid() != 0) {
            failure_ = "mounting a disk image needs root";
            return;
        }
        std::filesystem::create_directories(mountpoint);
        Captured step = capture("truncate -s " + std::to_string(megabytes) + "M " + sh_quoted(image) + " && " +
                                format.make + " " + sh_quoted(image) + " >/dev/null");
        if (step.exit_code != 0) {
            failure_ = std::string(format.make) + " failed: " + step.output;
            return;
        }
        step = capture("losetup -f --show " + sh_quoted(image));
        if (step.exit_code != 0 || !step.output.starts_with("/dev/")) {
            failure_ = "losetup failed: " + step.output;
            return;
        }
        device_ = step.output.substr(0, step.output.find('\n'));
        // The FUSE drivers talk on standard output even when all is well.
        step = capture(std::string(format.mount) + " " + sh_quoted(device_) + " " + sh_quoted(mountpoint) +
                       " >/dev/null");
        if (step.exit_code != 0) {
            failure_ = std::string(format.mount) + " failed: " + step.output;
            return;
        }
        mounted_ = true;
    }
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;
    ~DiskImage() {
        if (mounted_) shell("umount " + sh_quoted(mountpoint_) + " || umount -l " + sh_quoted(mountpoint_));
        // A FUSE driver still ending keeps the device: it is then freed when it closes.
        if (!device_.empty()) shell("losetup -d " + sh_quoted(device_) + " 2>/dev/null");
    }

    bool mounted() const { return mounted_; }
    // Why it is not mounted, for the test's skip.
    const std::string& failure() const { return failure_; }

private:
    std::string mountpoint_;
    std::string device_;
    std::string failure_;
    bool mounted_ = false;
};

// What the driver mounted at `folder` gets wrong of the renames every whole
// copy relies on, "" when nothing: a renamed folder must keep its files, and
// a file moved from another folder its modification time. (fusefat 0.1a
// loses both.)
inline std::string rename_defect(const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path probe = fs::path(folder) / "rename-probe";
    std::string defect;
    write_file((probe / "filled" / "f").string(), "f");
    std::error_code error;
    fs::rename(probe / "filled", probe / "renamed", error);
    if (error || read_file((probe / "renamed" / "f").string()) != "f") defect = "a renamed folder loses its files";
    const std::string moved = (probe / "moved").string();
    const std::string staged = (probe / "staging" / "moved").string();
    write_file(staged, "g");
    const timespec times[2] = {{946'684'800, 0}, {946'684'800, 0}};  // 2000-01-01, even for FAT
    struct stat st{};
    if (utimensat(AT_FDCWD, staged.c_str(), times, 0) != 0 || std::rename(staged.c_str(), moved.c_str()) != 0 ||
        stat(moved.c_str(), &st) != 0 || st.st_mtim.tv_sec != times[1].tv_sec)
        defect += (defect.empty() ? "" : "; ") + std::string("a file moved from another folder loses its time");
    fs::remove_all(probe, error);
    return defect;
}

}  // namespace testing_support
