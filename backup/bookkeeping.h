#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/lock.h"

namespace backup {

// The program's own files in a destination folder: the lock that lets one
// run at a time work there, the lock file's note of what the last run left,
// the journal of temporary files, the sweep of what a run cut short left
// behind, and the partial tree of a stopped first backup that the next new
// folder starts from. Each is reached relative to the destination's handle
// and never through a link.

inline constexpr char kLockFileName[] = ".tarvo-lock";
inline constexpr char kJournalName[] = ".tarvo-journal";

// The temporary names of copies waiting beside their targets for the disk to
// be flushed, written down in the destination root before each name is on
// the disk, so that the next run removes exactly these when this one is cut
// short, and never a file of the user's, whatever its name. A name found
// taken is withdrawn. Safe from any thread.
class Journal {
public:
    explicit Journal(const platform::Folder& root) : root_(root) {}

    // Writes down `entry`, a path relative to the root, with the identity of
    // the file to get that name (may be empty); 0 or the error that kept it
    // from the disk (then no file may get that name).
    int record(const std::string& entry, const std::string& identity = {});
    // `entry` was not given to a file of the program's: it is someone else's.
    void withdraw(const std::string& entry);
    // Nothing waits any more: the journal goes.
    void clear();

    // Removes what a run cut short left listed below `root` (but `keep`, a
    // partial tree to be resumed), and the list; 0, or the first error (the
    // list then stays for the next run).
    static int recover(const platform::Folder& root, const std::string& keep = {});

private:
    const platform::Folder& root_;
    std::mutex mutex_;
    platform::File file_;
    int open_error_ = -1;  // -1: not opened yet
};

// Whether `name` in the destination root is one of the run's history or day
// folders: four digits or more, perhaps after a minus sign.
bool is_pass_folder_name(const std::string& name);

// Removes the temporaries a run cut short left: those in `root` itself (all
// but `keep`), and those at every depth of its folders `folders`, then the
// journal's. 0, or the first error: what stays is tried again next run.
int sweep_leftovers(const platform::Folder& root, const std::vector<std::string>& folders,
                    const std::string& keep = {});

// What the destination's bookkeeping gives one pass.
struct PassBooks {
    Journal* journal = nullptr;  // where waiting copies are written down
    std::string new_name;        // the temporary name a new pass folder fills under
    std::string adopt;           // a partial tree a new pass folder starts from
    bool keep_partial = false;   // a stopped new pass folder is kept to be resumed
};

// What a pass left in the destination.
struct PassOutcome {
    bool adopted = false;           // the partial tree was taken over
    bool partial_left = false;      // the new pass folder stays, unplaced, under new_name
    bool temporaries_left = false;  // some temporary could not be removed
};

// One run's hold on a destination folder, from its lock to its last note.
class Destination {
public:
    // Said once while another run holds the destination.
    using WaitNotice = std::function<void()>;
    // Says what a person should know that is no failure of a file: the
    // destination gives no locks, its lock file is another user's, or some
    // leftover could not be removed.
    using Notice = std::function<void(const std::string& text)>;

    // Takes the lock on the destination `root_path` (made when missing) and
    // clears what a run cut short left. Raises settings::Error when the lock
    // cannot be taken, or something other than a file stands at one of the
    // program's names, or a journal of another user's, before anything is
    // written. A file system that gives no locks at all is worked on
    // unlocked, and a lock file of another user's is not trusted: then
    // nothing another run may have left is touched, and the note is left as
    // it is. A root that cannot be made is left to the copy.
    // A wait for the lock ends as soon as `stop_requested`.
    Destination(const std::string& root_path, const WaitNotice& on_wait, const Notice& notice,
                const std::function<bool()>& stop_requested);

    // Writes down that the pass into `folder` of the root begins, before
    // anything is written there, and what the pass is given.
    PassBooks begin_pass(const std::string& folder);
    void end_pass(const PassBooks& books, const PassOutcome& outcome);
    // The run is over: the note says so, unless something of the run's own
    // stays that the next run must look for.
    void end_run();

private:
    std::string note_text(bool running) const;
    std::string fresh_temporary_name() const;

    std::string root_path_;
    platform::Folder root_;
    platform::Lock lock_;
    bool locked_ = false;
    bool trusted_ = false;  // the lock file is this user's: its note is acted on and kept
    bool resumes_ = false;  // partial trees are kept and taken over
    std::unique_ptr<Journal> journal_;
    // Folders filled by this run (or left unswept by the last), each with the
    // temporary name it would fill under when new.
    std::vector<std::pair<std::string, std::string>> fills_;
    std::string partial_;     // the partial tree kept, if any
    bool left_over_ = false;  // something stays that the next run must clear
};

}  // namespace backup
