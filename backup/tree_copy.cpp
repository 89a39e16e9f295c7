#include "backup/tree_copy.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backup/bookkeeping.h"
#include "backup/folder_pair.h"
#include "backup/name_fold.h"
#include "backup/room.h"
#include "backup/test_hook.h"
#include "backup/worker_pool.h"
#include "messages/messages.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/folder.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/temporary_name.h"
#include "settings/errors.h"

namespace backup {
namespace {

using platform::EntryKind;
using platform::Folder;
using platform::FolderEntry;
using platform::kDiskFull;

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : platform::join_path(folder, name);
}

// A file not begun because the pass was asked to stop: not a failure.
constexpr int kNotBegun = 0x20000002;

// A file not copied because the destination holds the copy of another name
// of the folder under the same entry (its disk folds names).
constexpr int kNameFolded = 0x20000006;

// A file not copied yet because the destination had no room for it while
// other copies waited to be placed: it is tried again once they are.
constexpr int kWaitsForRoom = 0x20000007;

// A file not copied because the destination is full: not even tried.
constexpr int kNoRoom = 0x20000008;

// Failure lines of files left out for a full destination, per pass; one
// line says how many there were in all.
constexpr int kFullListed = 5;

// Tries made of a file that changes while it is copied before it is reported.
constexpr int kCopyAttempts = 3;

// Modification times that the destination's disk keeps to `step` are equal
// when they differ by less than a step; a disk that keeps them exactly
// (step 1) needs them equal.
bool same_time(const platform::FileFacts& from, const platform::FileFacts& to, std::int64_t step) {
    const std::int64_t a = from.modified_seconds * 1'000'000'000 + from.modified_nanoseconds;
    const std::int64_t b = to.modified_seconds * 1'000'000'000 + to.modified_nanoseconds;
    return a > b ? a - b < step : b - a < step;
}

// An earlier copy with the source's size, modification time and permission
// bits (where its disk keeps them) is taken for the copy and left as it is: a
// file changed without any of them changing is not refreshed. A copy made
// too soon after its source changed was given a time that never matches. The
// target is looked at itself, never through a link, so a planted link is
// always replaced.
// `earlier` tells whether the target has a copy at all.
bool already_copied(const Folder& source, const std::string& name, const Folder& target,
                    const platform::DiskTraits& disk, platform::FileFacts& from, bool& earlier) {
    platform::FileFacts to;
    if (source.file_facts(name, true, from) != 0) return false;
    earlier = target.file_facts(name, false, to) == 0;
    return earlier && from.size == to.size && (!disk.keeps_permissions || from.permissions == to.permissions) &&
           same_time(from, to, disk.time_step_ns);
}

// What the copies of one pass share of the destination's room: the room
// itself and whether the disk was found full, so that no more is tried.
struct PassRoom {
    explicit PassRoom(std::function<std::optional<Room::Space>()> measure) : room(std::move(measure)) {}
    Room room;
    std::atomic<bool> full{false};
};

// The files of one folder handed to the pool, and what became of each.
struct FolderCopy final : platform::TemporaryNames {
    FolderCopy(Folder source, Folder target, std::string relative, std::string target_path,
               std::vector<FolderEntry> files, bool unseen, bool resumed, platform::DiskTraits disk, Journal* journal,
               Progress* progress, std::atomic<bool>& wrote, PassRoom& room)
        : source(std::move(source)), target(std::move(target)), relative(std::move(relative)),
          target_path(std::move(target_path)), files(std::move(files)), unseen(unseen), resumed(resumed), disk(disk),
          journal(journal), progress(progress), wrote(wrote), room(room) {}

    // A temporary beside its target is written down before it has its name.
    int about_to_name(const std::string& name, const std::string& identity) override {
        if (!journal) return 0;
        const int error = journal->record(platform::join_path(target_path, name), identity);
        if (!error) test_point("named");
        return error;
    }
    void not_named(const std::string& name) override {
        if (journal) journal->withdraw(platform::join_path(target_path, name));
    }

    // The bytes of one file's copy, added to the progress as they are
    // copied; a stop asked meanwhile drops the copy.
    struct Counted final : platform::CopyChunks {
        explicit Counted(Progress* progress) : progress(progress) {}
        bool copied(std::int64_t bytes) override {
            if (!progress) return true;
            reported += bytes;
            progress->add_bytes(bytes);
            return !progress->stop_requested();
        }
        Progress* const progress;
        std::int64_t reported = 0;
    };

    // Copies the file `i`, as copy() does, and adds its bytes to the progress;
    // `again` for a file that waited for room, counted once already.
    int copy_counted(std::size_t i, bool again = false) {
        if (progress && progress->stop_requested()) return kNotBegun;
        bool copied = false;
        platform::FileFacts facts;  // the source's, when read to compare
        facts.size = -1;
        Counted counted(progress);
        int error = copy(i, copied, facts, counted, again);
        if (error == platform::kCopyStopped) error = kNotBegun;  // dropped for a stop: not a failure
        if (copied) wrote.store(true, std::memory_order_relaxed);
        // As each is done, so that one wide folder shows its course.
        if (progress && !again) progress->add_files(1);
        if (copied && !error && progress) {
            // Where the system copies a file in one call, its bytes come now.
            if (facts.size < 0 && source.file_facts(files[i].name, true, facts) != 0) facts.size = 0;
            if (facts.size > counted.reported) progress->add_bytes(facts.size - counted.reported);
            progress->add_copied_file();
        }
        return error;
    }

