// The built program's own files in the destination under attack: links and
// other entries planted at the names it uses there, locks an ordinary user may
// not take, and source folders that close, go or turn into links between two
// runs and during one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/program.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::can_run_as_nobody;
using testing_support::hand_to_nobody;
using testing_support::kAsNobody;
using testing_support::Outcome;
using testing_support::ProgramTest;
using testing_support::read_file;
using testing_support::sh_quoted;
using testing_support::shell;
using testing_support::wait_until;
using testing_support::write_file;

// One line per entry of the tree at `root`, itself included, links never
// followed: its path, kind, bits, owner, inode, size, times and a file's
// bytes or a link's target. Equal snapshots: nothing was written there, not
// even a file made and removed again (its folder's time would show it).
std::string snapshot(const std::string& root) {
    std::vector<std::string> lines;
    const auto add = [&lines](const fs::path& path, const std::string& relative) {
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) return lines.push_back(relative + " missing");
        std::string line = relative + " mode " + std::to_string(st.st_mode) + " owner " +
                           std::to_string(st.st_uid) + " inode " + std::to_string(st.st_ino) + " size " +
                           std::to_string(st.st_size) + " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec) + " ctime " + std::to_string(st.st_ctim.tv_sec) + "." +
                           std::to_string(st.st_ctim.tv_nsec);
        if (S_ISREG(st.st_mode)) line += " bytes " + read_file(path.string());
        if (S_ISLNK(st.st_mode)) line += " target " + fs::read_symlink(path).string();
        lines.push_back(line);
    };
    add(root, ".");
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        add(it->path(), fs::relative(it->path(), root).string());
    if (error) lines.push_back("unreadable: " + error.message());
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

fs::file_type kind_at(const std::string& path) { return fs::symlink_status(path).type(); }

// A folder's permission bits in octal, "700".
std::string bits_of(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

class Bookkeeping : public ProgramTest {
protected:
    static std::string user(bool nobody) { return nobody ? kAsNobody : ""; }

    // Starts the program in the background with `prefix` right before it
    // (variables for env, setpriv) and its standard error in `err`; `code`
    // gets its exit code when the returned thread ends.
    std::thread start(const std::string& prefix, const std::string& err, std::atomic<int>& code) {
        const std::string command = "cd " + sh_quoted(cwd) + " && timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY " +
                                    prefix + " " + sh_quoted(prog + "/tarvo") + " 2>" + sh_quoted(err) +
                                    " </dev/null >/dev/null";
        return std::thread([command, &code] { code = shell(command); });
    }

    // a.txt gets other bytes and another time, so that the next run replaces
    // its copy: the journal is written.
    void change_source_file() {
        write_file(src + "/a.txt", "changed");
        fs::last_write_time(src + "/a.txt", fs::file_time_type::clock::now() - std::chrono::hours(30));
    }

    std::string log() { return fs::exists(prog + "/Tarvo.log") ? read_file(prog + "/Tarvo.log") : "none"; }

    std::string outside = dir / "outside";
    std::string victim = outside + "/shadow";   // stands for /etc/shadow
    std::string elsewhere = outside + "/kept";  // a folder of someone else's
};

// What stands at one of the program's names in the destination.
enum class Planted { LinkToFile, LinkToFolder, Fifo, Folder };

struct PlantedRow {
    const char* name;
    const char* at;  // relative to the destination
    Planted planted;
    bool nobody;
};

void PrintTo(const PlantedRow& row, std::ostream* out) { *out << row.name; }

// A run that replaces a changed copy meets something planted at one of the
// program's names. At the lock's or the journal's name a link is removed,
// never followed, and the run goes on; anything else there but a file
// refuses the run before anything is written. A link or a FIFO at a
// temporary's name (the run sweeps, as after a run cut short) is neither
// followed nor removed; a folder there is a temporary like any other, for the
// sweep to remove.
class PlantedEntry : public Bookkeeping, public testing::WithParamInterface<PlantedRow> {};

TEST_P(PlantedEntry, NeverWritesThroughItAndRefusesOnlyWhatIsNotAFile) {
    const PlantedRow& row = GetParam();
    if (row.nobody && !can_run_as_nobody()) GTEST_SKIP() << "cannot run as nobody here";
    const std::string at = row.at;
    const bool own_file = at == ".tarvo-lock" || at == ".tarvo-journal";
    const bool link = row.planted == Planted::LinkToFile || row.planted == Planted::LinkToFolder;
    write_file(victim, "root:$y$secret:19000:0:99999:7:::\n");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    write_file(elsewhere + "/own.txt", "own");
    store_settings(src, dst);
    // As nobody the victim is nobody's own private file, which a link
    // followed would let the run write.
    if (row.nobody) hand_to_nobody(dir);
    ASSERT_EQ(run(user(row.nobody)).exit_code, 0);
    change_source_file();

    const std::string path = dst + "/" + at;
    fs::remove(path);  // the lock file the first run left
    switch (row.planted) {
    case Planted::LinkToFile: fs::create_symlink(victim, path); break;
    case Planted::LinkToFolder: fs::create_directory_symlink(elsewhere, path); break;
    case Planted::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case Planted::Folder: write_file(path + "/inside", "inside"); break;
    }
    // Temporaries are looked at only by a sweep: the lock's note is made
    // that of a run cut short. Elsewhere it says the last run ended cleanly,
    // so that the journal is first opened to be written.
    if (!own_file) write_file(dst + "/.tarvo-lock", "filling\nfills 0000 -\n");
    if (row.nobody) hand_to_nobody(dir);
    const std::string outside_before = snapshot(outside);
    const std::string dst_before = snapshot(dst);
    const std::string log_before = log();

    const Outcome outcome = run(user(row.nobody));
    EXPECT_EQ(snapshot(outside), outside_before);
    if (own_file && !link) {
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(outcome.err,
                  "tarvo: cannot use " + dst + "/" + at + ": it is not a file; move it away and run again.\n");
        EXPECT_EQ(snapshot(dst), dst_before);
        EXPECT_EQ(log(), log_before);
        return;
    }
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_file(dst + "/0000/a.txt"), "changed");
    EXPECT_EQ(fs::last_write_time(dst + "/0000/a.txt"), fs::last_write_time(src + "/a.txt"));
    if (at == ".tarvo-lock") {
        EXPECT_EQ(kind_at(path), fs::file_type::regular);
        EXPECT_EQ(read_file(path), "ended cleanly\n");
    } else if (at == ".tarvo-journal") {
        EXPECT_EQ(kind_at(path), fs::file_type::not_found);
    } else if (link) {
        EXPECT_EQ(kind_at(path), fs::file_type::symlink);
        EXPECT_EQ(fs::read_symlink(path).string(), row.planted == Planted::LinkToFile ? victim : elsewhere);
    } else {
        EXPECT_EQ(kind_at(path), fs::file_type::fifo);
    }
}

