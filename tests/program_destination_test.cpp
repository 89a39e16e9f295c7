// The built program and its destination: one run at a time, a log held by
// another instance for a moment, and a pass on the disk before its log line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder.h"
#include "platform/lock.h"
#include "support/program.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProgramTest;
using testing_support::read_file;
using testing_support::write_file;
using testing_support::sh_quoted;
using testing_support::shell;
using testing_support::start_program;
using testing_support::wait_for;
using testing_support::wait_until;

void many_files(const std::string& root, int folders, int files) {
    for (int d = 0; d < folders; ++d)
        for (int f = 0; f < files; ++f)
            write_file(root + "/d" + std::to_string(d) + "/f" + std::to_string(f), std::to_string(d * files + f));
}

class ProgramDestination : public ProgramTest {
protected:
    // Runs the program in the background with its standard error in `err`.
    std::string start(const std::string& err) {
        return "cd " + sh_quoted(cwd) + " && env -u DISPLAY -u WAYLAND_DISPLAY " + sh_quoted(prog + "/tarvo") +
               " 2>" + sh_quoted(err) + " </dev/null >/dev/null";
    }
};

// A run that finds the destination held waits, says so once, and backs up
// once it is let go.
TEST_F(ProgramDestination, SecondRunWaitsForTheFirst) {
    store_settings(src, dst);
    fs::create_directories(dst);
    platform::Folder folder;
    ASSERT_EQ(folder.open(dst), 0);
    std::optional<platform::Lock> held(std::in_place);
    ASSERT_EQ(held->take(folder, ".tarvo-lock", {}), 0);
    const std::string err = dir / "err";
    std::thread run([&] { EXPECT_EQ(shell(start(err)), 0); });
    const std::string waiting = "tarvo: waiting for another run on " + dst + " to end\n";
    EXPECT_TRUE(wait_until([&] { return read_file(err) == waiting; }, 10)) << read_file(err);
    EXPECT_FALSE(fs::exists(dst + "/0000"));
    EXPECT_FALSE(fs::exists(prog + "/Tarvo.log"));
    held.reset();
    run.join();
    EXPECT_EQ(read_file(err), waiting);
    EXPECT_EQ(read_file(dst + "/0000/sub/b.txt"), "b");
    EXPECT_EQ(log_entries(), pass_entry(2, src, dst));
}

// Two runs started together, into a history folder that is new or that an
// earlier run made: both end well, each pass whole, one after the other.
class TwoRuns : public ProgramDestination, public testing::WithParamInterface<bool> {};

TEST_P(TwoRuns, BothEndWellOneAfterTheOther) {
    many_files(src + "/many", 40, 50);
    store_settings(src, dst);
    if (GetParam()) {
        ASSERT_EQ(run().exit_code, 0);
    }
    const std::string err1 = dir / "err1", err2 = dir / "err2";
    EXPECT_EQ(shell("(" + start(err1) + ") & (" + start(err2) + ") & wait %1 && wait %2"), 0);
    for (const std::string& err : {err1, err2}) {
        for (const std::string& line : testing_support::Outcome{0, read_file(err)}.err_lines())
            EXPECT_TRUE(line.starts_with("tarvo: waiting for another run on ")) << line;
    }
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dst + "/0000")) files += entry.is_regular_file();
    EXPECT_EQ(files, 2002);
    const std::string pass = pass_entry(2002, src, dst);
    EXPECT_EQ(log_entries(), GetParam() ? pass + pass + pass : pass + pass);
}

INSTANTIATE_TEST_SUITE_P(HistoryFolder, TwoRuns, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Existing" : "New"; });

// Another instance holds the log only for a line: a run waits for it.
TEST_F(ProgramDestination, LogHeldForAMomentIsWaitedFor) {
    store_settings(src, dst);
    write_file(prog + "/Tarvo.log", "");
    const int log = open((prog + "/Tarvo.log").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(log, LOCK_EX), 0);
    std::thread release([log] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        close(log);
    });
    const testing_support::Outcome outcome = run();
    release.join();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(log_entries(), pass_entry(2, src, dst));
}