    // Copies the file `i` unless an equal copy is there. In a folder that
    // others see, a new copy replaces the earlier one only once its data are
    // on the disk: it waits beside it, or, where copies are staged, in a
    // folder of its own made once by the first file that needs it. `facts`
    // gets the source's facts when they were read to compare.
    int copy(std::size_t i, bool& copied, platform::FileFacts& facts, platform::CopyChunks& chunks, bool again) {
        const std::string& name = files[i].name;
        copied = true;
        bool earlier = false;
        if ((!unseen || resumed) && already_copied(source, name, target, disk, facts, earlier)) {
            copied = false;
            return 0;
        }
        if (room.full.load()) {
            if (facts.size < 0 && source.file_facts(name, true, facts) != 0) facts.size = 0;
            if (!room.room.may_fit(facts.size)) return kNoRoom;
        }
        if (unseen) {
            // A partial tree taken over: nobody sees it, so what a stopped run
            // left at this file's name (an older file, a folder) goes, and
            // the copy is written in its place.
            if (resumed)
                if (const int error = target.remove_tree(name); error && !platform::is_not_found(error)) return error;
            return for_room(copy_retried(name, nullptr, nullptr, chunks), again);
        }
        // A replacement holds the room of both copies until it is placed.
        std::int64_t taken = 0;
        if (earlier && !room.room.take(facts.size, taken)) return kWaitsForRoom;
        std::string wait_as;
        int error = 0;
        if (!platform::kStagesCopies) {
            error = copy_retried(name, &target, &wait_as, chunks);
        } else {
            std::call_once(staging_made, [this] { staging_error = staging.make_unplaced_in(target); });
            error = staging_error ? staging_error : copy_retried(name, &staging, nullptr, chunks);
        }
        if (!error && !wait_as.empty()) {
            const std::lock_guard lock(held_mutex);
            held.push_back({i, std::move(wait_as), taken, std::max<std::int64_t>(facts.size, 0)});
        } else if (taken > 0) {
            room.room.give_back(taken);
        }
        return for_room(error, again);
    }

    // A copy that found the disk full waits for the copies in hand to be
    // placed and is tried again; tried again with none in hand, the disk
    // is full.
    int for_room(int error, bool again) {
        if (!platform::is_disk_full(error) || room.full.load()) return error;
        if (!again || !room.room.empty_handed()) return kWaitsForRoom;
        room.full.store(true);
        return error;
    }

    int copy_retried(const std::string& name, const Folder* via, std::string* wait_as, platform::CopyChunks& chunks) {
        int error = 0;
        for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
            error = platform::copy_file(source, name, target, via, 2 * disk.time_step_ns, wait_as, this, &chunks);
            if (error != platform::kChangedWhileCopied) break;
        }
        return error;
    }

    bool holds_copies() const {
        const std::lock_guard lock(held_mutex);
        return !held.empty();
    }
    std::int64_t held_bytes() const {
        const std::lock_guard lock(held_mutex);
        std::int64_t bytes = 0;
        for (const Held& copy : held) bytes += copy.bytes;
        return bytes;
    }
    bool waits_for_room() const {
        return std::find(errors.begin(), errors.end(), kWaitsForRoom) != errors.end();
    }

    // On a disk that folds names, a new copy refused because its name was
    // taken finds the name before it whose copy took the entry: the two are
    // reported as one entry. False when no such name is found.
    bool name_taken_by_another(std::size_t i) {
        const std::string entry = target.entry_identity(files[i].name);
        if (entry.empty()) return false;
        for (std::size_t j = 0; j < files.size(); ++j) {
            if (j == i || files[j].kind == EntryKind::Special || errors[j] != 0) continue;
            if (target.entry_identity(files[j].name) != entry) continue;
            folded_with.emplace(i, files[j].name);
            return true;
        }
        return false;
    }

    // Whether two names with the same fold are one entry on the disk: surely
    // so when they differ in ASCII letters alone, else as the disk says.
    static bool takes_as_one(const std::string& a, const std::string& b, const Folder& on) {
        return ascii_lower(a) == ascii_lower(b) || on.takes_as_one(a, b);
    }

    // On a disk that folds names, sets aside each file whose name leads to
    // the same entry as a name before it in byte order: the first name's
    // copy is kept, the others are reported every run. Names with an entry
    // are matched by the entry the disk finds; new names, which have none
    // yet, by their letters taken as one case, asking the disk beyond ASCII.
    void set_aside_folded_names() {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i].kind != EntryKind::Special) order.push_back(i);
        std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return files[a].name < files[b].name; });
        std::map<std::string, std::size_t> by_entry, by_letters;
        const bool may_exist = !unseen || resumed;
        for (const std::size_t i : order) {
            if (errors[i] == kNameFolded) continue;  // set aside for a folder of its name
            const std::string entry = may_exist ? target.entry_identity(files[i].name) : std::string();
            const std::string letters = folded_name(files[i].name);
            std::optional<std::size_t> earlier;
            if (const auto it = by_entry.find(entry); !entry.empty() && it != by_entry.end()) earlier = it->second;
            if (const auto it = by_letters.find(letters); !earlier && it != by_letters.end() &&
                takes_as_one(files[it->second].name, files[i].name, target))
                earlier = it->second;
            if (earlier) {
                errors[i] = kNameFolded;
                folded_with.emplace(i, files[*earlier].name);
                continue;
            }
            if (!entry.empty()) by_entry.emplace(entry, i);
            by_letters.emplace(letters, i);
        }
    }

    Folder source;
    Folder target;
    std::string relative;
    std::string target_path;  // relative to the destination root
    std::vector<FolderEntry> files;
    const bool unseen;   // the target lies in a new folder not yet placed
    const bool resumed;  // ... in a folder of a partial tree taken over, with files in it
    const platform::DiskTraits disk;
    Journal* const journal;  // none: nothing is written down
    Progress* const progress;
    std::atomic<bool>& wrote;  // the pass's: something was written to the destination
    PassRoom& room;
    std::vector<int> errors;         // one per file: 0 or why it was not copied
    std::map<std::size_t, std::string> folded_with;  // kNameFolded: the name whose copy is kept
    // The files whose copies wait beside them for the flush, by index, with
    // the temporary names they wait under and the room they took: few of a
    // folder's files, so not one per file.
    struct Held {
        std::size_t index;
        std::string temporary;
        std::int64_t taken;
        std::int64_t bytes;  // of the new copy, where known
    };
    std::vector<Held> held;
    mutable std::mutex held_mutex;
    std::vector<Failure> after;  // the walk's, met after this folder's files
    Folder staging;
    std::once_flag staging_made;
    int staging_error = 0;
    std::shared_ptr<WorkerPool::Batch> batch;
};

