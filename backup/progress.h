#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace backup {

// What a backup run has done so far, and the way to ask it to stop. The run
// writes it from its threads; a window or a terminal reads it from another
// one at its own pace. Every member is safe from any thread.
class Progress {
public:
    struct Snapshot {
        std::string pass;    // the folder being filled: "0003", "20261212"; empty before the first pass
        std::string waiting; // the destination another run holds while this one waits for it
        std::string folder;  // the source folder being copied, relative to the source
        bool day_pass = false;
        std::int64_t files = 0;  // done in this pass, copied or found equal
        std::int64_t bytes = 0;  // of the files copied in this pass
        std::int64_t copied = 0; // files copied (not found equal) in the whole run
        bool writing_out = false;  // the copies are being written out to the disk
        std::int64_t expected_files = 0;  // what the same kind of pass handed to the copy last time; 0: unknown
        double seconds = 0;               // since this pass began
    };

    // The files the last history and day passes into the same destination
    // handed to the copy (0: none recorded), for the share done and the time
    // left; kept for the passes begun after.
    void expect(std::int64_t history_files, std::int64_t day_files) {
        const std::lock_guard lock(mutex_);
        history_expected_ = history_files;
        day_expected_ = day_files;
    }

    void wait_for(const std::string& destination) {
        const std::lock_guard lock(mutex_);
        waiting_ = destination;
    }
    void begin_pass(const std::string& folder, bool day_pass) {
        const std::lock_guard lock(mutex_);
        waiting_.clear();
        pass_ = folder;
        folder_.clear();
        day_pass_ = day_pass;
        expected_ = day_pass ? day_expected_ : history_expected_;
        began_ = std::chrono::steady_clock::now();
        files_ = 0;
        bytes_ = 0;
    }
    void enter_folder(const std::string& relative) {
        const std::lock_guard lock(mutex_);
        folder_ = relative;
    }
    void add_files(std::int64_t count) { files_.fetch_add(count, std::memory_order_relaxed); }
    // Bytes copied, as they are: a large file shows its course.
    void add_bytes(std::int64_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
    // A file copied whole, not found equal to its earlier copy.
    void add_copied_file() { copied_.fetch_add(1, std::memory_order_relaxed); }
    // Copies counted above that were dropped before they took their places.
    void drop_copied_files(std::int64_t count) { copied_.fetch_sub(count, std::memory_order_relaxed); }
    // While on, the run waits for the disk to write out its copies, a wait
    // that no stop cuts short.
    void set_writing_out(bool on) { writing_out_.store(on, std::memory_order_relaxed); }

    Snapshot snapshot() const {
        const std::lock_guard lock(mutex_);
        return {pass_,
                waiting_,
                folder_,
                day_pass_,
                files_.load(std::memory_order_relaxed),
                bytes_.load(std::memory_order_relaxed),
                copied_.load(std::memory_order_relaxed),
                writing_out_.load(std::memory_order_relaxed),
                expected_,
                pass_.empty() ? 0.0
                              : std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count()};
    }

    // No new file is begun once a stop is asked for; the files under way are
    // dropped at their next chunk.
    // Safe in a signal handler: one lock-free store.
    void request_stop() { stop_.store(true); }
    bool stop_requested() const { return stop_.load(std::memory_order_relaxed); }

private:
    mutable std::mutex mutex_;
    std::string pass_;
    std::string waiting_;
    std::string folder_;
    bool day_pass_ = false;
    std::int64_t history_expected_ = 0;
    std::int64_t day_expected_ = 0;
    std::int64_t expected_ = 0;
    std::chrono::steady_clock::time_point began_;
    std::atomic<std::int64_t> files_{0};
    std::atomic<std::int64_t> bytes_{0};
    std::atomic<std::int64_t> copied_{0};
    std::atomic<bool> writing_out_{false};
    std::atomic<bool> stop_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace backup
