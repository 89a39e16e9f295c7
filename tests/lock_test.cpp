#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/lock.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// Two holders on their own handles, as two runs would be: the second is told
// once that it waits, and gets the lock as soon as the first lets go.
TEST(Lock, SecondTakerWaitsUntilTheFirstLetsGo) {
    TempDir dir;
    const std::string path = dir / ".tarvo-lock";
    std::optional<platform::Lock> first(std::in_place);
    ASSERT_EQ(first->take(path, [] { ADD_FAILURE() << "the first taker waited"; }), 0);

    std::atomic<int> waits{0};
    std::atomic<bool> taken{false};
    std::thread second([&] {
        platform::Lock lock;
        EXPECT_EQ(lock.take(path, [&] { ++waits; }), 0);
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(taken);
    EXPECT_EQ(waits, 1);
    first.reset();
    second.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(waits, 1);
}

TEST(Lock, NoteIsKeptForTheNextHolder) {
    TempDir dir;
    const std::string path = dir / ".tarvo-lock";
    {
        platform::Lock lock;
        ASSERT_EQ(lock.take(path, {}), 0);
        EXPECT_EQ(lock.note(), "");
        EXPECT_EQ(lock.set_note("a longer first note\n"), 0);
        EXPECT_EQ(lock.set_note("short\n"), 0);
    }
    platform::Lock next;
    ASSERT_EQ(next.take(path, {}), 0);
    EXPECT_EQ(next.note(), "short\n");
}

TEST(Lock, MissingFolderIsAnError) {
    TempDir dir;
    platform::Lock lock;
    EXPECT_NE(lock.take(dir / "missing/.tarvo-lock", {}), 0);
}

}  // namespace