// Folders read ahead of the walk at once, read or being read: a cold disk
// then sees that many requests in flight instead of one.
constexpr std::size_t kMaxReadAhead = 16;

// Folders in the pool's hands at once: each holds two handles open, three
// while copies are staged.
constexpr std::size_t kMaxPending = 8;

// Copied folders whose new copies wait for one flush together before they
// take their places, each holding one handle; and the bounds of what they
// hold, so that the flush stays short and the memory small. Copies wait
// also within the room the disk has (PassRoom).
constexpr std::size_t kMaxHeldFolders = 256;
constexpr std::size_t kMaxHeldFiles = 50'000;
constexpr std::int64_t kMaxHeldBytes = std::int64_t{256} << 20;

// The threads and the folders in the pool's hands that fit in the handles
// the process may still open, so that a low limit slows the copy instead of
// failing it: each thread holds two handles while it copies a file (one
// while it reads a folder ahead), and the pass itself holds a few besides
// (the two roots, the journal, the folders the walk is in, and a margin).
struct Shares {
    int threads;
    std::size_t pending;
    std::size_t held;  // copied folders waiting for the flush, with what is left
};

Shares shares_of(int threads) {
    constexpr int kOwn = 8;
    const int per_folder = platform::kStagesCopies ? 3 : 2;
    const int spare = platform::spare_handles() - kOwn;
    int pending = (spare - 2 * threads) / per_folder;
    for (; pending < 1 && threads > 1; pending = (spare - 2 * threads) / per_folder) --threads;
    pending = std::clamp(pending, 1, static_cast<int>(kMaxPending));
    // A margin for the listings read ahead.
    const int held = spare - 2 * threads - per_folder * pending - static_cast<int>(kMaxReadAhead);
    return {threads, static_cast<std::size_t>(pending),
            static_cast<std::size_t>(std::clamp(held, 0, static_cast<int>(kMaxHeldFolders)))};
}


// What a source folder holds and what stands at its place in the
// destination, read on the pool ahead of the walk. Handles are closed once
// it is read: the walk opens the folders again when it gets there, so a read
// ahead costs no handle.
struct Listing {
    int error = 0;          // the source folder could not be read
    unsigned bits = 0;      // the source folder's permission bits, once read
    std::vector<FolderEntry> entries;
    bool probed = false;       // the destination folder was looked for
    int target_error = 0;      // why it could not be opened: not found, or worse
    unsigned target_bits = ~0u;  // its bits as they stand; ~0u: unknown

    // Reads the source folder `relative` below `source_root` and, when
    // `target` is given, looks for the destination folder at that path below
    // `target_root`. The folders stay open in `keep_source` and
    // `keep_target` when given.
    void read(const Folder& source_root, const std::string& relative, const Folder& target_root,
              const std::string* target, Folder* keep_source = nullptr, Folder* keep_target = nullptr) {
        Folder source;
        error = source.open_below(source_root, relative);
        if (!error) error = source.permissions(bits);
        if (!error) error = source.list(entries);
        if (keep_source && !error) *keep_source = std::move(source);
        source.close();
        if (!target) return;
        probed = true;
        Folder folder;
        target_error = folder.open_below(target_root, *target);
        if (!target_error && folder.permissions(target_bits) != 0) target_bits = ~0u;
        if (keep_target && !target_error) *keep_target = std::move(folder);
    }
};

// A listing handed to the pool, and the batch that reads it.
struct ReadAhead {
    std::shared_ptr<Listing> listing;
    std::shared_ptr<WorkerPool::Batch> batch;
};

// A folder's permission bits that keep its owner from filling it: they are
// set only once it is whole.
bool locks_out_owner(unsigned bits) { return (bits & 0700u) != 0700u; }

// The bits a destination folder is given while it is filled.
unsigned bits_while_filled(unsigned bits) { return locks_out_owner(bits) ? bits | 0700u : bits; }

// What the walk knows of one destination folder.
struct Level {
    enum State { Exists, Missing, Blocked };
    State state = Missing;
    int error = 0;        // Blocked: why nothing can be copied into it
    bool made = false;    // made by this pass: nothing below it exists yet
    bool unseen = false;  // in a new folder not yet placed: nobody sees it
    bool resumed = false; // in a partial tree taken over: files may be there
    std::string name;     // as the source has it
    std::string on_disk;  // as it stands now: a temporary name until placed
    std::string relative; // the source folder, relative to the source root
    unsigned bits = 0777; // the source folder's permission bits
    bool bits_known = false;  // read in this pass: only then are they given
    Folder unplaced;      // the top of a new tree, while it fills
    std::string journalled;  // its path in the journal, if written down
    std::size_t deferred_from = 0;  // deferred bits from here on lie below it
    std::vector<std::string> subfolders;  // of the source folder, to be entered in turn
    std::vector<ReadAhead> read_ahead;    // one per subfolder: empty until read ahead
    std::size_t next_read = 0;  // the first subfolder not read ahead

    void block(int why) {
        state = Blocked;
        error = why;
    }
};

