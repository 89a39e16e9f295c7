#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace backup {

// A fixed set of threads that run batches of numbered tasks, spread over the
// batches in hand. A thread that waits for a batch takes tasks meanwhile, so
// a pool of one thread is the caller alone and starts no thread.
class WorkerPool {
public:
    class Batch;

    explicit WorkerPool(int threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();  // finishes the batches already submitted

    // Queues task(0) ... task(count - 1), each to run once. A task must not raise.
    std::shared_ptr<Batch> submit(std::size_t count, std::function<void(std::size_t)> task);
    // Returns when every task of the batch is done, taking tasks meanwhile:
    // any batch's, or only this one's when not `take_others` (a caller that
    // must go on as soon as this batch is done).
    void wait(Batch& batch, bool take_others = true);
    // Whether every task of the batch is done; their results are then visible.
    bool is_done(const Batch& batch);

private:
    // Runs one task of a batch with tasks left, of `only` when given; false
    // when none is left.
    bool run_one(std::unique_lock<std::mutex>& lock, Batch* only = nullptr);
    void work();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;      // a batch was queued, or the pool stops
    std::condition_variable finished_;  // a batch was finished
    std::deque<std::shared_ptr<Batch>> queue_;
    int waiting_ = 0;  // threads waiting for a batch to be finished
    bool stopping_ = false;
};

}  // namespace backup