const PlantedRow kPlantedRows[] = {
    {"LockLinkToFile", ".tarvo-lock", Planted::LinkToFile, false},
    {"LockLinkToFolder", ".tarvo-lock", Planted::LinkToFolder, false},
    {"LockFifo", ".tarvo-lock", Planted::Fifo, false},
    {"LockFolder", ".tarvo-lock", Planted::Folder, false},
    {"JournalLinkToFile", ".tarvo-journal", Planted::LinkToFile, false},
    {"JournalLinkToFolder", ".tarvo-journal", Planted::LinkToFolder, false},
    {"JournalFifo", ".tarvo-journal", Planted::Fifo, false},
    {"JournalFolder", ".tarvo-journal", Planted::Folder, false},
    {"TemporaryLinkToFile", ".tarvo-part-4242-1", Planted::LinkToFile, false},
    {"TemporaryLinkToFolder", ".tarvo-part-4242-1", Planted::LinkToFolder, false},
    {"TemporaryFifo", ".tarvo-part-4242-1", Planted::Fifo, false},
    {"HistoryTemporaryLinkToFile", "0000/.tarvo-part-4242-1", Planted::LinkToFile, false},
    {"HistoryTemporaryLinkToFolder", "0000/.tarvo-part-4242-1", Planted::LinkToFolder, false},
    {"HistoryTemporaryFifo", "0000/.tarvo-part-4242-1", Planted::Fifo, false},
    {"LockLinkToFileAsNobody", ".tarvo-lock", Planted::LinkToFile, true},
    {"JournalLinkToFileAsNobody", ".tarvo-journal", Planted::LinkToFile, true},
    {"LockFifoAsNobody", ".tarvo-lock", Planted::Fifo, true},
    {"HistoryTemporaryLinkToFolderAsNobody", "0000/.tarvo-part-4242-1", Planted::LinkToFolder, true},
};

