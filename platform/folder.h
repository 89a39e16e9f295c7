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

// What the disk of a destination keeps of a file's facts, measured on a
// folder made and removed for it: FAT keeps modification times to 2 s, exFAT
// to 10 ms, ext4 with small inodes to 1 s; FAT and exFAT keep no permission
// bits. On Windows the "permissions" are the read-only, hidden and system
// attributes.
struct DiskTraits {
    std::int64_t time_step_ns = 1;
    bool keeps_permissions = true;
    // Names that differ only in case (or in Unicode form) lead to one entry:
    // FAT, exFAT, NTFS, every drive under Wine.
    bool folds_names = false;
};

// A folder held open by its handle. What lies below it is reached relative to
// that handle and no symbolic link is followed on the way, so nothing reached
// through it can lie outside it. Each operation returns 0 or the system's
// error number. Every operation but the moves may run on several threads.
class File;
class TemporaryNames;
class CopyChunks;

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
    // that no half-filled folder ever stands under its final name. Its name
    // begins with "." and the copy never makes such a folder, so it is never
    // taken for one of the user's. Also holds copies on their way to replace
    // earlier ones.
    int make_unplaced_in(const Folder& parent);
    // The same under the temporary name `name`, chosen beforehand (and written
    // down, so that a run cut short is known to have filled it).
    int make_unplaced_in(const Folder& parent, const std::string& name);
    // Takes over the unplaced folder `name` in `parent` that an earlier run
    // left, as it stands; a link there, or a folder of another user's, fails.
    int open_unplaced(const Folder& parent, const std::string& name);
    // Renames the unplaced folder to `name` in the same parent; fails, and
    // leaves the folder unplaced, when something of that name is there.
    int place_as(const Folder& parent, const std::string& name);
    // Removes the unplaced folder with everything in it; 0 or the first error.
    int discard(const Folder& parent);
    bool is_unplaced() const { return !unplaced_name_.empty(); }
    const std::string& unplaced_name() const { return unplaced_name_; }

    // The facts of the regular file `name` in this folder; a link is followed
    // only when `follow_link`. EINVAL for anything but a regular file.
    int file_facts(const std::string& name, bool follow_link, FileFacts& facts) const;

    // Every entry but "." and "..", in the order the system returns them.
    int list(std::vector<FolderEntry>& entries) const;

    // Removes the temporary folders that an interrupted run of the program
    // left here, all but `keep` (looked for here only, and not entered); with
    // `deep`, at every depth below this folder too. Files and links are never
    // removed, whatever their names, nor anything in a folder others may
    // change. 0 when none is left, else the first error: what stays is tried
    // again next run.
    int remove_stale_temporaries(bool deep = false, const std::string& keep = {}) const;

    // Removes the entry `name` here and, when it is a folder, everything in
    // it at any depth, holding few handles whatever the depth; each folder to
    // be emptied first gets its owner's read, write and search bits (on
    // Windows: loses its read-only attribute). Links are removed, never
    // followed. 0 when it is gone, else the first error.
    int remove_tree(const std::string& name) const;

    // Renames the entry `from` here to `to`, which must be free; links are
    // renamed, never followed.
    int rename_entry(const std::string& from, const std::string& to) const;

    // Whether an entry `name` is here, not following a link.
    bool has_entry(const std::string& name) const;
    // Which entry of this folder the name `name` leads to, as the disk finds
    // it (a disk that folds names finds one under another spelling too); the
    // same for every name of one entry, empty when there is none.
    std::string entry_identity(const std::string& name) const;
    // Whether this folder's disk takes the names `a` and `b` for one entry,
    // tried on a file made and removed in a temporary folder here; false
    // when that cannot be tried.
    bool takes_as_one(const std::string& a, const std::string& b) const;

    // What tells this folder from any other put at its name later, for
    // remove_temporary; empty where the system gives nothing to tell it by
    // (Windows, where no other user's folders are looked out for).
    std::string identity() const;

    // Whether another user may rename or remove what this folder holds (it
    // is theirs, or others may write it without a sticky bit): what stands
    // here under a temporary's name may then be this user's data renamed,
    // so it is neither removed nor taken over. Never on Windows.
    bool others_may_change() const;

    // The folder's own permission bits, and setting them; where the system
    // has none (Windows) they read as 0777 and setting them does nothing.
    int permissions(unsigned& bits) const;
    int set_permissions(unsigned bits) const;

    // What the disk under this folder keeps, measured on a temporary folder
    // made in it; the defaults when it cannot be made.
    DiskTraits measure_disk() const;

    // Removes the file `name` in this folder; a link is removed, not followed.
    int remove_file(const std::string& name) const;
    // Removes the regular file `name` only when it is the file `identity`
    // names (as TemporaryNames was told; empty: any regular file where
    // nobody else could have put one), or the folder `name` with all in it
    // when it is the folder an identity() named and still private. 0 also
    // when something else stands there, which is left as it is.
    int remove_temporary(const std::string& name, const std::string& identity) const;
    // Writes everything written so far on this folder's disk out to it
    // (Linux); on Windows each copy is flushed by itself, and this does nothing.
    int flush() const;
    // The bytes this user may still write on this folder's disk: what the
    // system reports, room kept for root and quotas left out.
    // `unit`, where given, gets the disk's allocation unit: the least room
    // a file with any data takes.
    int free_space(std::int64_t& bytes, std::int64_t* unit = nullptr) const;

