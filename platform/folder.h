#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What an entry of a source folder is to the tree copy. A link to a file is a
// file (its content is copied); a link to a folder is never listed, so it is
// never entered. FIFOs, sockets, devices and links that lead nowhere are
// special: never opened.
enum class EntryKind { File, Folder, Special };

struct FolderEntry {
    std::string name;
    EntryKind kind;
};

// What tells an earlier copy from its source without reading either.
struct FileFacts {
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int32_t modified_nanoseconds = 0;
    unsigned permissions = 0;  // the permission bits a copy takes

    bool operator==(const FileFacts&) const = default;
};

// A folder held open by its handle. What lies below it is reached relative to
// that handle and no symbolic link is followed on the way, so nothing reached
// through it can lie outside it. Each operation returns 0 or the system's
// error number. Every operation but the moves may run on several threads.
class Folder {
public:
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    ~Folder();

    bool is_open() const { return handle_ != kClosed; }
    void close();

    // The folder at `path` as the user typed it: links on the way are followed.
    int open(const std::string& path);
    // The folder at `relative` below `base` ("a/b"; "" is `base` itself). A
    // link, or anything but a folder, on the way fails.
    int open_below(const Folder& base, const std::string& relative);
    // Creates the folder `name` in `parent` (one that exists already is fine)
    // and opens it.
    int make_in(const Folder& parent, const std::string& name);

    // A new folder is filled under a temporary name and then put in place, so
    // that no half-filled folder ever stands under its final name. Files copied
    // into it are written straight under their own names.
    int make_unplaced_in(const Folder& parent);
    // Renames the unplaced folder to `name` in the same parent; fails, and
    // leaves the folder unplaced, when something of that name is there.
    int place_as(const Folder& parent, const std::string& name);
    // Removes the unplaced folder with everything in it.
    void discard(const Folder& parent);
    bool is_unplaced() const { return !unplaced_name_.empty(); }

    // The facts of the regular file `name` in this folder; a link is followed
    // only when `follow_link`. EINVAL for anything but a regular file.
    int file_facts(const std::string& name, bool follow_link, FileFacts& facts) const;

    // Every entry but "." and "..", in the order the system returns them.
    int list(std::vector<FolderEntry>& entries) const;

    // Removes the temporary files and folders that an interrupted run of the
    // program left here. Errors are ignored: what stays is tried again next run.
    void remove_stale_temporaries() const;

private:
    friend int copy_file(const Folder& from, const std::string& name, const Folder& to);

    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;
    std::string unplaced_name_;
    std::string path_;  // the folder's full path, where the system reaches entries only by name
};

// Copies the file `name` of `from` into `to` under the same name: its data as
// read to the end (never cut at a size seen earlier), permission bits and the
// times it had before it was read. The copy appears under its name only when
// whole: in an unplaced folder it is written in place, elsewhere into a
// temporary file that then replaces the target. On failure nothing of the
// copy stays and the target keeps its earlier content. A link standing where
// the target goes is replaced, never written through; a folder there fails.
// Special files are never opened (EINVAL).
int copy_file(const Folder& from, const std::string& name, const Folder& to);

}  // namespace platform
