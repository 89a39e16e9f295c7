#include "backup/tree_copy.h"

#include <deque>
#include <memory>
#include <vector>

#include "backup/worker_pool.h"
#include "platform/filesystem.h"
#include "platform/folder.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "settings/errors.h"

namespace backup {
namespace {

using platform::EntryKind;
using platform::Folder;
using platform::FolderEntry;

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : platform::join_path(folder, name);
}

// An earlier copy with the source's size, modification time and permission
// bits is taken for the copy and left as it is: a file changed without any
// of them changing is not refreshed. The target is looked at itself, never
// through a link, so a planted link is always replaced.
bool already_copied(const Folder& source, const std::string& name, const Folder& target) {
    platform::FileFacts from, to;
    return source.file_facts(name, true, from) == 0 && target.file_facts(name, false, to) == 0 && from == to;
}

int copy_unless_copied(const Folder& source, const std::string& name, const Folder& target) {
    if (!target.is_unplaced() && already_copied(source, name, target)) return 0;
    return platform::copy_file(source, name, target);
}

// The files of one folder handed to the pool, and what became of each.
struct FolderCopy {
    FolderCopy(Folder source, Folder target, std::string relative, std::vector<FolderEntry> files)
        : source(std::move(source)), target(std::move(target)), relative(std::move(relative)),
          files(std::move(files)) {}

    Folder source;
    Folder target;
    std::string relative;
    std::vector<FolderEntry> files;
    std::vector<int> errors;  // one per file: 0 or why it was not copied
    std::shared_ptr<WorkerPool::Batch> batch;
};

// Folders in the pool's hands at once: each holds two handles open.
constexpr std::size_t kMaxPending = 8;

// What the walk knows of one destination folder.
struct Level {
    enum State { Exists, Missing, Blocked };
    State state = Missing;
    int error = 0;      // Blocked: why nothing can be copied into it
    bool made = false;  // made by this pass: nothing below it exists yet
};

// One copy pass: the source tree is walked folder by folder, each listed
// whole, its files copied, then its subfolders entered. Only the two roots
// and the folders in use are held open, so the handles stay few whatever the
// depth of the tree.
class Pass {
public:
    Pass(const std::string& src, const std::string& dst, int& file_count, const FailureSink& report, int threads)
        : src_(src),
          root_path_(platform::folder_part(dst)),
          leaf_(dst.substr(root_path_.size())),
          file_count_(file_count),
          report_(report),
          pool_(threads) {}

    void run() {
        if (const int error = source_root_.open(src_)) return fail("", error);
        open_root();
        visit("", leaf_);
        report_done(0);
    }

private:
    void open_root() {
        const int error = target_root_.open(root_path_.empty() ? "." : root_path_);
        if (platform::is_not_found(error)) {
            root_ = {Level::Missing};
        } else if (error) {
            root_ = {Level::Blocked, error};
        } else {
            root_ = {Level::Exists};
            target_root_.remove_stale_temporaries();
        }
    }

    void visit(const std::string& relative, const std::string& name) {
        names_.push_back(name);
        Folder target;
        levels_.push_back(probe(target));

        Folder source;
        std::vector<FolderEntry> entries;
        int error = source.open_below(source_root_, relative);
        if (!error) error = source.list(entries);
        if (error) fail(relative, error);

        std::vector<FolderEntry> files;
        std::vector<std::string> subfolders;
        for (FolderEntry& entry : entries) {
            if (entry.kind != EntryKind::Folder)
                files.push_back(std::move(entry));
            else if (!entry.name.starts_with('.'))
                subfolders.push_back(std::move(entry.name));
        }
        entries = {};
        if (!files.empty()) copy_files(std::move(source), std::move(files), relative, std::move(target));
        source.close();
        target.close();
        for (const std::string& sub : subfolders) visit(joined(relative, sub), sub);
        names_.pop_back();
        levels_.pop_back();
    }

    // The state of the folder being entered; opens it, and clears what an
    // interrupted run left in it, when it exists.
    Level probe(Folder& target) {
        const Level& parent = levels_.empty() ? root_ : levels_.back();
        if (parent.state == Level::Blocked) return {Level::Blocked, parent.error};
        if (parent.state == Level::Missing || parent.made) return {Level::Missing};
        const int error = target.open_below(target_root_, target_path(names_.size() - 1));
        if (platform::is_not_found(error)) return {Level::Missing};
        if (error) return {Level::Blocked, error};
        target.remove_stale_temporaries();
        return {Level::Exists};
    }

