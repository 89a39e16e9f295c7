/*
 * Lists every folder below the given roots on a set of threads, statx-ing each entry without
 * following links, and totals the entries read and the failures. A shared queue hands out folders.
 * Each reader lists one folder and gives its subfolders and counts back to the queue. take waits
 * while the queue is empty but a listing is still under way, and returns false to every reader
 * once nothing is waiting or busy.
 */
#include "bench/metadata_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace bench {
namespace {

class FolderQueue {
public:
    explicit FolderQueue(const std::vector<std::string>& roots) : waiting_(roots.begin(), roots.end()) {}

    // The next folder to list; false once none is left and none is being listed.
    bool take(std::string& folder) {
        std::unique_lock lock(mutex_);
        // An empty queue alone does not end the walk: a folder still being listed may yet queue
        // subfolders.
        ready_.wait(lock, [this] { return !waiting_.empty() || busy_ == 0; });
        if (waiting_.empty()) return false;
        folder = std::move(waiting_.front());
        waiting_.pop_front();
        ++busy_;
        return true;
    }
    // Hands over the subfolders of a folder that was taken, and its end.
    void done(std::vector<std::string> subfolders, long entries, long failures) {
        {
            const std::lock_guard lock(mutex_);
            for (std::string& folder : subfolders) waiting_.push_back(std::move(folder));
            // busy_ drops under the same lock that queues the subfolders, so no reader sees zero
            // before they are there.
            --busy_;
            result_.entries += entries;
            result_.failures += failures;
        }
        // All waiters are woken, since either new folders or the end of the walk concerns each of
        // them.
        ready_.notify_all();
    }
    MetadataFloorResult result() const { return result_; }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> waiting_;
    int busy_ = 0;
    MetadataFloorResult result_;
};

void read_folders(FolderQueue& queue) {
    for (std::string folder; queue.take(folder);) {
        std::vector<std::string> subfolders;
        long entries = 0, failures = 0;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
        if (listing == nullptr) {
            if (fd >= 0) ::close(fd);
            // An unreadable folder counts one failure and still reports done, or busy_ would never
            // return to zero.
            queue.done({}, 0, 1);
            continue;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct statx facts {};
            if (::statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                        STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME, &facts) != 0) {
                ++failures;
                continue;
            }
            ++entries;
            // With AT_SYMLINK_NOFOLLOW a link to a folder is not S_ISDIR, so links are never
            // entered; dot folders are counted but not entered.
            if (S_ISDIR(facts.stx_mode) && name[0] != '.') subfolders.push_back(folder + "/" + name);
        }
        ::closedir(listing);
        queue.done(std::move(subfolders), entries, failures);
    }
}

}  // namespace

MetadataFloorResult metadata_floor(const std::vector<std::string>& roots, int threads) {
    FolderQueue queue(roots);
    std::vector<std::thread> readers;
    for (int i = 0; i < threads; ++i) readers.emplace_back([&queue] { read_folders(queue); });
    for (std::thread& reader : readers) reader.join();
    // The totals are read after every reader has joined, so they are complete.
    return queue.result();
}

}  // namespace bench
