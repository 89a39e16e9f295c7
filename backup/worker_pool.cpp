#include "backup/worker_pool.h"

namespace backup {

// Everything below is under the pool's mutex but the tasks' own work.
class WorkerPool::Batch {
public:
    Batch(std::size_t count, std::function<void(std::size_t)> task) : task(std::move(task)), count(count) {}

    const std::function<void(std::size_t)> task;
    const std::size_t count;
    std::size_t next = 0;      // the next task to hand out
    std::size_t finished = 0;  // tasks done
};

WorkerPool::WorkerPool(int threads) {
    for (int i = 1; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::unique_lock lock(mutex_);
        while (run_one(lock)) {}
        ++waiting_;
        finished_.wait(lock, [this] {
            for (const auto& batch : queue_)
                if (batch->finished < batch->count) return false;
            return true;
        });
        --waiting_;
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

std::shared_ptr<WorkerPool::Batch> WorkerPool::submit(std::size_t count, std::function<void(std::size_t)> task) {
    auto batch = std::make_shared<Batch>(count, std::move(task));
    if (threads_.empty()) {
        for (std::size_t i = 0; i < count; ++i) batch->task(i);
        batch->next = batch->finished = count;
        return batch;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(batch);
    }
    // As many threads as there are tasks: each wakeup costs the system a switch.
    if (count == 1)
        wake_.notify_one();
    else
        wake_.notify_all();
    return batch;
}

void WorkerPool::wait(Batch& batch, bool take_others) {
    std::unique_lock lock(mutex_);
    while (batch.finished < batch.count)
        if (!run_one(lock, take_others ? nullptr : &batch)) {
            ++waiting_;
            finished_.wait(lock, [&] { return batch.finished == batch.count; });
            --waiting_;
        }
}

bool WorkerPool::is_done(const Batch& batch) {
    std::lock_guard lock(mutex_);
    return batch.finished == batch.count;
}

bool WorkerPool::run_one(std::unique_lock<std::mutex>& lock, Batch* only) {
    while (!queue_.empty() && queue_.front()->finished == queue_.front()->count) queue_.pop_front();
    // The batch with tasks left that the fewest threads are on, the oldest of
    // those: the threads spread over the batches (each a folder of its own,
    // which the file system changes one thread at a time) instead of queueing
    // on one.
    Batch* chosen = nullptr;
    if (only != nullptr) {
        if (only->next < only->count) chosen = only;
    } else {
        for (const auto& batch : queue_)
            if (batch->next < batch->count &&
                (chosen == nullptr || batch->next - batch->finished < chosen->next - chosen->finished))
                chosen = batch.get();
    }
    if (chosen == nullptr) return false;
    const std::size_t i = chosen->next++;
    lock.unlock();
    chosen->task(i);
    lock.lock();
    if (++chosen->finished == chosen->count && waiting_ > 0) finished_.notify_all();
    return true;
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (!run_one(lock)) wake_.wait(lock);
    }
}

}  // namespace backup