// One copy pass: the source tree is walked folder by folder, each listed
// whole, its files copied, then its subfolders entered. Only the two roots
// and the folders in use are held open, so the handles stay few whatever the
// depth of the tree. A folder that does not exist yet is filled, with all
// below it, under a temporary name, and put in place when its whole subtree
// is copied: a run cut short leaves no partial folder under a final name.
class Pass {
public:
    Pass(const std::string& src, const std::string& dst, int& file_count, const FailureSink& report, Shares shares,
         Progress* progress, bool sweep, const PassBooks* books, PassOutcome& outcome)
        : src_(src),
          root_path_(platform::folder_part(dst)),
          leaf_(dst.substr(root_path_.size())),
          file_count_(file_count),
          report_(report),
          progress_(progress),
          sweep_(sweep),
          books_(books ? *books : PassBooks{}),
          own_books_(books == nullptr),
          outcome_(outcome),
          max_pending_(shares.pending),
          max_held_(shares.held),
          room_([this]() -> std::optional<Room::Space> {
              Room::Space space;
              if (!target_root_.is_open() || target_root_.free_space(space.free, &space.unit) != 0) return std::nullopt;
              return space;
          }),
          pool_(shares.threads) {}

    // False when the pass was stopped.
    bool run() {
        if (const int error = source_root_.open(src_)) {
            fail("", error);
            return !stopped();
        }
        open_root();
        visit("", leaf_, {});
        report_done(0);
        apply_deferred_bits(0);
        if (left_for_room_ > 0 && report_) {
            const std::string root = platform::without_trailing_separator(root_path_.empty() ? "." : root_path_);
            report_({"", 0,
                     left_for_room_ == 1
                         ? messages::text(messages::Text::DestinationFullOne, {root})
                         : messages::text(messages::Text::DestinationFull, {root, std::to_string(left_for_room_)}),
                     std::max(0, left_for_room_ - kFullListed)});
        }
        // Copies that could not be removed stay listed for the next run.
        if (books_.journal && !outcome_.temporaries_left) books_.journal->clear();
        // A stop that came once all was copied and placed cut nothing: the
        // pass is written out and logged like any other.
        if (cut_) return false;
        // The pass is on the disk before it is logged; one that found every
        // copy equal wrote nothing to write out.
        if (root_.state == Level::Exists && wrote_.load()) {
            if (const int error = flush(); error && report_) report_({root_path_ + leaf_, error, {}});
        }
        return true;
    }

private:
    void open_root() {
        const int error = target_root_.open(root_path_.empty() ? "." : root_path_);
        if (platform::is_not_found(error)) {
            root_.state = Level::Missing;
        } else if (error) {
            root_.block(error);
        } else {
            root_.state = Level::Exists;
            // A pass run by itself keeps its own journal, and clears what one
            // cut short left in its folder.
            if (own_books_) {
                own_journal_ = std::make_unique<Journal>(target_root_);
                books_.journal = own_journal_.get();
            }
            if (sweep_) sweep_leftovers(target_root_, {leaf_});
            disk_ = target_root_.measure_disk();
        }
    }

    // Enters the source folder `relative`, read ahead into `ahead` or, when
    // that is empty, read here.
    void visit(const std::string& relative, const std::string& name, ReadAhead ahead) {
        if (progress_) progress_->enter_folder(relative);
        Level entered;
        entered.name = entered.on_disk = name;
        entered.relative = relative;
        levels_.push_back(std::move(entered));
        Folder source;
        Folder target;
        std::shared_ptr<Listing> listing = std::move(ahead.listing);
        if (listing) {
            pool_.wait(*ahead.batch, false);
            --read_ahead_held_;
        } else {
            listing = std::make_shared<Listing>();
            const std::string path = target_path(depth());
            listing->read(source_root_, relative, target_root_, looks_for_target(depth()) ? &path : nullptr,
                          &source, &target);
        }

        // The files stay where the listing put them: a folder may hold very many.
        std::vector<std::string> subfolders;
        for (FolderEntry& entry : listing->entries)
            if (entry.kind == EntryKind::Folder && !entry.name.starts_with('.'))
                subfolders.push_back(std::move(entry.name));
        std::vector<FolderEntry> files = std::move(listing->entries);
        std::erase_if(files, [](const FolderEntry& entry) { return entry.kind == EntryKind::Folder; });
        // Read ahead, the folder is opened again only to copy its files.
        int error = listing->error;
        if (!error && !files.empty() && !source.is_open()) {
            // The folder read now may not be the one read ahead: its files
            // are read from this one, so its bits are too.
            error = source.open_below(source_root_, relative);
            if (!error) error = source.permissions(listing->bits);
        }
        if (error) {
            fail(relative, error);
            files.clear();
            subfolders.clear();
        }
        levels_.back().bits = listing->bits;
        levels_.back().bits_known = !listing->error;
        probe(target, *listing, !files.empty());
        if (disk_.folds_names) set_aside_folded_folders(relative, files, subfolders);
        // Only a folder read whole tells what its copy may hold.
        if (!error && levels_.back().resumed && levels_.back().state == Level::Exists) prune(files, subfolders);
        listing.reset();

        const std::size_t here = depth();
        levels_[here].subfolders = std::move(subfolders);
        levels_[here].read_ahead.resize(levels_[here].subfolders.size());
        read_ahead();
        if (!files.empty() && !stopped()) copy_files(std::move(source), std::move(files), relative, std::move(target));
        else if (!files.empty()) cut_ = true;
        source.close();
        target.close();
        for (std::size_t i = 0; i < levels_[here].subfolders.size(); ++i) {
            if (stopped()) {
                cut_ = true;
                break;
            }
            Level& level = levels_[here];
            level.next_read = std::max(level.next_read, i + 1);  // from here on read by the walk
            const std::string sub = level.subfolders[i];
            visit(joined(relative, sub), sub, std::move(level.read_ahead[i]));
        }
        // Read ahead and never entered: the pass was stopped.
        for (const ReadAhead& left : levels_.back().read_ahead)
            if (left.listing) --read_ahead_held_;
        if (levels_.back().unplaced.is_unplaced()) place();
        levels_.pop_back();
    }

