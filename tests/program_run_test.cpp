// The built program while it runs: stopped by a signal, and its progress on
// a terminal. Its copies are slowed by a test seam so that nothing depends
// on the machine's speed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <regex>
#include <set>
#include <fstream>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/program.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;
using testing_support::ProgramTest;
using testing_support::read_file;
using testing_support::sh_quoted;
using testing_support::shell;
using testing_support::start_program;
using testing_support::wait_for;
using testing_support::write_file;

constexpr char kSlow[] = "TARVO_TEST_COPY_DELAY_MS=20";

// Every entry below `root` with the content of its files, but the lock file.
std::map<std::string, std::string> contents(const std::string& root) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(root)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename() != ".tarvo-lock")  // the destination's lock, made by the first run
            entries[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? read_file(entry.path()) : "/";
    return entries;
}

struct StopRow {
    const char* name;
    int signal;
    bool earlier_copy;  // a copy of an older version of the tree is there
};

void PrintTo(const StopRow& row, std::ostream* os) { *os << row.name; }

class Stopped : public ProgramTest, public testing::WithParamInterface<StopRow> {
protected:
    // Starts the program headless and slowed, standard error into `err`.
    pid_t start(const std::string& err) { return start_program(prog + "/tarvo", cwd, {kSlow}, err); }
};

// A stopped run ends within 2 seconds with 128 + the signal's number after
// one line, begins no new file, logs nothing for the pass it cut and leaves
// every earlier copy as it was. A new folder it cut stays as one partial tree
// under a temporary name, noted in the lock file, which the next run takes
// over and places whole; nothing else of the run's stays.
TEST_P(Stopped, EndsAtOnceAndLeavesEarlierCopies) {
    const StopRow& row = GetParam();
    for (int d = 0; d < 10; ++d)
        for (int f = 0; f < 40; ++f) write_file(src + "/d" + std::to_string(d) + "/f" + std::to_string(f), "v1");
    store_settings(src, dst);
    if (row.earlier_copy) {
        ASSERT_EQ(run().exit_code, 0);
        for (int d = 0; d < 10; ++d)
            for (int f = 0; f < 40; ++f)
                write_file(src + "/d" + std::to_string(d) + "/f" + std::to_string(f), "version 2");
    }
    const auto before = contents(dst);
    const std::string log_before = log_entries();

    const std::string err = dir / "err";
    const pid_t pid = start(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(kill(pid, row.signal), 0);
    const auto signalled = std::chrono::steady_clock::now();
    const int code = wait_for(pid, 10);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(code, 128 + row.signal);
    EXPECT_LT(seconds, 2.0);
    const std::vector<std::string> lines = Outcome{code, read_file(err)}.err_lines();
    ASSERT_EQ(lines.size(), 1u) << read_file(err);
    EXPECT_TRUE(lines[0].starts_with("tarvo: stopped by " + std::string(row.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                     " after copying "))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" files")) << lines[0];
    auto after = contents(dst);
    std::string partial;
    std::erase_if(after, [&](const auto& entry) {
        const std::string top = fs::path(entry.first).begin()->string();
        if (!top.starts_with(".tarvo-part-")) return false;
        EXPECT_TRUE(partial.empty() || partial == top) << "a second temporary " << top;
        partial = top;
        return true;
    });
    EXPECT_EQ(after, before);
    EXPECT_EQ(partial.empty(), row.earlier_copy);
    EXPECT_EQ(read_file(dst + "/.tarvo-lock"), "ended cleanly\n" + (partial.empty() ? "" : "partial " + partial + "\n"));
    EXPECT_EQ(log_entries(), log_before);

    ASSERT_EQ(run().exit_code, 0);
    EXPECT_EQ(contents(dst + "/0000"), contents(src));
    for (const auto& entry : fs::directory_iterator(dst))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tarvo-part-")) << entry.path();
}