private:
    friend class File;
    friend int copy_file(const Folder& from, const std::string& name, const Folder& to, const Folder* staging,
                         std::int64_t settle_ns, std::string* held, TemporaryNames* names, CopyChunks* chunks);
    friend int place_held(const Folder& to, const std::string& temporary, const std::string& name);

    // Whether this folder's disk gives every folder the mount's permission
    // bits (POSIX only).
    bool gives_mount_bits() const;

    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;
    std::string unplaced_name_;
    std::string path_;  // the folder's full path, where the system reaches entries only by name
};

// Told of each temporary name a copy is about to give a file beside its
// target, before that name is on the disk, and of each such name it then did
// not get because it was taken: so that a journal lists every temporary the
// program made, and none it did not. `identity` tells the file that is to
// get the name (empty where the system cannot tell it before), so that a
// file put at that name by someone else is never taken for it. A nonzero
// result of about_to_name (the journal cannot be written) fails the copy
// with that error before any name is given.
class TemporaryNames {
public:
    virtual int about_to_name(const std::string& name, const std::string& identity) = 0;
    virtual void not_named(const std::string& name) = 0;

protected:
    ~TemporaryNames() = default;
};

// Copies the file `name` of `from` into `to` under the same name: its data as
// read to the end (never cut at a size seen earlier), holes of a sparse file
// left unwritten, its permission bits and the times it had before it was read.
// The copy appears under its name only when whole:
// - `staging` null: `to` lies in a folder nobody sees yet (one still
//   unplaced), and the copy is written in place;
// - else it replaces what is there. Where kStagesCopies, `staging` is an
//   unplaced folder in `to` that the copy is written in before it is flushed
//   and moved over the target. Elsewhere, when `held` is given, the whole
//   copy is left beside its target under a temporary name, returned in
//   *held, for place_held once the disk is flushed, so that no earlier copy
//   is replaced by one whose data are not yet on the disk; without `held` it
//   is put in place at once.
// When the source changed while it was read (size, times or the file behind
// the name), the copy is dropped and kChangedWhileCopied returned. A source
// modified less than its disk's time step plus `settle_ns` before its data
// began to be read gets a copy whose modification time is kUnsettledOffsetNs
// before its own, so that it never looks equal and the next run copies it
// again. On failure nothing of the copy stays and the target keeps its
// earlier content. A link standing where the target goes is replaced, never
// written through; a folder there fails. Special files are never opened
// (EINVAL).
// Told of the bytes of a file's data as they are copied, a chunk of a few
// MiB at a time, and asked each time whether to go on: false drops the copy
// (kCopyStopped), so that a stop need not wait for a large file.
class CopyChunks {
public:
    virtual bool copied(std::int64_t bytes) = 0;

protected:
    ~CopyChunks() = default;
};

// A copy dropped because CopyChunks said to stop.
inline constexpr int kCopyStopped = 0x20000005;

// Temporary names given beside the target are told to `names` first, and
// the data copied to `chunks`.
int copy_file(const Folder& from, const std::string& name, const Folder& to, const Folder* staging,
              std::int64_t settle_ns, std::string* held = nullptr, TemporaryNames* names = nullptr,
              CopyChunks* chunks = nullptr);

// A temporary name of this process (".tarvo-part-<process>-<n>") that it
// has not given before.
std::string new_temporary_name();

// Whether replacements are written in a staging folder (Windows), else beside
// their targets (Linux).
extern const bool kStagesCopies;

// How many more files and folders the process may hold open at once, up to
// a figure far above what a copy needs.
int spare_handles();

// Puts a copy held under `temporary` in `to` in place of `name`; on failure
// the held copy is removed and the target keeps its earlier content.
int place_held(const Folder& to, const std::string& temporary, const std::string& name);

// Test seam: the error the next flushes report instead of flushing (0: flush).
void set_flush_failure(int error);

inline constexpr std::int64_t kUnsettledOffsetNs = 5'000'000'000;

// Test seam: called on the copying thread after a file's data are copied and
// before its source is checked for a change. Set it while no copy runs.
void set_data_copied_hook(void (*hook)(const std::string& name));

// Test seam: called on the copying thread after each chunk of a file's data.
void set_chunk_copied_hook(void (*hook)());

}  // namespace platform