    // Whether the destination folder of `depth` may exist: its parent does,
    // and was not made by this pass. Only the parent needs to be entered.
    bool looks_for_target(std::size_t depth) const {
        const Level& parent = depth > 0 ? levels_[depth - 1] : root_;
        return parent.state == Level::Exists && !parent.made;
    }

    // Hands the subfolders to be entered next to the pool to read, those of
    // the deepest folder first (they are entered first), while fewer than
    // kMaxReadAhead are out.
    void read_ahead() {
        for (std::size_t d = levels_.size(); d-- > 0 && read_ahead_held_ < kMaxReadAhead;) {
            Level& level = levels_[d];
            const bool look = looks_for_target(d + 1);
            while (level.next_read < level.subfolders.size() && read_ahead_held_ < kMaxReadAhead) {
                const std::size_t i = level.next_read++;
                const std::string& sub = level.subfolders[i];
                auto listing = std::make_shared<Listing>();
                auto task = [this, listing, relative = joined(level.relative, sub),
                             target = look ? platform::join_path(target_path(d), sub) : std::string(),
                             look](std::size_t) {
                    listing->read(source_root_, relative, target_root_, look ? &target : nullptr);
                };
                level.read_ahead[i].batch = pool_.submit(1, std::move(task));
                level.read_ahead[i].listing = std::move(listing);
                ++read_ahead_held_;
            }
        }
    }

    std::size_t depth() const { return levels_.size() - 1; }

    bool stopped() const { return progress_ && progress_->stop_requested(); }

    // Writes the copies out to the disk, saying so while it lasts: no stop
    // cuts this wait short.
    int flush() {
        if (progress_) progress_->set_writing_out(true);
        test_point("writing out");
        const int error = target_root_.flush();
        if (progress_) progress_->set_writing_out(false);
        return error;
    }

    // The state of the folder being entered, from what `listing` found; opens
    // it when it exists and is to be written in, gives it its source's bits
    // and clears what an interrupted run left in it.
    void probe(Folder& target, const Listing& listing, bool has_files) {
        Level& level = levels_.back();
        const Level& parent = levels_.size() > 1 ? levels_[levels_.size() - 2] : root_;
        if (parent.state == Level::Blocked) return level.block(parent.error);
        if (parent.state == Level::Missing || parent.made) return;  // Missing
        int error = listing.probed ? listing.target_error : 0;
        unsigned now = listing.target_bits;
        const bool needed = has_files || (level.bits_known && now != bits_while_filled(level.bits));
        if (!error && needed && !target.is_open()) error = target.open_below(target_root_, target_path(depth()));
        if (platform::is_not_found(error) && depth() == 0 && !books_.adopt.empty() && adopt(target) == 0) error = 0;
        if (parent.resumed && platform::is_not_a_folder(error)) {
            // In a partial tree nobody sees, what stands where a folder goes
            // (a file, a link) is the program's to replace.
            Folder above;
            if (ensure(static_cast<int>(depth()) - 1, above) == 0 && above.remove_tree(level.name) == 0)
                error = platform::kNotFound;
        }
        if (platform::is_not_found(error)) return;
        if (error) return level.block(error);
        level.state = Level::Exists;
        level.unseen = parent.unseen || level.resumed;
        level.resumed = level.resumed || parent.resumed;
        if (!listing.probed && target.permissions(now) != 0) now = ~0u;
        // The top of a partial tree stays private until it is placed.
        if (level.bits_known && !level.unplaced.is_unplaced()) give_bits(depth(), target, now);
    }

    // A folder of a partial tree taken over holds what its source held when
    // the stopped run read it: what the source no longer has goes, so that
    // the new folder is put in place as the source is now.
    void prune(const std::vector<FolderEntry>& files, const std::vector<std::string>& subfolders) {
        Folder folder;
        std::vector<FolderEntry> there;
        if (ensure(static_cast<int>(depth()), folder) != 0 || folder.list(there) != 0) return;
        std::unordered_set<std::string> kept(subfolders.begin(), subfolders.end());
        for (const FolderEntry& file : files)
            if (file.kind == EntryKind::File) kept.insert(file.name);
        for (const FolderEntry& entry : there)
            if (!kept.contains(entry.name)) folder.remove_tree(entry.name);
    }

    // Takes over the partial tree a stopped run left as the new pass folder
    // (under the pass's own temporary name, where it has one): its files that
    // equal their sources stay, the rest are copied, and it is put in place
    // whole at the end like any new folder.
    int adopt(Folder& target) {
        Level& level = levels_.back();
        std::string name = books_.adopt;
        // Only a folder is taken over; whatever else stands there stays.
        if (const int error = level.unplaced.open_unplaced(target_root_, name)) return error;
        level.unplaced.close();
        if (!books_.new_name.empty() && target_root_.rename_entry(name, books_.new_name) == 0) {
            name = books_.new_name;
            outcome_.adopted = true;
        }
        if (const int error = level.unplaced.open_unplaced(target_root_, name)) {
            // Left where it is; the next run looks for it again.
            if (outcome_.adopted) outcome_.temporaries_left = true;
            return error;
        }
        outcome_.adopted = true;
        level.on_disk = name;
        level.resumed = true;
        level.deferred_from = deferred_bits_.size();
        return target.open_below(level.unplaced, "");
    }

    // Gives the destination folder of `depth`, whose bits are `now` (~0u:
    // unknown), its source folder's permission bits; bits that would keep
    // the copy out wait until it is whole. Failures are ignored: a disk may
    // keep no bits, and a folder made by someone else may not take them; the
    // copies below still go on.
    void give_bits(std::size_t depth, const Folder& target, unsigned now) {
        const Level& level = levels_[depth];
        const unsigned wanted = bits_while_filled(level.bits);
        if (now != wanted) {
            target.set_permissions(wanted);
            wrote_ = true;
        }
        if (wanted != level.bits) deferred_bits_.emplace_back(target_path(depth), level.bits);
    }

