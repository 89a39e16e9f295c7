#include "bench/floor_copy.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

// Copies one file after another; one per thread, for its buffer and for what
// it learnt of copy_file_range.
class FileCopier {
public:
    void copy_file(int source, int target, const char* name) {
        const int in = ::openat(source, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) return fail();
        struct stat st{};
        if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(in);
            return fail();
        }
        const int out = ::openat(target, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) {
            ::close(in);
            return fail();
        }
        const timespec times[2] = {st.st_atim, st.st_mtim};
        bool ok = copy_data(in, out, st.st_size) && ::fchmod(out, st.st_mode & 07777) == 0 &&
                  ::futimens(out, times) == 0;
        ok = ::close(out) == 0 && ok;
        ::close(in);
        if (ok)
            ++result.files;
        else
            fail();
    }

    void fail() { ++result.failures; }

    FloorResult result;

private:
    // Copies `size` bytes (fewer when the source shrinks).
    bool copy_data(int in, int out, off_t size) {
        off_t left = size;
        while (use_copy_file_range_ && left > 0) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
            if (n > 0) {
                left -= n;
            } else if (n == 0) {
                return true;
            } else if (errno == EINTR) {
                continue;
            } else if (left == size && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                        errno == EBADF || errno == EPERM)) {
                use_copy_file_range_ = false;  // not between these file systems: read/write from now on
            } else {
                return false;
            }
        }
        if (left > 0 && buffer_.empty()) buffer_.resize(128 * 1024);
        while (left > 0) {
            const ssize_t got = ::read(in, buffer_.data(), std::min<std::size_t>(buffer_.size(), left));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got == 0;
            left -= got;
            for (ssize_t done = 0; done < got;) {
                const ssize_t n = ::write(out, buffer_.data() + done, static_cast<std::size_t>(got - done));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return false;
                done += n;
            }
        }
        return true;
    }

    bool use_copy_file_range_ = true;
    std::vector<char> buffer_;
};

// Walks the tree below `src`: per folder, makes its destination, lists it
// whole, then enters its subfolders. The sink is given each folder's handles
// (open), its regular files (file), the end of its listing (close: the
// handles are the sink's to close) and every folder that could not be read or
// made (fail).
template <typename Sink>
void walk(const std::string& src, const std::string& dst, Sink& sink) {
    const int source = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source < 0) return sink.fail();
    if (::mkdir(dst.c_str(), 0755) != 0 && errno != EEXIST) {
        ::close(source);
        return sink.fail();
    }
    const int target = ::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = target < 0 ? nullptr : ::fdopendir(source);
    if (!listing) {
        if (target >= 0) ::close(target);
        ::close(source);
        return sink.fail();
    }
    sink.open(listing, source, target);
    // Files are handed over as they are listed; subfolders wait until this folder's listing is closed.
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(source, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                sink.fail();
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR && name[0] != '.') subfolders.emplace_back(name);
        if (type == DT_REG) sink.file(name);
    }
    sink.close();
    for (const std::string& sub : subfolders) walk(src + "/" + sub, dst + "/" + sub, sink);
}

// Copies each file as it is listed, and closes the folder after its listing.
class SerialCopy {
public:
    FloorResult run(const std::string& src, const std::string& dst) {
        walk(src, dst, *this);
        return copier_.result;
    }

    void open(DIR* listing, int source, int target) {
        listing_ = listing;
        source_ = source;
        target_ = target;
    }
    void file(const char* name) { copier_.copy_file(source_, target_, name); }
    void close() {
        ::closedir(listing_);
        ::close(target_);
    }
    void fail() { copier_.fail(); }

private:
    FileCopier copier_;
    DIR* listing_ = nullptr;
    int source_ = -1;
    int target_ = -1;
};

// Queued files beyond which the walking thread copies rather than lists.
constexpr std::size_t kLongQueue = 256;
// Folders open beyond which the walking thread copies rather than lists: each holds two handles.
constexpr std::size_t kManyFolders = 64;

// Queues each file as it is listed for any of the threads to copy. A folder's
// handles are shared by its queued files and the walk, and closed by the
// last of them to let go.
class ParallelCopy {
public:
    FloorResult run(const std::string& src, const std::string& dst, int threads) {
        std::vector<FileCopier> copiers(static_cast<std::size_t>(std::max(1, threads)));
        walker_ = &copiers[0];
        std::vector<std::thread> workers;
        for (std::size_t i = 1; i < copiers.size(); ++i)
            workers.emplace_back([this, &copiers, i] { work(copiers[i]); });
        walk(src, dst, *this);
        {
            std::unique_lock lock(mutex_);
            copy_queued(lock, [this] { return !queue_.empty(); });
            walked_ = true;
        }
        queued_.notify_all();
        for (std::thread& worker : workers) worker.join();
        FloorResult result;
        for (const FileCopier& copier : copiers) {
            result.files += copier.result.files;
            result.failures += copier.result.failures;
        }
        return result;
    }

    void open(DIR* listing, int source, int target) {
        {
            const std::lock_guard lock(mutex_);
            ++open_folders_;
        }
        listing_ = std::shared_ptr<Folder>(new Folder{listing, source, target}, [this](Folder* folder) {
            ::closedir(folder->listing);
            ::close(folder->target);
            delete folder;
            {
                const std::lock_guard lock(mutex_);
                --open_folders_;
            }
            closed_.notify_one();
        });
    }

    void file(const char* name) {
        std::unique_lock lock(mutex_);
        queue_.push_back({listing_, name});
        queued_.notify_one();
        copy_queued(lock, [this] { return queue_.size() > kLongQueue || open_folders_ > kManyFolders; });
    }

    // The walk lets go of the folder: it closes now if its files are done.
    void close() { listing_.reset(); }

    void fail() { walker_->fail(); }

private:
    struct Folder {
        DIR* listing;
        int source;  // the listing's
        int target;
    };
    struct Job {
        std::shared_ptr<Folder> folder;
        std::string name;
    };

    // Copies queued files on the walking thread while `more` holds; waits for
    // folders to close where the others hold all the files.
    template <typename More>
    void copy_queued(std::unique_lock<std::mutex>& lock, More more) {
        while (more()) {
            if (queue_.empty())
                closed_.wait(lock);
            else
                copy_next(lock, *walker_);
        }
    }

    void work(FileCopier& copier) {
        std::unique_lock lock(mutex_);
        for (;;) {
            queued_.wait(lock, [this] { return !queue_.empty() || walked_; });
            if (queue_.empty()) return;
            copy_next(lock, copier);
        }
    }

    // Copies the file at the head of the queue without the lock; the last
    // file of a folder closes it.
    void copy_next(std::unique_lock<std::mutex>& lock, FileCopier& copier) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        copier.copy_file(job.folder->source, job.folder->target, job.name.c_str());
        job.folder.reset();
        lock.lock();
    }

    std::mutex mutex_;
    std::condition_variable queued_;  // a file was queued, or the walk is over
    std::condition_variable closed_;  // a folder was closed
    std::deque<Job> queue_;
    std::size_t open_folders_ = 0;
    bool walked_ = false;
    FileCopier* walker_ = nullptr;
    std::shared_ptr<Folder> listing_;  // the folder being listed
};

}  // namespace

FloorResult floor_copy(const std::string& src, const std::string& dst) { return SerialCopy().run(src, dst); }

FloorResult floor_copy(const std::string& src, const std::string& dst, int threads) {
    return ParallelCopy().run(src, dst, threads);
}

}  // namespace bench
