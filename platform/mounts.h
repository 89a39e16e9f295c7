#pragma once

#include <optional>
#include <string>

namespace platform {

// Where the disk of the destination `to_dir` belongs but is not there, so
// that a run would write onto the disk below in its place; nullopt when
// nothing says so (the destination is on a mounted disk, or is relative).
//
// Linux: `to_dir` is taken to its nearest existing folder, links followed as
// the system follows them. It is the mount point of the deepest disk listed
// in /etc/fstab or in a mount or automount unit of /etc/systemd/system or
// /run/systemd/system (their *.wants and *.requires folders too) that holds
// `to_dir` and is not mounted now. Else, when `to_dir` lies at or below
// PLACE/X, PLACE a place where removable disks are mounted (/mnt, /media,
// /media/USER, /run/media/USER; USER a user of this machine) and X not itself
// such a place, it is PLACE/X unless a file system other than the one that
// holds PLACE's folder is mounted at PLACE, at PLACE/X or between it and
// `to_dir`: an empty folder left where a disk was mounted is no disk, and
// neither is a plain folder there.
// Windows: the root "X:\" of the drive of `to_dir` when no such drive exists.
std::optional<std::string> missing_disk_of(const std::string& to_dir);

}  // namespace platform