    // Sets the bits kept back since `from`, deepest first, so that no folder
    // is closed to its owner before the folders below it are done.
    void apply_deferred_bits(std::size_t from) {
        for (std::size_t i = deferred_bits_.size(); i-- > from;) {
            Folder folder;
            if (folder.open_below(target_root_, deferred_bits_[i].first) == 0)
                folder.set_permissions(deferred_bits_[i].second);
        }
        deferred_bits_.resize(from);
    }

    // On a disk that folds names, a subfolder whose name is an earlier name
    // of its folder (a file's or a folder's, in byte order) in another case
    // is not entered: it is reported, once each run, and the earlier one
    // keeps the destination's entry. A file whose name is a folder's before
    // it is set aside the same way, when its folder's files are copied.
    void set_aside_folded_folders(const std::string& relative, const std::vector<FolderEntry>& files,
                                  std::vector<std::string>& subfolders) {
        std::vector<std::pair<std::string, bool>> names;  // and whether a folder
        for (const FolderEntry& file : files)
            if (file.kind != EntryKind::Special) names.emplace_back(file.name, false);
        for (const std::string& sub : subfolders) names.emplace_back(sub, true);
        folded_files_.clear();
        if (subfolders.empty()) return;
        std::sort(names.begin(), names.end());
        std::map<std::string, std::pair<std::string, bool>> first;  // by letters in one case
        std::unordered_set<std::string> left_out;
        for (const auto& [name, folder] : names) {
            const auto [earlier, fresh] = first.try_emplace(folded_name(name), name, folder);
            if (fresh || (!folder && !earlier->second.second)) continue;  // two files: the copy sees to them
            if (!FolderCopy::takes_as_one(earlier->second.first, name, target_root_)) continue;
            const std::string reason = messages::text(messages::Text::CannotHoldBoth, {name, earlier->second.first});
            if (folder) {
                left_out.insert(name);
                fail(joined(relative, name), 0, reason);
            } else {
                folded_files_.emplace(name, earlier->second.first);
            }
        }
        std::erase_if(subfolders, [&](const std::string& sub) { return left_out.contains(sub); });
    }

    // Hands the files of a folder to the pool; the walk goes on at once.
    void copy_files(Folder source, std::vector<FolderEntry> files, const std::string& relative, Folder target) {
        Level& level = levels_.back();
        if (level.state == Level::Missing) {
            if (const int error = ensure(depth(), target)) level.block(error);
        }
        const auto job = std::make_shared<FolderCopy>(std::move(source), std::move(target), relative,
                                                      target_path(depth()), std::move(files), level.unseen,
                                                      level.resumed, disk_, books_.journal, progress_, wrote_, room_);
        job->errors.assign(job->files.size(), level.state == Level::Blocked ? level.error : 0);
        if (level.state != Level::Blocked && disk_.folds_names) {
            for (std::size_t i = 0; i < job->files.size(); ++i) {
                if (const auto folder = folded_files_.find(job->files[i].name); folder != folded_files_.end()) {
                    job->errors[i] = kNameFolded;
                    job->folded_with.emplace(i, folder->second);
                }
            }
            folded_files_.clear();
            job->set_aside_folded_names();
        }
        if (level.state != Level::Blocked) {
            // Each task touches only its own file and its own result, and the
            // staging folder once. The job outlives its tasks: it is reported,
            // and dropped, only once they are done, and the pool finishes its
            // tasks before it goes.
            FolderCopy* const copy = job.get();
            job->batch = pool_.submit(copy->files.size(), [copy](std::size_t i) {
                const FolderEntry& file = copy->files[i];
                if (file.kind != EntryKind::Special && copy->errors[i] != kNameFolded)
                    copy->errors[i] = copy->copy_counted(i);
            });
        }
        pending_.push_back(job);
        report_done(max_pending_);
    }

    // Reports the folders handed to the pool, in the order of the walk, until
    // no more than `keep` are left; waits for them as needed.
    void report_done(std::size_t keep) {
        while (!pending_.empty()) {
            FolderCopy& job = *pending_.front();
            if (job.batch && !pool_.is_done(*job.batch)) {
                if (pending_.size() <= keep) break;
                pool_.wait(*job.batch);
            }
            // A folder whose copies wait for the flush, or that comes after
            // one, waits with them; reported in the walk's order once they
            // are placed.
            if ((job.holds_copies() || !held_.empty()) && may_hold(job)) {
                job.source.close();
                held_files_ += job.files.size();
                held_bytes_ += job.held_bytes();
                held_.push_back(std::move(pending_.front()));
                pending_.pop_front();
                continue;
            }
            place_and_report_held();
            if (job.holds_copies()) place_held_copies();
            copy_waiting(job);
            report(job);
            pending_.pop_front();
        }
        if (keep == 0) place_and_report_held();
    }

    // Whether `job` may wait for the flush with the folders held.
    bool may_hold(const FolderCopy& job) const {
        return held_.size() < max_held_ && held_files_ + job.files.size() <= kMaxHeldFiles &&
               held_bytes_ < kMaxHeldBytes && !job.waits_for_room() && !stopped();
    }

    // Flushes once and places the copies of the folders held, then reports them.
    void place_and_report_held() {
        if (held_.empty()) return;
        place_held_copies();
        for (const auto& job : held_) report(*job);
        held_.clear();
        held_files_ = 0;
        held_bytes_ = 0;
    }