// A stop while the log is held ends the wait at once: the pass is copied,
// but not logged, and the run ends as stopped.
TEST_F(ProgramDestination, StopWhileTheLogIsHeldEndsAtOnce) {
    store_settings(src, dst);
    write_file(prog + "/Tarvo.log", "");
    const int log = open((prog + "/Tarvo.log").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(log, LOCK_EX), 0);
    const pid_t pid = start_program(prog + "/tarvo", cwd);
    for (int waited = 0; !fs::exists(dst + "/0000/sub/b.txt") && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // now waiting for the log
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for(pid, 10), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
    close(log);
    EXPECT_EQ(read_file(prog + "/Tarvo.log"), "");
    EXPECT_EQ(read_file(dst + "/0000/sub/b.txt"), "b");
}

// Seen from outside: the pass is written out to its disk (syncfs) before its
// line is written to the log, and the log is flushed after it.
TEST_F(ProgramDestination, PassIsOnTheDiskBeforeItIsLogged) {
    if (shell("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    store_settings(src, dst, 1, 1);  // a history pass and a day pass
    const std::string trace = dir / "trace";
    ASSERT_EQ(run("strace -f -qq -e trace=syncfs,fsync,openat -o " + sh_quoted(trace)).exit_code, 0);
    std::vector<std::string> events;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("syncfs(") != std::string::npos) events.push_back("syncfs");
        else if (line.find("fsync(") != std::string::npos) events.push_back("fsync");
        else if (line.find("Tarvo.log") != std::string::npos && line.find("O_RDONLY") == std::string::npos)
            events.push_back("log");
    }
    // Each pass: syncfs at its end, then the log opened, then the log flushed.
    std::vector<std::string> passes;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i] == "log") {
            EXPECT_TRUE(i > 0 && events[i - 1] == "syncfs") << "pass " << passes.size();
            EXPECT_TRUE(i + 1 < events.size() && events[i + 1] == "fsync") << "pass " << passes.size();
            passes.push_back("logged");
        }
    EXPECT_EQ(passes.size(), 2u);
}

// Every file of a tree of many folders changed: the new copies wait beside
// their earlier ones for one flush for the whole pass, then take their
// places, and the pass is written out once more before it is logged; every
// copy is the new one and no temporary is left.
TEST_F(ProgramDestination, ChangedTreeIsWrittenOutOncePerPass) {
    if (shell("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    for (int folder = 0; folder < 60; ++folder)
        for (int file = 0; file < 5; ++file)
            write_file(src + "/d" + std::to_string(folder) + "/f" + std::to_string(file), "old");
    store_settings(src, dst);
    ASSERT_EQ(run().exit_code, 0);
    for (const auto& entry : fs::recursive_directory_iterator(src))
        if (entry.is_regular_file()) write_file(entry.path(), "new " + entry.path().filename().string());
    const std::string trace = dir / "trace";
    ASSERT_EQ(run("strace -f -qq -e trace=syncfs -o " + sh_quoted(trace)).exit_code, 0);
    std::ifstream in(trace);
    int flushes = 0;
    for (std::string line; std::getline(in, line);) flushes += line.find("syncfs(") != std::string::npos;
    EXPECT_EQ(flushes, 2);
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dst + "/0000")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(read_file(entry.path()), "new " + entry.path().filename().string()) << entry.path();
    }
    EXPECT_EQ(files, 302);  // with the fixture's two
}

// Folders the run cannot read, between folders whose new copies wait for
// the flush and that hold files it cannot read: the lines keep the walk's
// order, the same as in a run where nothing waits.
TEST_F(ProgramDestination, UnreadableFoldersKeepTheWalksOrderAmongWaitingCopies) {
    if (!testing_support::can_run_as_nobody()) GTEST_SKIP() << "cannot run as user nobody here";
    for (int folder = 0; folder < 40; ++folder) write_file(src + "/d" + std::to_string(folder) + "/f", "old");
    store_settings(src, dst);
    ASSERT_NO_FATAL_FAILURE(testing_support::hand_to_nobody(dir));
    for (const int folder : {5, 17, 33}) fs::permissions(src + "/d" + std::to_string(folder), fs::perms::none);
    for (const int folder : {2, 12, 25, 38}) {  // and files, in folders whose copies will wait
        write_file(src + "/d" + std::to_string(folder) + "/locked", "x");
        fs::permissions(src + "/d" + std::to_string(folder) + "/locked", fs::perms::none);
    }
    const testing_support::Outcome first = run(testing_support::kAsNobody);  // a fresh copy: nothing waits
    EXPECT_EQ(first.exit_code, 3) << first.err;
    for (int folder = 0; folder < 40; ++folder)
        if (folder != 5 && folder != 17 && folder != 33)
            write_file(src + "/d" + std::to_string(folder) + "/f", "new, a little longer");
    const testing_support::Outcome second = run(testing_support::kAsNobody);
    EXPECT_EQ(second.exit_code, 3) << second.err;
    EXPECT_EQ(second.err, first.err);
    EXPECT_EQ(read_file(dst + "/0000/d0/f"), "new, a little longer");
}

}  // namespace
