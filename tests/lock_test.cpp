/*
 * Tests platform::Lock against a real temporary folder: opening a platform::Folder, taking the
 * lock by name inside it, and checking contention, stop requests, the note kept in the lock file,
 * the file's mode, and whatever already stands at the lock's name. Each test makes its own
 * TempDir, so no state is shared between tests. A Folder must be opened before take is called on
 * it, and a Lock is let go when it is destroyed, which the tests drive through scopes or an
 * optional's reset. take's third argument runs when the taker has to wait, and the optional fourth
 * is polled to end the wait.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/folder.h"
#include "platform/lock.h"
#include "platform/os_error.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Every test takes the lock under this name, and the planted-entry and permission tests spell the
// same literal in their paths, so the two must stay equal.
constexpr char kName[] = ".tarvo-lock";

// Uses EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros can only be used in functions
// returning void. A failed open is recorded and a Folder is still returned.
platform::Folder opened(const TempDir& dir) {
    platform::Folder folder;
    EXPECT_EQ(folder.open(dir.str()), 0);
    return folder;
}

// Two holders on their own handles, as two runs would be: the second is told
// once that it waits, and gets the lock as soon as the first lets go.
TEST(Lock, SecondTakerWaitsUntilTheFirstLetsGo) {
    TempDir dir;
    const platform::Folder folder = opened(dir);
    // Held in an optional so the test can let go of the first lock with reset() at a chosen moment
    // while the second thread is still blocked.
    std::optional<platform::Lock> first(std::in_place);
    // Nobody holds the lock yet, so the wait callback must not run for the first taker.
    ASSERT_EQ(first->take(folder, kName, [] { ADD_FAILURE() << "the first taker waited"; }), 0);

    std::atomic<int> waits{0};
    std::atomic<bool> taken{false};
    // The second taker has its own Lock on its own thread, as a separate run would, and its take
    // blocks there while the main thread watches.
    std::thread second([&] {
        platform::Lock lock;
        EXPECT_EQ(lock.take(folder, kName, [&] { ++waits; }), 0);
        taken = true;
    });
    // The 300 ms give the thread time to reach its wait. After that, taken must still be false and
    // the callback must have run exactly once, not once per retry.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(taken);
    EXPECT_EQ(waits, 1);
    // Destroying the first Lock releases it, and join waits for the second take to return 0. waits
    // is still 1 after that, so no further notice came while waiting.
    first.reset();
    second.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(waits, 1);
}

#ifndef _WIN32
// Nobody else may read the lock file: a reader could hold a lock of its own
// on it and stall every run.
TEST(Lock, FileIsPrivate) {
    TempDir dir;
    const platform::Folder folder = opened(dir);
    // The second folder starts with a lock file that others may read, so the test covers an
    // existing file's mode as well as that of a file take creates.
    write_file(dir / "other/.tarvo-lock", "");
    fs::permissions(dir / "other/.tarvo-lock", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    platform::Folder other;
    ASSERT_EQ(other.open(dir / "other"), 0);
    // Each Lock is taken with no wait callback and is let go at the end of its loop pass, before
    // the modes are checked.
    const platform::Folder* const folders[] = {&folder, &other};
    for (const platform::Folder* at : folders) {
        platform::Lock lock;
        ASSERT_EQ(lock.take(*at, kName, {}), 0);
    }
    // Masking with perms::all drops the set-id and sticky bits. Exactly owner read and write must
    // remain on both files.
    for (const std::string& path : {dir / ".tarvo-lock", dir / "other/.tarvo-lock"})
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << path;
}
#endif

// A wait for another holder ends as soon as the run is asked to stop.
TEST(Lock, WaitEndsWhenStopped) {
    TempDir dir;
    const platform::Folder folder = opened(dir);
    // held keeps the lock for the whole test, so waiting can never get it. Only the stop callback
    // can end that take.
    platform::Lock held;
    ASSERT_EQ(held.take(folder, kName, {}), 0);
    // The stopper sets the flag after 200 ms, and the check below allows one second in all, so the
    // wait has to poll the stop callback rather than sleep for long stretches.
    const auto began = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    platform::Lock waiting;
    // The empty third argument means no wait notice. The fourth is polled and returns true once
    // stop is set, and take must then return an error that is_interrupted recognises.
    const int error = waiting.take(folder, kName, {}, [&] { return stop.load(); });
    stopper.join();
    EXPECT_TRUE(platform::is_interrupted(error)) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
}

// A note set by one holder stays in the lock file and is read back by the next holder.
TEST(Lock, NoteIsKeptForTheNextHolder) {
    TempDir dir;
    const platform::Folder folder = opened(dir);
    {
        platform::Lock lock;
        ASSERT_EQ(lock.take(folder, kName, {}), 0);
        // A freshly made lock file carries an empty note.
        EXPECT_EQ(lock.note(), "");
        EXPECT_EQ(lock.set_note("a longer first note\n"), 0);
        // The shorter second note must replace the first whole: "short\n" alone must remain, with
        // no bytes of the longer note trailing it.
        EXPECT_EQ(lock.set_note("short\n"), 0);
    }
    platform::Lock next;
    ASSERT_EQ(next.take(folder, kName, {}), 0);
    EXPECT_EQ(next.note(), "short\n");
}

#ifndef _WIN32
// What may stand at the lock's name: a link is removed, never followed, and
// the lock taken on a file of its own; anything else but a file is left as
// it is and refused.
struct PlantedRow {
    const char* name;
    // Creates something at the lock's path `at`, given the path of an outside file it may point
    // at.
    void (*plant)(const std::string& at, const std::string& victim);
    // True when take must succeed and leave a regular file of its own at the name. False when take
    // must fail with kNotAFile and leave the entry untouched.
    bool taken;
};

// LinkToFolder points at the victim's folder, so following it would put a lock file beside the
// victim. LinkToNothing names a path that following would create. HardLinkToFile shares the
// victim's inode, so writing through it would change the victim's bytes and mode.
const PlantedRow kPlantedRows[] = {
    {"LinkToFile", [](const std::string& at, const std::string& victim) { fs::create_symlink(victim, at); }, true},
    {"LinkToFolder",
     [](const std::string& at, const std::string& victim) { fs::create_directory_symlink(fs::path(victim).parent_path(), at); },
     true},
    {"LinkToNothing", [](const std::string& at, const std::string& victim) { fs::create_symlink(victim + "-missing", at); },
     true},
    {"HardLinkToFile", [](const std::string& at, const std::string& victim) { fs::create_hard_link(victim, at); }, true},
    {"Fifo", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }, false},
    {"Folder", [](const std::string& at, const std::string&) { fs::create_directory(at); }, false},
};

// Lets gtest print a row by its name in failure messages rather than as raw bytes.
void PrintTo(const PlantedRow& row, std::ostream* os) { *os << row.name; }

class PlantedAtLock : public testing::TestWithParam<PlantedRow> {};

TEST_P(PlantedAtLock, IsNeverFollowed) {
    TempDir dir;
    const std::string victim = dir / "outside/victim";
    write_file(victim, "victim's bytes");
    // The victim's mode is narrowed to owner read and write so that any chmod reaching it through
    // the planted entry would show in the last check.
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir / "dest");
    const std::string at = dir / "dest/.tarvo-lock";
    GetParam().plant(at, victim);
    // Records the entry's type without following links, so a refused entry can be checked to be
    // exactly what was planted.
    const auto kind_before = fs::symlink_status(at).type();

    platform::Folder folder;
    ASSERT_EQ(folder.open(dir / "dest"), 0);
    platform::Lock lock;
    // No other holder exists, so a call to the wait callback would be a failure.
    const int error = lock.take(folder, kName, [] { ADD_FAILURE() << "waited"; });
    if (GetParam().taken) {
        EXPECT_EQ(error, 0);
        EXPECT_EQ(lock.set_note("note\n"), 0);
        // The name must now hold a regular file of its own carrying the note, not the link or the
        // hard link to the victim.
        EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::regular);
        EXPECT_EQ(read_file(at), "note\n");
    } else {
        EXPECT_EQ(error, platform::kNotAFile);
        EXPECT_EQ(fs::symlink_status(at).type(), kind_before);
    }
    EXPECT_EQ(read_file(victim), "victim's bytes");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Checks that the first entry in the outside folder is still named victim, which holds when
    // nothing was created beside it.
    EXPECT_EQ(fs::directory_iterator(dir / "outside")->path().filename(), "victim");
}

// Test names come from each row's name field, such as PlantedAtLock/Entries.LinkToFile.
INSTANTIATE_TEST_SUITE_P(Entries, PlantedAtLock, testing::ValuesIn(kPlantedRows),
                         [](const testing::TestParamInfo<PlantedRow>& info) { return std::string(info.param.name); });
#endif

}  // namespace