    // Counts the files of a copied folder whose copies are placed, and
    // reports those that could not be copied.
    void report(FolderCopy& job) {
        for (std::size_t i = 0; i < job.files.size(); ++i) {
            ++file_count_;
            // Special files are never opened and are not a failure, nor
            // is a file not begun because the pass was stopped.
            if (disk_.folds_names && platform::is_already_there(job.errors[i]) &&
                job.name_taken_by_another(i))
                job.errors[i] = kNameFolded;
            if (job.errors[i] == kNotBegun) {
                cut_ = true;
            } else if (job.errors[i] == kNameFolded) {
                fail_now(joined(job.relative, job.files[i].name), 0,
                     messages::text(messages::Text::CannotHoldBoth, {job.files[i].name, job.folded_with[i]}));
            } else if (job.errors[i] == kNoRoom || platform::is_disk_full(job.errors[i]) ||
                       job.errors[i] == kWaitsForRoom) {
                // Only the first few get a line: one says how many in all.
                if (++left_for_room_ <= kFullListed)
                    fail_now(joined(job.relative, job.files[i].name),
                         job.errors[i] == kNoRoom || job.errors[i] == kWaitsForRoom ? kDiskFull : job.errors[i]);
            } else if (job.files[i].kind != EntryKind::Special && job.errors[i] != 0) {
                fail_now(joined(job.relative, job.files[i].name), job.errors[i]);
            }
        }
        if (job.staging.is_unplaced()) discard(job.staging, job.target);
        if (report_)
            for (const Failure& failure : job.after) report_(failure);
    }

    // Flushes the disk once, then puts the copies that the folders held and
    // the finished folders at the head of the queue hold in place of the
    // earlier ones, on the pool. Copies whose data could not be flushed are dropped and reported.
    void place_held_copies() {
        std::vector<std::pair<FolderCopy*, const FolderCopy::Held*>> waiting;
        std::vector<FolderCopy*> done;
        for (const auto& job : held_) {
            done.push_back(job.get());
            for (const auto& copy : job->held) waiting.emplace_back(job.get(), &copy);
        }
        for (const auto& job : pending_) {
            if (job->batch && !pool_.is_done(*job->batch)) break;
            done.push_back(job.get());
            for (const auto& copy : job->held) waiting.emplace_back(job.get(), &copy);
        }
        if (waiting.empty()) return;
        // A stopped pass drops what waits: its earlier copies stay as they were.
        const bool stop = stopped();
        const int flushed = stop ? 0 : flush();
        std::atomic<bool> left{false};  // a copy that could not be removed
        const auto batch = pool_.submit(waiting.size(), [&waiting, flushed, stop, &left](std::size_t k) {
            FolderCopy& job = *waiting[k].first;
            const FolderCopy::Held& copy = *waiting[k].second;
            if (flushed || stop) {
                if (const int error = job.target.remove_file(copy.temporary); error && !platform::is_not_found(error))
                    left = true;
                job.errors[copy.index] = stop ? kNotBegun : flushed;
            } else {
                job.errors[copy.index] = platform::place_held(job.target, copy.temporary, job.files[copy.index].name);
            }
            job.room.room.give_back(copy.taken);
        });
        pool_.wait(*batch);
        if (left.load()) outcome_.temporaries_left = true;
        if (progress_) {
            const auto dropped = std::count_if(waiting.begin(), waiting.end(), [](const auto& copy) {
                return copy.first->errors[copy.second->index] != 0;
            });
            progress_->drop_copied_files(dropped);
        }
        for (FolderCopy* job : done) job->held.clear();
    }

    // Copies again the files of `job`, at the head of the queue, that waited
    // for room: once every copy in hand is placed, round after round, until
    // none waits. Each round copies one file at least or finds the disk full.
    void copy_waiting(FolderCopy& job) {
        const auto waits = [&job] {
            std::vector<std::size_t> found;
            for (std::size_t i = 0; i < job.files.size(); ++i)
                if (job.errors[i] == kWaitsForRoom) found.push_back(i);
            return found;
        };
        for (std::vector<std::size_t> waiting = waits(); !waiting.empty(); waiting = waits()) {
            for (const auto& other : pending_)
                if (other->batch) pool_.wait(*other->batch);
            place_held_copies();
            FolderCopy* const copy = &job;
            pool_.wait(*pool_.submit(waiting.size(), [copy, &waiting](std::size_t k) {
                copy->errors[waiting[k]] = copy->copy_counted(waiting[k], true);
            }));
            if (job.holds_copies()) place_held_copies();
        }
    }

    // Puts the new tree of the current level in place, once all below it is
    // copied and on the disk. When its name is taken meanwhile, every file in it is reported
    // and it is removed.
    void place() {
        report_done(0);
        Level& level = levels_.back();
        Folder parent;
        int error = ensure(static_cast<int>(depth()) - 1, parent);
        if (!error && stopped()) {
            cut_ = true;
            // Not whole: never put in place. A new pass folder stays, open to
            // its owner, for the next new folder to start from.
            deferred_bits_.resize(level.deferred_from);
            if (depth() == 0 && books_.keep_partial) {
                level.unplaced.close();
                outcome_.partial_left = true;
            } else {
                discard(level.unplaced, parent);
            }
            return;
        }
        apply_deferred_bits(level.deferred_from);
        test_point("placing");
        if (!error) error = flush();
        if (!error) error = level.unplaced.place_as(parent, level.name);
        if (!error && !level.journalled.empty()) books_.journal->withdraw(level.journalled);
        if (error) {
            report_tree(level.unplaced, level.relative, error);
            discard(level.unplaced, parent);
        } else if (level.bits_known) {
            level.unplaced.set_permissions(level.bits);  // failures ignored, as give_bits does
        }
        level.unplaced.close();
    }

    // Removes a temporary folder of the pass; one that stays is noted for
    // the next run to remove.
    void discard(Folder& folder, const Folder& parent) {
        if (folder.discard(parent) != 0) outcome_.temporaries_left = true;
    }

    void report_tree(const Folder& folder, const std::string& relative, int error) {
        std::vector<FolderEntry> entries;
        folder.list(entries);
        for (const FolderEntry& entry : entries) {
            if (entry.kind != EntryKind::Folder) {
                fail(joined(relative, entry.name), error);
            } else {
                Folder inner;
                if (inner.open_below(folder, entry.name) == 0) report_tree(inner, joined(relative, entry.name), error);
            }
        }
    }

