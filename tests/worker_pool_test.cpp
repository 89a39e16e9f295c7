#include "backup/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct PoolRow {
    int threads;
    bool take_others;
};

class WorkerPoolWaits : public testing::TestWithParam<PoolRow> {};

// Single tasks waited for one by one beside a long batch, as the copy waits
// for a folder read ahead while files are copied: each wait returns once its
// own task is done, and every task runs exactly once.
TEST_P(WorkerPoolWaits, ReturnWhenTheirBatchIsDoneAndRunEachTaskOnce) {
    const auto [threads, take_others] = GetParam();
    constexpr std::size_t kLong = 200, kSingles = 500;
    std::vector<std::atomic<int>> runs(kLong + kSingles);
    backup::WorkerPool pool(threads);
    const auto slow = pool.submit(kLong, [&](std::size_t i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++runs[i];
    });
    for (std::size_t k = 0; k < kSingles; ++k) {
        const auto single = pool.submit(1, [&runs, k](std::size_t) { ++runs[kLong + k]; });
        pool.wait(*single, take_others);
        ASSERT_TRUE(pool.is_done(*single));
        ASSERT_EQ(runs[kLong + k].load(), 1);
    }
    pool.wait(*slow);
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerPoolWaits,
                         testing::Values(PoolRow{1, true}, PoolRow{2, false}, PoolRow{8, true}, PoolRow{8, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.threads) + "Threads" +
                                    (info.param.take_others ? "TakingOthers" : "OnlyItsOwn");
                         });

}  // namespace