INSTANTIATE_TEST_SUITE_P(Names, PlantedEntry, testing::ValuesIn(kPlantedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A link at the name the lock file's note gives for a partial tree is not a
// partial tree: the next new folder is made as usual and the link stays.
TEST_F(Bookkeeping, LinkAtThePartialTreesNameIsNotTakenOver) {
    write_file(elsewhere + "/own.txt", "own");
    store_settings(src, dst);
    fs::create_directories(dst);
    write_file(dst + "/.tarvo-lock", "ended cleanly\npartial .tarvo-part-4242-1\n");
    fs::create_directory_symlink(elsewhere, dst + "/.tarvo-part-4242-1");
    const std::string outside_before = snapshot(outside);

    const Outcome outcome = run();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(read_file(dst + "/0000/sub/b.txt"), "b");
    EXPECT_EQ(kind_at(dst + "/.tarvo-part-4242-1"), fs::file_type::symlink);
    EXPECT_EQ(snapshot(outside), outside_before);
}

// The lock's note names a history folder that is now a link (a run cut
// short was filling 0001): the sweep does not go through it, and each run
// writes the note again without piling up what the last one wrote.
TEST_F(Bookkeeping, LinkAtAFolderTheNoteNamesNeitherIsSweptNorPilesUpInTheNote) {
    write_file(elsewhere + "/.tarvo-part-4242-1/own.txt", "own");
    store_settings(src, dst);
    fs::create_directories(dst);
    write_file(dst + "/.tarvo-lock", "filling\nfills 0001 .tarvo-part-4242-2\n");
    fs::create_directory_symlink(elsewhere, dst + "/0001");
    const std::string outside_before = snapshot(outside);
    // The temporary names differ from run to run.
    const auto note = [this] {
        return std::regex_replace(read_file(dst + "/.tarvo-lock"), std::regex("tarvo-part-[0-9]+-[0-9]+"),
                                  "tarvo-part-N");
    };
    ASSERT_EQ(run().exit_code, 0);
    ASSERT_EQ(run().exit_code, 0);
    const std::string second = note();
    ASSERT_EQ(run().exit_code, 0);
    EXPECT_EQ(note(), second);
    EXPECT_EQ(snapshot(outside), outside_before);
    EXPECT_EQ(read_file(dst + "/0000/sub/b.txt"), "b");
}

// Whose lock file the destination holds.
struct LockRow {
    const char* name;
    bool root_owned;
    fs::perms bits;
};

void PrintTo(const LockRow& row, std::ostream* out) { *out << row.name; }

// An ordinary user may not write the lock file: the run is refused before
// anything is written, and what another run is filling stays as it is (the
// note names it, so a run that went on would sweep it or take it over).
class RefusedLock : public Bookkeeping, public testing::WithParamInterface<LockRow> {};

TEST_P(RefusedLock, RefusesTheRunBeforeAnythingIsWritten) {
    if (!can_run_as_nobody()) GTEST_SKIP() << "cannot run as nobody here";
    const LockRow& row = GetParam();
    store_settings(src, dst);
    write_file(prog + "/Tarvo.log", "2004/05/03  12:00:00         2  earlier pass\r\n");
    write_file(dst + "/.tarvo-lock", "filling\nfills 0000 .tarvo-part-77-1\n");
    write_file(dst + "/.tarvo-part-77-1/sub/b.txt", "b");
    hand_to_nobody(dir);
    if (row.root_owned) {
        ASSERT_EQ(chown((dst + "/.tarvo-lock").c_str(), 0, 0), 0);
    }
    fs::permissions(dst + "/.tarvo-lock", row.bits);
    const std::string before = snapshot(dst);
    const std::string log_before = log();

    const Outcome outcome = run(kAsNobody);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "tarvo: cannot lock " + dst +
                               "/.tarvo-lock: Permission denied; remove it if no other backup is running.\n");
    EXPECT_EQ(snapshot(dst), before);
    EXPECT_EQ(log(), log_before);
}

const LockRow kLockRows[] = {
    {"RootOwned0644", true, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read},
    {"OwnReadOnly0444", false, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read},
};

INSTANTIATE_TEST_SUITE_P(Owners, RefusedLock, testing::ValuesIn(kLockRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Two runs meet a link at the lock's name: the one that looks at the link
// after the other has replaced it by the lock file still takes its turn,
// waiting for the other, and neither writes through the link. strace holds
// the first run between finding the link and looking at what stands there.
class LinkedLockTwoRuns : public Bookkeeping, public testing::WithParamInterface<bool> {};

TEST_P(LinkedLockTwoRuns, BothTakeTheirTurns) {
    if (shell("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    const bool nobody = GetParam();
    if (nobody && !can_run_as_nobody()) GTEST_SKIP() << "cannot run as nobody here";
    write_file(victim, "root:$y$secret:19000:0:99999:7:::\n");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    store_settings(src, dst);
    fs::create_directories(dst);
    fs::create_symlink(victim, dst + "/.tarvo-lock");
    if (nobody) hand_to_nobody(dir);
    const std::string outside_before = snapshot(outside);
    const std::string trace = dir / "trace", hold = dir / "hold";
    const std::string first_err = dir / "err1", second_err = dir / "err2";

    std::atomic<int> first_code{-2}, second_code{-2};
    std::thread first = start("strace -f -qq -o " + sh_quoted(trace) +
                                  " -P .tarvo-lock -e trace=openat,newfstatat"
                                  " -e inject=newfstatat:delay_enter=1500000 " + user(nobody),
                              first_err, first_code);
    EXPECT_TRUE(wait_until([&] { return read_file(trace).find("ELOOP") != std::string::npos; }, 20))
        << read_file(trace);
    // The second run replaces the link by the lock file and holds the lock
    // while it places the new history folder.
    std::thread second = start("TARVO_TEST_HOLD_AT=placing TARVO_TEST_HOLD_FILE=" + sh_quoted(hold) + " " +
                                   user(nobody),
                               second_err, second_code);
    EXPECT_TRUE(wait_until([&] { return fs::exists(hold); }, 20)) << read_file(second_err);
    const std::string waiting = "tarvo: waiting for another run on " + dst + " to end\n";
    EXPECT_TRUE(wait_until([&] { return read_file(first_err) == waiting || first_code != -2; }, 20));
    EXPECT_EQ(read_file(first_err), waiting);
    fs::remove(hold);
    second.join();
    first.join();
    EXPECT_EQ(second_code, 0) << read_file(second_err);
    EXPECT_EQ(first_code, 0) << read_file(first_err);
    EXPECT_EQ(read_file(first_err), waiting);
    EXPECT_EQ(kind_at(dst + "/.tarvo-lock"), fs::file_type::regular);
    EXPECT_EQ(read_file(dst + "/0000/sub/b.txt"), "b");
    EXPECT_EQ(snapshot(outside), outside_before);
    EXPECT_EQ(log_entries(), pass_entry(2, src, dst) + pass_entry(2, src, dst));
}

INSTANTIATE_TEST_SUITE_P(Users, LinkedLockTwoRuns, testing::Bool(),
                         [](const auto& info) { return info.param ? "Nobody" : "Root"; });

// What becomes of a private source folder that has a backup.
enum class Change { Unreadable, Removed, Link };

struct SourceRow {
    const char* name;
    Change change;
    bool during;  // while the run is in an earlier folder, else between two runs
    bool nobody;
};

void PrintTo(const SourceRow& row, std::ostream* out) { *out << row.name; }

// The source holds the folders one and two beside sub, each with two files
// and a subfolder, which the walk enters in the order the source lists them:
// `earlier` first, `last` last.
class SourceFolders : public Bookkeeping {
protected:
    void SetUp() override {
        for (const char* folder : {"one", "two", "sub"}) {
            write_file(src + "/" + folder + "/f.txt", std::string("f of ") + folder);
            write_file(src + "/" + folder + "/inner/g.txt", std::string("g of ") + folder);
        }
        std::vector<std::string> order;
        for (const auto& entry : fs::directory_iterator(src))
            if (entry.is_directory()) order.push_back(entry.path().filename().string());
        ASSERT_EQ(order.size(), 3u);
        earlier = order.front();
        last = order.back();
        store_settings(src, dst);
    }

    // Runs the program with `prefix` while the earlier folder is new: the run
    // holds before placing it, with the last folder still to come, and
    // `change` is made then.
    Outcome run_changing(const std::string& prefix, const std::function<void()>& change) {
        fs::remove_all(dst + "/0000/" + earlier);
        const std::string hold = dir / "hold";
        std::atomic<int> code{-2};
        std::thread running =
            start("TARVO_TEST_HOLD_AT=placing TARVO_TEST_HOLD_FILE=" + sh_quoted(hold) + " " + prefix, dir / "err",
                  code);
        EXPECT_TRUE(wait_until([&] { return fs::exists(hold); }, 20));
        change();
        fs::remove(hold);
        running.join();
        EXPECT_EQ(read_file(dst + "/0000/" + earlier + "/f.txt"), read_file(src + "/" + earlier + "/f.txt"));
        return {code.load(), read_file(dir / "err")};
    }

    std::string earlier, last;
};

// A source folder that can no longer be read, is gone, or has become a link
// to another folder: its backup keeps its bits (0700, from the private
// source) and its content, and nothing is read through the link. A folder
// the run meets but cannot read is reported; one gone from the source, or a
// link to a folder (never entered), before the run lists it has nothing to
// report.
class ChangedSourceFolder : public SourceFolders, public testing::WithParamInterface<SourceRow> {};

TEST_P(ChangedSourceFolder, KeepsItsBackupAsItWas) {
    const SourceRow& row = GetParam();
    if (row.nobody && !can_run_as_nobody()) GTEST_SKIP() << "cannot run as nobody here";
    write_file(outside + "/f.txt", "other");
    write_file(outside + "/inner/g.txt", "other");
    write_file(outside + "/x.txt", "other");
    const std::string changed = src + "/" + last, backup = dst + "/0000/" + last;
    fs::permissions(changed, fs::perms::owner_all);
    if (row.nobody) hand_to_nobody(dir);
    ASSERT_EQ(run(user(row.nobody)).exit_code, 0);
    ASSERT_EQ(bits_of(backup), "700");
    const std::string before = snapshot(backup);

    const auto change = [&] {
        if (row.change == Change::Unreadable) {
            fs::permissions(changed, fs::perms::none);
            return;
        }
        fs::remove_all(changed);
        if (row.change == Change::Link) fs::create_directory_symlink(outside, changed);
    };
    Outcome outcome{-2, {}};
    if (row.during) {
        outcome = run_changing(user(row.nobody), change);
    } else {
        change();
        outcome = run(user(row.nobody));
    }

    EXPECT_EQ(snapshot(backup), before);
    const char* reason = row.change == Change::Unreadable ? "Permission denied"
                         : row.change == Change::Removed  ? "No such file or directory"
                                                          : "Too many levels of symbolic links";
    if (row.during || row.change == Change::Unreadable) {
        EXPECT_EQ(outcome.exit_code, 3);
        EXPECT_EQ(outcome.err, "tarvo: cannot copy " + changed + ": " + reason + "\n");
    } else {
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.err, "");
    }
}

const SourceRow kSourceRows[] = {
    {"UnreadableBetweenRunsAsNobody", Change::Unreadable, false, true},
    {"RemovedBetweenRuns", Change::Removed, false, false},
    {"RemovedBetweenRunsAsNobody", Change::Removed, false, true},
    {"LinkBetweenRuns", Change::Link, false, false},
    {"LinkBetweenRunsAsNobody", Change::Link, false, true},
    {"UnreadableDuringRunAsNobody", Change::Unreadable, true, true},
    {"RemovedDuringRun", Change::Removed, true, false},
    {"RemovedDuringRunAsNobody", Change::Removed, true, true},
    {"LinkDuringRun", Change::Link, true, false},
    {"LinkDuringRunAsNobody", Change::Link, true, true},
};

INSTANTIATE_TEST_SUITE_P(Changes, ChangedSourceFolder, testing::ValuesIn(kSourceRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder open to all is replaced, while the run is in an earlier folder,
// by a private one holding a newer file of the same name: that file is never
// copied into a backup folder open to all. The bits a backup folder gets are
// those of the folder whose files are copied.
TEST_F(SourceFolders, FolderReplacedByAPrivateOneNeverOpensItsFilesToOthers) {
    const std::string changed = src + "/" + last, backup = dst + "/0000/" + last;
    ASSERT_EQ(run().exit_code, 0);
    const Outcome outcome = run_changing("", [&] {
        fs::rename(changed, dir / "old");
        write_file(changed + "/f.txt", "private, and longer");
        fs::permissions(changed, fs::perms::owner_all);
    });
    EXPECT_NE(outcome.exit_code, -1) << outcome.err;
    if (read_file(backup + "/f.txt") == "private, and longer") {
        EXPECT_EQ(bits_of(backup), "700");
    }
}

}  // namespace
