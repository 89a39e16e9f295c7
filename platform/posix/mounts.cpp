#include "platform/mounts.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace platform {
namespace {

// Test seam: TARVO_MOUNTS_ROOT names a folder that stands for "/" where the
// mount tables (etc/fstab, the unit folders) and the removable-disk folders
// are looked for, since a test cannot set the system's own. The paths those
// tables name and /proc/self/mountinfo are taken as they are.
std::string tables_root() {
    std::string root;
    if (const char* value = std::getenv("TARVO_MOUNTS_ROOT")) root = value;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

// A path of fstab or mountinfo: a space, tab, newline or backslash in it is
// written as a three-digit octal escape ("\040").
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');)
        if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) path += "/" + part;
    return path.empty() ? "/" : path;
}

// Where an absolute path leads: its nearest existing folder as the system
// finds it (links and ".." followed), then the missing rest taken lexically,
// as folders made one by one lead there.
struct Resolved {
    std::string path;
    std::string existing;       // the nearest existing folder, real
    std::string first_missing;  // the first folder a run would make; empty when none
};

std::optional<Resolved> resolve(const std::string& path) {
    const std::vector<std::string> parts = components(path);
    std::size_t found = 0;
    std::string text;
    for (; found < parts.size(); ++found) {
        const std::string next = text + "/" + parts[found];
        struct stat st{};
        if (stat(next.c_str(), &st) != 0) {
            if (errno == ENOENT) break;
            return std::nullopt;  // the run fails there on its own
        }
        if (!S_ISDIR(st.st_mode)) return std::nullopt;
        text = next;
    }
    char real[PATH_MAX];
    if (realpath(text.empty() ? "/" : text.c_str(), real) == nullptr) return std::nullopt;
    Resolved resolved{"", real, ""};
    std::vector<std::string> at = components(resolved.existing);
    for (std::size_t i = found; i < parts.size(); ++i) {
        if (parts[i] != "..")
            at.push_back(parts[i]);
        else if (!at.empty())
            at.pop_back();
    }
    resolved.path = joined(at);
    // An existing folder's ".." exists too: the first missing component is a name.
    if (found < parts.size())
        resolved.first_missing = (resolved.existing == "/" ? "" : resolved.existing) + "/" + parts[found];
    return resolved;
}

// A listed path where it leads now, or as written when it cannot be followed.
std::string located(const std::string& path) {
    const auto resolved = resolve(path);
    return resolved ? resolved->path : joined(components(path));
}

// The mount points of now, each with the device of the file system mounted
// there (the last one mounted on it).
std::map<std::string, dev_t> mounted_now() {
    std::map<std::string, dev_t> points;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        unsigned major_number = 0, minor_number = 0;
        if (std::sscanf(device.c_str(), "%u:%u", &major_number, &minor_number) != 2) continue;
        points[unescaped(point)] = makedev(major_number, minor_number);
    }
    return points;
}

void add_fstab_points(const std::string& file, std::set<std::string>& points) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string device, point;
        if (!(fields >> device >> point) || device.starts_with('#')) continue;
        if (point.starts_with('/')) points.insert(located(unescaped(point)));  // not "none" or "swap"
    }
}

std::string trimmed(const std::string& text) {
    const auto start = text.find_first_not_of(" \t\r");
    return start == std::string::npos ? "" : text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
}

// The Where= of a mount or automount unit ("Where = /x" too).
void add_unit_point(const std::string& file, std::set<std::string>& points) {
    std::ifstream in(file);
    bool in_section = false;
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        const auto equals = line.find('=');
        if (line.starts_with('[')) {
            in_section = line == "[Mount]" || line == "[Automount]";
        } else if (in_section && equals != std::string::npos && trimmed(line.substr(0, equals)) == "Where") {
            const std::string where = trimmed(line.substr(equals + 1));
            if (where.starts_with('/')) points.insert(located(where));
        }
    }
}