    // Makes the destination folder of `depth` (-1: the root) exist, with the
    // missing ones above it, and opens it into `out`. The topmost folder it
    // makes is unplaced; those below it are made in it under their names.
    int ensure(int depth, Folder& out) {
        if (depth < 0) {
            if (root_.state == Level::Missing) {
                force_directories(root_path_);  // raises for an unusable relative root
                open_root();
                if (root_.state == Level::Missing) root_.block(platform::kNotFound);
            }
            return root_.state == Level::Blocked ? root_.error : out.open_below(target_root_, "");
        }
        Level& level = levels_[static_cast<std::size_t>(depth)];
        if (level.state == Level::Blocked) return level.error;
        if (level.state == Level::Exists) return out.open_below(target_root_, target_path(depth));
        Folder parent;
        int error = ensure(depth - 1, parent);
        const bool in_new_tree = depth > 0 && levels_[static_cast<std::size_t>(depth) - 1].unseen;
        if (!error && in_new_tree) {
            error = out.make_in(parent, level.name);
        } else if (!error && !(error = depth == 0 && !books_.new_name.empty()
                                           ? level.unplaced.make_unplaced_in(parent, books_.new_name)
                                           : level.unplaced.make_unplaced_in(parent))) {
            level.on_disk = level.unplaced.unplaced_name();
            level.deferred_from = deferred_bits_.size();
            // Written down by what tells it from any folder put at its name
            // later, so that the next run removes it where the sweep may not
            // (a folder that others may change).
            if (const std::string identity = level.unplaced.identity(); books_.journal && !identity.empty()) {
                level.journalled = target_path(static_cast<std::size_t>(depth));
                books_.journal->record(level.journalled, identity);
            }
            error = out.open_below(level.unplaced, "");
        }
        if (error) {
            level.block(error);
            return error;
        }
        level.state = Level::Exists;
        level.made = level.unseen = true;
        // The top of a new tree stays private (nobody else can move anything
        // into it or out of it) until it is placed; then it gets its bits.
        if (!level.unplaced.is_unplaced()) give_bits(static_cast<std::size_t>(depth), out, ~0u);
        return 0;
    }

    // The destination folder of `depth`, relative to the root, as it stands now.
    std::string target_path(std::size_t depth) const {
        std::string path = levels_[0].on_disk;
        for (std::size_t i = 1; i <= depth; ++i) path = platform::join_path(path, levels_[i].on_disk);
        return path;
    }

    // A failure the walk meets comes after those of the folders before it,
    // which may wait, unreported, for their copies to be placed.
    void fail(const std::string& relative, int error, const std::string& reason = {}) {
        Failure failure{relative.empty() ? src_ : platform::join_path(src_, relative), error, reason};
        if (!pending_.empty())
            pending_.back()->after.push_back(std::move(failure));
        else if (!held_.empty())
            held_.back()->after.push_back(std::move(failure));
        else if (report_)
            report_(failure);
    }
    void fail_now(const std::string& relative, int error, const std::string& reason = {}) {
        if (report_) report_({relative.empty() ? src_ : platform::join_path(src_, relative), error, reason});
    }

    const std::string& src_;
    const std::string root_path_;  // the folder part of dst, as typed
    const std::string leaf_;
    int& file_count_;
    const FailureSink& report_;
    Progress* const progress_;
    // Files of the folder being entered set aside for a folder of their
    // name, with that folder's name.
    std::map<std::string, std::string> folded_files_;
    const bool sweep_;  // look for leftovers of a run cut short
    bool cut_ = false;  // a stop kept something from being copied or placed
    int left_for_room_ = 0;  // files not copied for a full destination
    PassBooks books_;
    const bool own_books_;  // run by itself: the pass keeps its own journal
    std::unique_ptr<Journal> own_journal_;
    PassOutcome& outcome_;
    std::atomic<bool> wrote_{false};  // set by the pool's threads too
    platform::DiskTraits disk_;  // of the destination root's disk
    Folder source_root_;
    Folder target_root_;
    std::deque<std::shared_ptr<FolderCopy>> pending_;  // handed to the pool, not yet reported
    // Copied, before pending_ in the walk's order, and not yet reported: their
    // new copies wait for one flush together.
    std::vector<std::shared_ptr<FolderCopy>> held_;
    std::size_t held_files_ = 0;
    std::int64_t held_bytes_ = 0;
    std::size_t read_ahead_held_ = 0;  // listings read ahead and not yet entered
    const std::size_t max_pending_;  // folders in the pool's hands at once
    const std::size_t max_held_;     // folders in held_ at once
    PassRoom room_;
    WorkerPool pool_;  // finishes its tasks before pending_ and the roots go
    Level root_;
    std::vector<Level> levels_;  // destination folders from the pass folder down
    std::vector<std::pair<std::string, unsigned>> deferred_bits_;  // folders' bits set once they are whole
};

}  // namespace

std::string failure_text(const Failure& failure) {
    if (failure.source.empty()) return failure.reason;
    return messages::text(messages::Text::CannotCopy, {failure.source, failure.reason.empty()
                                                                           ? messages::error_text(failure.os_error)
                                                                           : failure.reason});
}

bool force_directories(std::string path) {
    if (path.empty()) throw settings::CreateDirectoryError();
    path = platform::without_trailing_separator(std::move(path));
    const std::string parent = platform::folder_part(path);
    if (path.size() < 3 || platform::directory_exists(path) || parent == path) return true;
    return force_directories(parent) && platform::create_directory(path) == 0;
}

bool copy_sub(const std::string& src, const std::string& dst, int& file_count, const FailureSink& report,
              int threads, Progress* progress, bool sweep, const PassBooks* books, PassOutcome* outcome) {
    PassOutcome ignored;
    return Pass(src, dst, file_count, report, shares_of(threads), progress, sweep, books, outcome ? *outcome : ignored)
        .run();
}

}  // namespace backup