    // Hands the files of a folder to the pool. Into an existing folder the
    // walk goes on at once; a new folder is put in place before the walk goes
    // on below it.
    void copy_files(Folder source, std::vector<FolderEntry> files, const std::string& relative, Folder target) {
        Level& level = levels_.back();
        Folder parent;  // held while a new folder fills under its temporary name
        if (level.state == Level::Missing) {
            int error = ensure(static_cast<int>(levels_.size()) - 2, parent);
            if (!error) error = target.make_unplaced_in(parent);
            if (error) level = {Level::Blocked, error};
        }
        const auto job = std::make_shared<FolderCopy>(std::move(source), std::move(target), relative, std::move(files));
        job->errors.assign(job->files.size(), level.state == Level::Blocked ? level.error : 0);
        if (level.state != Level::Blocked) {
            // Each task touches only its own file and its own result. The job
            // outlives its tasks: it is reported, and dropped, only once they
            // are done, and the pool finishes its tasks before it goes.
            FolderCopy* const copy = job.get();
            job->batch = pool_.submit(copy->files.size(), [copy](std::size_t i) {
                const FolderEntry& file = copy->files[i];
                if (file.kind != EntryKind::Special)
                    copy->errors[i] = copy_unless_copied(copy->source, file.name, copy->target);
            });
        }
        pending_.push_back(job);
        if (!job->target.is_unplaced()) return report_done(kMaxPending);
        report_done(0);
        if (const int error = job->target.place_as(parent, names_.back())) {
            for (std::size_t i = 0; i < job->files.size(); ++i)
                if (job->files[i].kind != EntryKind::Special && job->errors[i] == 0)
                    fail(joined(relative, job->files[i].name), error);
            job->target.discard(parent);
            level = {Level::Blocked, error};
        } else {
            level = {Level::Exists, 0, true};
        }
    }

    // Reports the folders handed to the pool, in the order of the walk, until
    // no more than `keep` are left; waits for them as needed.
    void report_done(std::size_t keep) {
        while (!pending_.empty()) {
            FolderCopy& job = *pending_.front();
            if (job.batch && !pool_.is_done(*job.batch)) {
                if (pending_.size() <= keep) return;
                pool_.wait(*job.batch);
            }
            for (std::size_t i = 0; i < job.files.size(); ++i) {
                ++file_count_;
                // Special files are never opened and are not a failure.
                if (job.files[i].kind != EntryKind::Special && job.errors[i] != 0)
                    fail(joined(job.relative, job.files[i].name), job.errors[i]);
            }
            pending_.pop_front();
        }
    }

    // Makes the destination folder of `depth` (-1: the root) exist, with the
    // missing ones above it, and opens it into `out`.
    int ensure(int depth, Folder& out) {
        if (depth < 0) {
            if (root_.state == Level::Missing) {
                force_directories(root_path_);  // raises for an unusable relative root
                open_root();
                if (root_.state == Level::Missing) root_ = {Level::Blocked, platform::kNotFound};
            }
            return root_.state == Level::Blocked ? root_.error : out.open_below(target_root_, "");
        }
        Level& level = levels_[static_cast<std::size_t>(depth)];
        if (level.state == Level::Blocked) return level.error;
        if (level.state == Level::Exists) return out.open_below(target_root_, target_path(depth));
        Folder parent;
        int error = ensure(depth - 1, parent);
        if (!error) error = out.make_in(parent, names_[static_cast<std::size_t>(depth)]);
        level = error ? Level{Level::Blocked, error} : Level{Level::Exists, 0, true};
        return error;
    }

    // The destination folder of `depth`, relative to the root.
    std::string target_path(std::size_t depth) const {
        std::string path = names_[0];
        for (std::size_t i = 1; i <= depth; ++i) path = platform::join_path(path, names_[i]);
        return path;
    }

    void fail(const std::string& relative, int error) {
        if (report_) report_(relative.empty() ? src_ : platform::join_path(src_, relative), error);
    }

    const std::string& src_;
    const std::string root_path_;  // the folder part of dst, as typed
    const std::string leaf_;
    int& file_count_;
    const FailureSink& report_;
    std::deque<std::shared_ptr<FolderCopy>> pending_;  // handed to the pool, not yet reported
    WorkerPool pool_;                                  // finishes its tasks before pending_ goes
    Folder source_root_;
    Folder target_root_;
    Level root_;
    std::vector<std::string> names_;  // destination folders from the pass folder down
    std::vector<Level> levels_;
};

}  // namespace

bool force_directories(std::string path) {
    if (path.empty()) throw settings::CreateDirectoryError();
    path = platform::without_trailing_separator(std::move(path));
    const std::string parent = platform::folder_part(path);
    if (path.size() < 3 || platform::directory_exists(path) || parent == path) return true;
    return force_directories(parent) && platform::create_directory(path) == 0;
}

void copy_sub(const std::string& src, const std::string& dst, int& file_count, const FailureSink& report,
              int threads) {
    Pass(src, dst, file_count, report, threads).run();
}

}  // namespace backup