// The units of a unit folder, and those its *.wants and *.requires folders
// link in (vendor units enabled there).
void add_unit_folder_points(const std::string& folder, std::set<std::string>& points, bool enter = true) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (name.ends_with(".mount") || name.ends_with(".automount"))
            add_unit_point(path, points);
        else if (enter && (name.ends_with(".wants") || name.ends_with(".requires")))
            add_unit_folder_points(path, points, false);
    }
}

bool lies_at_or_below(const std::string& path, const std::string& point) {
    return point == "/" || path == point || (path.starts_with(point) && path[point.size()] == '/');
}

bool lies_below(const std::string& path, const std::string& folder) {
    return path != folder && lies_at_or_below(path, folder);
}

// The name of the folder right below `folder` on the way to `path`, which
// lies below it.
std::string next_name(const std::string& path, const std::string& folder) {
    const std::size_t start = folder == "/" ? 1 : folder.size() + 1;
    return path.substr(start, path.find('/', start) - start);
}

// A user of this machine: known to the system, or listed in the passwd file
// of the tables' root.
bool is_user(const std::string& name, const std::string& root) {
    if (getpwnam(name.c_str()) != nullptr) return true;
    std::ifstream in(root + "/etc/passwd");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name + ":")) return true;
    return false;
}

// The deepest place where removable disks are mounted (/mnt, /media,
// /media/USER, /run/media/USER) that `path` lies below; empty when none.
std::string removable_place_of(const std::string& path, const std::string& root) {
    std::string place;
    for (const char* folder : {"/mnt", "/media"})
        if (const std::string at = located(root + folder); lies_below(path, at)) place = at;
    for (const char* folder : {"/media", "/run/media"}) {
        const std::string at = located(root + folder);
        if (!lies_below(path, at) || !is_user(next_name(path, at), root)) continue;
        const std::string user = at + "/" + next_name(path, at);
        place = lies_below(path, user) ? user : "";  // a user's place itself is no disk's
    }
    return place;
}

}  // namespace

std::optional<std::string> missing_disk_of(const std::string& to_dir) {
    if (!to_dir.starts_with('/')) return std::nullopt;
    const auto destination = resolve(to_dir);
    if (!destination) return std::nullopt;
    const std::string root = tables_root();
    const std::map<std::string, dev_t> devices = mounted_now();
    std::set<std::string> mounted;
    for (const auto& [point, device] : devices) mounted.insert(point);

    std::set<std::string> listed;
    add_fstab_points(root + "/etc/fstab", listed);
    add_unit_folder_points(root + "/etc/systemd/system", listed);
    add_unit_folder_points(root + "/run/systemd/system", listed);
    // The deepest disk that holds the destination, mounted or listed, decides.
    std::set<std::string> points = mounted;
    points.insert(listed.begin(), listed.end());
    std::string deepest = "/";
    for (const std::string& point : points)
        if (point.size() > deepest.size() && lies_at_or_below(destination->path, point)) deepest = point;
    if (listed.contains(deepest) && !mounted.contains(deepest)) return deepest;

    // Right below a place where removable disks are mounted, only another
    // disk mounted there (or deeper on the way) is a destination: an empty
    // folder there, made or left behind, is a disk's place, not a disk.
    const std::string place = removable_place_of(destination->path, root);
    if (place.empty()) return std::nullopt;
    // The disk that holds the place's folder itself: one mounted on the place
    // (mount /dev/sdb1 /mnt) or below it is another.
    const std::string disk = place + "/" + next_name(destination->path, place);
    const std::string holder = place.substr(0, place.rfind('/'));
    struct stat holder_info{};
    if (stat(holder.empty() ? "/" : holder.c_str(), &holder_info) != 0) return disk;
    for (const auto& [point, device] : devices)
        if (lies_at_or_below(point, place) && lies_at_or_below(destination->path, point) &&
            device != holder_info.st_dev)
            return std::nullopt;
    return disk;
}

}  // namespace platform