const StopRow kStopRows[] = {
    {"TermIntoANewFolder", SIGTERM, false},
    {"IntOverAnEarlierCopy", SIGINT, true},
    {"TermOverAnEarlierCopy", SIGTERM, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, Stopped, testing::ValuesIn(kStopRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A large file: its data are copied a chunk at a time, slowed by the seam so
// that a copy of 512 MiB lasts several seconds.
class LargeFile : public ProgramTest {
protected:
    void SetUp() override {
        std::ofstream out(src + "/big.img", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int mib = 0; mib < 512; ++mib) {
            std::fill(block.begin(), block.end(), static_cast<char>('a' + mib % 26));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    pid_t start_slowed(const std::string& err, int chunk_ms) {
        return start_program(prog + "/tarvo", cwd, {"TARVO_TEST_CHUNK_DELAY_MS=" + std::to_string(chunk_ms)}, err);
    }
};

// A stop in the middle of a large file ends the run within a second: the
// file's new copy is dropped and its earlier copy stays as it was.
TEST_F(LargeFile, StopInTheMiddleEndsWithinASecond) {
    store_settings(src, dst);
    ASSERT_EQ(run().exit_code, 0);
    const std::string earlier = read_file(dst + "/0000/big.img");
    {
        std::fstream change(src + "/big.img", std::ios::binary | std::ios::in | std::ios::out);
        change.write("changed", 7);
    }
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const pid_t pid = start_slowed(dir / "err", 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a few chunks in
        ASSERT_EQ(kill(pid, signal), 0);
        const auto signalled = std::chrono::steady_clock::now();
        EXPECT_EQ(wait_for(pid, 30), 128 + signal);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
        EXPECT_TRUE(read_file(dst + "/0000/big.img") == earlier) << "the earlier copy changed";
        for (const auto& entry : fs::recursive_directory_iterator(dst)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(!name.starts_with(".tarvo-part-") && name != ".tarvo-journal") << entry.path();
        }
    }
}

// The terminal's progress line moves while a large file is copied, not only
// once it is done.
TEST_F(LargeFile, ProgressMovesWithinTheFile) {
    if (shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    store_settings(src, dst);
    const std::string typescript = dir / "typescript";
    const std::string command = "cd " + sh_quoted(cwd) + " && env -u DISPLAY -u WAYLAND_DISPLAY " +
                                "TARVO_TEST_CHUNK_DELAY_MS=50 " + sh_quoted(prog + "/tarvo");
    ASSERT_EQ(shell("script -qefc " + sh_quoted(command) + " " + sh_quoted(typescript) + " </dev/null >/dev/null"),
              0);
    // Each rewrite of the line: "..., N files, X MiB copied, ...".
    std::set<std::string> amounts;
    const std::string seen = read_file(typescript);
    const std::regex amount("([0-9.]+) MiB copied");
    for (auto it = std::sregex_iterator(seen.begin(), seen.end(), amount); it != std::sregex_iterator(); ++it)
        amounts.insert((*it)[1].str());
    amounts.erase("0.0");
    EXPECT_GE(amounts.size(), 5u) << seen.substr(0, 2000);
    EXPECT_EQ(read_file(dst + "/0000/big.img").size(), 512u << 20);
}

// The window's title moves at least once a second while a large file is
// copied, read from outside as a person's desktop reads it.
TEST_F(LargeFile, WindowTitleMovesWithinTheFile) {
    if (shell("command -v xvfb-run >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    store_settings(src, dst);
    const std::string titles = dir / "titles";
    // One line per look, twice a second while the program runs: the time, then the title.
    const std::string watch = "TARVO_TEST_CHUNK_DELAY_MS=100 \"$0\" & pid=$!; "
                              "while kill -0 $pid 2>/dev/null; do "
                              "t=$(xdotool search --name '^Tarvo: ' getwindowname 2>/dev/null | head -n1); "
                              "echo \"$(date +%s.%N) $t\"; sleep 0.5; done >" + sh_quoted(titles) + "; wait $pid";
    ASSERT_EQ(shell("cd " + sh_quoted(cwd) + " && xvfb-run -a sh -c " + sh_quoted(watch) + " " +
                    sh_quoted(prog + "/tarvo") + " >/dev/null 2>&1"),
              0);
    // Each title of the copy, from the first time it was seen to the last.
    std::vector<std::pair<std::string, std::pair<double, double>>> seen;
    std::ifstream in(titles);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        const std::string title = line.substr(space + 1);
        if (!title.starts_with("Tarvo: history folder 0000: ")) continue;
        const double at = std::stod(line.substr(0, space));
        if (!seen.empty() && seen.back().first == title) seen.back().second.second = at;
        else seen.push_back({title, {at, at}});
    }
    ASSERT_GE(seen.size(), 5u) << read_file(titles);
    for (const auto& [title, span] : seen) EXPECT_LT(span.second - span.first, 1.0) << title;
    EXPECT_EQ(read_file(dst + "/0000/big.img").size(), 512u << 20);
}

// A file that grows faster than it is copied does not keep the run going:
// each try copies what the file held when it was opened, and after the last
// try the file is reported as changed while it was copied.
TEST_F(ProgramTest, FileThatGrowsFasterThanItIsCopiedIsReportedAndTheRunEnds) {
    write_file(src + "/grow.bin", std::string(8 << 20, 'g'));
    store_settings(src, dst);
    std::atomic<bool> growing{true};
    std::thread grower([&] {
        std::ofstream out(src + "/grow.bin", std::ios::binary | std::ios::app);
        const std::string block(4 << 20, 'h');
        for (int appended = 0; growing && appended < 150; ++appended) {  // 40 MiB a second, 600 MiB at most
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            out.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const std::string err = dir / "err";
    // 20 MiB a second: slower than the file grows.
    const pid_t pid = start_program(prog + "/tarvo", cwd, {"TARVO_TEST_CHUNK_DELAY_MS=400"}, err);
    const int code = wait_for(pid, 60);
    growing = false;
    grower.join();
    EXPECT_EQ(code, 3);
    EXPECT_NE(read_file(err).find("grow.bin: it changed while it was copied"), std::string::npos) << read_file(err);
    EXPECT_FALSE(fs::exists(dst + "/0000/grow.bin"));
}

// The line a stop ends with counts only the copies that took their places:
// a replacement copied whole but dropped for the stop is not among them.
TEST_F(ProgramTest, StopLineCountsOnlyCopiesPutInPlace) {
    store_settings(src, dst);
    ASSERT_EQ(run().exit_code, 0);
    write_file(src + "/a.txt", "a, changed");
    const std::string hold = dir / "hold", err = dir / "err";
    const pid_t pid = start_program(prog + "/tarvo", cwd, {"TARVO_TEST_HOLD_AT=named", "TARVO_TEST_HOLD_FILE=" + hold},
                                    err);
    ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(hold); }, 10)) << read_file(err);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs::remove(hold);
    EXPECT_EQ(wait_for(pid, 10), 128 + SIGTERM);
    EXPECT_EQ(read_file(err), "tarvo: stopped by SIGTERM after copying 0 files\n");
    EXPECT_EQ(read_file(dst + "/0000/a.txt"), "a");
}

// A second stop ends the program at once, without waiting for the file
// under way; the next run leaves nothing of it and copies the rest.
TEST_F(ProgramTest, SecondStopEndsAtOnce) {
    for (int f = 0; f < 20; ++f) write_file(src + "/many/f" + std::to_string(f), "x");
    store_settings(src, dst);
    const pid_t pid = start_program(prog + "/tarvo", cwd, {"TARVO_TEST_COPY_DELAY_MS=3000"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // files under way, each for 3 s
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto second = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGINT), 0);
    EXPECT_EQ(wait_for(pid, 10), 128 + SIGINT);
    EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(500));

    EXPECT_EQ(run().exit_code, 0);
    EXPECT_EQ(contents(dst + "/0000"), contents(src));
    for (const auto& entry : fs::directory_iterator(dst))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tarvo-part-")) << entry.path();
}

// A stop that comes once everything is copied and put in place, or once
// every pass is logged, takes nothing back: the run ends with the outcome it
// earned, logs its pass, and says nothing of a stop.
struct LateStopRow {
    const char* name;
    int signal;
    const char* point;  // where the run is held when the signal comes
};

void PrintTo(const LateStopRow& row, std::ostream* os) { *os << row.name; }

class StopAfterTheWork : public ProgramTest, public testing::WithParamInterface<LateStopRow> {};

TEST_P(StopAfterTheWork, LeavesTheOutcomeTheRunEarned) {
    store_settings(src, dst);
    const std::string hold = dir / "hold", err = dir / "err";
    const pid_t pid = start_program(prog + "/tarvo", cwd,
                                    {std::string("TARVO_TEST_HOLD_AT=") + GetParam().point,
                                     "TARVO_TEST_HOLD_FILE=" + hold},
                                    err);
    for (int waited = 0; !fs::exists(hold) && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(hold)) << read_file(err);
    ASSERT_EQ(kill(pid, GetParam().signal), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // This hold and any later one at the same point are let go at once.
    int status = 0;
    EXPECT_TRUE(testing_support::wait_until(
        [&] {
            std::error_code ignored;
            fs::remove(hold, ignored);
            return waitpid(pid, &status, WNOHANG) == pid;
        },
        10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(err), "");
    EXPECT_EQ(log_entries(), pass_entry(2, src, dst));
    EXPECT_EQ(read_file(dst + "/0000/sub/b.txt"), "b");
}

const LateStopRow kLateStopRows[] = {
    {"TermOnceLogged", SIGTERM, "logged"},
    {"IntOnceLogged", SIGINT, "logged"},
    {"TermWhileTheWholeFolderIsPlaced", SIGTERM, "placing"},
    {"TermWhileTheCopiesAreWrittenOut", SIGTERM, "writing out"},
};

INSTANTIATE_TEST_SUITE_P(Rows, StopAfterTheWork, testing::ValuesIn(kLateStopRows),
                         [](const auto& info) { return std::string(info.param.name); });

// While the copies are written out to the disk, a wait no stop cuts short,
// the terminal's line says so.
TEST_F(ProgramTest, ProgressLineSaysWhenTheCopiesAreWrittenOut) {
    if (shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    store_settings(src, dst);
    const std::string hold = dir / "hold", typescript = dir / "typescript";
    const std::string command = "cd " + sh_quoted(cwd) + " && env -u DISPLAY -u WAYLAND_DISPLAY " +
                                "TARVO_TEST_HOLD_AT='writing out' TARVO_TEST_HOLD_FILE=" + sh_quoted(hold) + " " +
                                sh_quoted(prog + "/tarvo") + " & until [ -e " + sh_quoted(hold) +
                                " ]; do sleep 0.05; done; sleep 1; while kill -0 $! 2>/dev/null; do rm -f " + sh_quoted(hold) +
                                "; sleep 0.05; done; wait $!";
    ASSERT_EQ(shell("script -qefc " + sh_quoted(command) + " " + sh_quoted(typescript) + " </dev/null >/dev/null"),
              0);
    EXPECT_NE(read_file(typescript).find("\rtarvo: history folder 0000: 2 files, 0.0 MiB copied, writing them out "
                                         "to the disk"),
              std::string::npos)
        << read_file(typescript);
}

// A run after a recorded one knows how many files its pass will hand to the
// copy: the terminal's line gives the share done, and after a few seconds the
// time left; the first run, with nothing recorded, gives neither.
TEST_F(ProgramTest, ProgressLineGivesTheShareAndTimeLeftAfterAFirstRun) {
    if (shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    for (int f = 0; f < 200; ++f) write_file(src + "/many/f" + std::to_string(f), "x");
    store_settings(src, dst);
    const std::string typescript = dir / "typescript";
    const std::string command = "cd " + sh_quoted(cwd) + " && env -u DISPLAY -u WAYLAND_DISPLAY " +
                                "TARVO_TEST_COPY_DELAY_MS=100 " + sh_quoted(prog + "/tarvo");
    const auto run_on_terminal = [&] {
        fs::remove_all(dst);  // every file is copied again, slowly
        EXPECT_EQ(shell("script -qefc " + sh_quoted(command) + " " + sh_quoted(typescript) + " </dev/null >/dev/null"),
                  0);
        return read_file(typescript);
    };
    const std::string first = run_on_terminal();
    EXPECT_NE(first.find("\rtarvo: history folder 0000: "), std::string::npos) << first;
    EXPECT_EQ(first.find('%'), std::string::npos) << first;
    const std::string second = run_on_terminal();
    EXPECT_TRUE(std::regex_search(second, std::regex("\rtarvo: history folder 0000: [0-9,]+ files, [0-9.]+ MiB "
                                                     "copied, [0-9]{1,2}%, ")))
        << second;
    EXPECT_NE(second.find("%, less than a minute left"), std::string::npos) << second;
}

// On a terminal one line tells the progress, rewritten in place and cleared
// at the end; into a pipe or a file nothing of it is written.
TEST_F(ProgramTest, ProgressLineOnlyOnATerminal) {
    if (shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    for (int f = 0; f < 100; ++f) write_file(src + "/many/f" + std::to_string(f), "x");
    store_settings(src, dst);
    const std::string typescript = dir / "typescript";
    const std::string command = "cd " + sh_quoted(cwd) + " && env -u DISPLAY -u WAYLAND_DISPLAY " + kSlow + " " +
                                sh_quoted(prog + "/tarvo");
    ASSERT_EQ(shell("script -qefc " + sh_quoted(command) + " " + sh_quoted(typescript) + " </dev/null >/dev/null"),
              0);
    const std::string seen = read_file(typescript);
    EXPECT_NE(seen.find("\rtarvo: history folder 0000: "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" files, "), std::string::npos) << seen;
    EXPECT_NE(seen.find("\r\033[K"), std::string::npos) << seen;  // cleared at the end

    fs::remove_all(dst);
    const Outcome piped = run(kSlow);
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.err, "");
}

}  // namespace
