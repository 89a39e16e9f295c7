// The built program's record of its runs and `tarvo --status` over it: what
// runs leave in Tarvo.status, what --status prints from a record and the
// destination, and its exit code for a monitoring script.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <chrono>

#include "support/program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::capture;
using testing_support::Outcome;
using testing_support::read_file;
using testing_support::sh_quoted;
using testing_support::write_file;

constexpr char kNow[] = "2026-03-14 12:00:00";  // the status's clock, in UTC

// The systemctl that --status finds on PATH, standing in for the user's
// service manager, which this machine does not run.
enum class Manager { None, TimerOn, TimerOff, NoTimer };

class ProgramStatus : public testing_support::ProgramTest {
protected:
    ProgramStatus() { fs::create_directories(bin); }

    void stand_in_systemctl(Manager manager) const {
        std::string script = "#!/bin/sh\n";
        switch (manager) {
        case Manager::None:  // as systemctl says it without a user manager
            script += "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n";
            break;
        case Manager::TimerOn:
            script += "printf 'LoadState=loaded\\nActiveState=active\\nNextElapseUSecRealtime=Sun 2026-03-15 "
                      "02:00:00 UTC\\n'\n";
            break;
        case Manager::TimerOff:
            script += "printf 'LoadState=loaded\\nActiveState=inactive\\nNextElapseUSecRealtime=\\n'\n";
            break;
        case Manager::NoTimer:
            script += "printf 'LoadState=not-found\\nActiveState=inactive\\n'\n";
            break;
        }
        write_file(bin + "/systemctl", script);
        fs::permissions(bin + "/systemctl", fs::perms::owner_all);
    }

    // tarvo --status from cwd at kNow, headless; standard output alone.
    testing_support::Captured status(const std::string& args = "", Manager manager = Manager::None,
                                     const std::string& variables = "") const {
        stand_in_systemctl(manager);
        return capture("cd " + sh_quoted(cwd) + " && env -u DISPLAY -u WAYLAND_DISPLAY TZ=UTC PATH=" +
                       sh_quoted(bin) + ":/usr/bin:/bin " + variables + " faketime " + sh_quoted(kNow) + " " +
                       sh_quoted(prog + "/tarvo") + " --status " + args + " 2>/dev/null");
    }

    std::string record_path() const { return prog + "/Tarvo.status"; }

    std::string bin = dir / "bin";
};

bool has_line(const std::string& output, const std::string& line) {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

// ---------------------------------------------------------------------------
// --status over records

// A run that could not copy one file, three days after the last clean one,
// with folders in the destination: one filled as the record says, one as
// the log says, one of neither, and a folder of the user's that is none.
TEST_F(ProgramStatus, FailedRunPrintsEverythingAndEndsWithOne) {
    store_settings(src, dst);
    write_file(record_path(), "# a record\n\ndestination: " + dst +
                                  "\nlast run: 2026-03-14 02:00:05\nexit code: 3\n"
                                  "pass: history 0003, ended 2026-03-14 02:00:04, files 140, copied 12, not copied 1, "
                                  "bytes 52011\n"
                                  "last clean run: 2026-03-11 02:00:04\n"
                                  "last run with failures: 2026-03-14 02:00:05\n"
                                  "filled: history 0003, ended 2026-03-14 02:00:04, files 140, copied 12, not copied "
                                  "1, bytes 52011\n");
    write_file(prog + "/Tarvo.log", "2026/03/10  02:00:04         2  " + src + "  " + dst + "/0001\r\n");
    for (const char* folder : {"0003", "0001", "20260301", "notes"}) fs::create_directories(dst + "/" + folder);

    const auto outcome = status();
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.output, "Settings: " + prog + "/Tarvo.txt\n"
                              "Source: " + src + "\n"
                              "Destination: " + dst + "\n"
                              "Disk: there\n"
                              "Last run: 2026-03-14 02:00:05, exit code 3: 1 file was not copied\n"
                              "  history folder 0003: 140 files, 12 copied, 1 not copied, 52,011 bytes\n"
                              "Last good backup: 2026-03-11 02:00:04, 3 days 9 hours ago\n"
                              "Folders in the destination:\n"
                              "  0001  last filled 2026-03-10 02:00:04\n"
                              "  0003  last filled 2026-03-14 02:00:04\n"
                              "  20260301  no fill recorded\n"
                              "Daily timer: unknown, no systemd user manager answers\n");
}

struct StatusRow {
    const char* name;
    const char* record_exit;  // nullptr: no record
    const char* args;
    int exit_code;
    std::vector<std::string> lines;
    const char* last_clean = "2026-03-13 02:00:05";
};

void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }

class StatusOfRecord : public ProgramStatus, public testing::WithParamInterface<StatusRow> {};

// The record's last clean run was 2026-03-13 02:00:05, 1 day 9 hours before kNow.
TEST_P(StatusOfRecord, ExitCodeAndLines) {
    const StatusRow& row = GetParam();
    store_settings(src, dst);
    if (row.record_exit)
        write_file(record_path(), "destination: " + dst + "\nlast run: 2026-03-14 02:00:05\nexit code: " +
                                      row.record_exit + "\nlast clean run: " + row.last_clean + "\n");
    const auto outcome = status(row.args);
    EXPECT_EQ(outcome.exit_code, row.exit_code) << outcome.output;
    for (const std::string& line : row.lines) EXPECT_TRUE(has_line(outcome.output, line)) << line << "\n" << outcome.output;
    if (row.exit_code == 0) {
        EXPECT_EQ(outcome.output.find("older than"), std::string::npos);
    }
}

const StatusRow kStatusRows[] = {
    {"CleanRun", "0", "", 0,
     {"Last run: 2026-03-14 02:00:05, exit code 0: ended cleanly",
      "Last good backup: 2026-03-13 02:00:05, 1 day 9 hours ago"}},
    {"CleanRunWithinMaxAge", "0", "--max-age=2", 0, {"Last good backup: 2026-03-13 02:00:05, 1 day 9 hours ago"}},
    {"CleanRunOlderThanMaxAge", "0", "--max-age=1", 1, {"the last good backup is older than 1 days"}},
    {"StoppedRun", "143", "", 1, {"Last run: 2026-03-14 02:00:05, exit code 143: stopped"}},
    {"FailedRunWithinMaxAge", "1", "--max-age=5", 1, {"Last run: 2026-03-14 02:00:05, exit code 1: failed"}},
    {"NoRecord", nullptr, "", 1, {"Last run: no run recorded", "Last good backup: none recorded"}},
    {"NoRecordWithMaxAge", nullptr, "--max-age=30", 1,
     {"Last run: no run recorded", "the last good backup is older than 30 days"}},
    // A block written by hand or by another program: no exit code, or none
    // the program ends with, is no clean run.
    {"NoExitCode", "", "", 1, {"Last run: 2026-03-14 02:00:05, exit code -1: ended"}},
    {"ExitCodeBeyondAByte", "256", "", 1, {"Last run: 2026-03-14 02:00:05, exit code -1: ended"}},
    // A clean run timed by a clock years ahead tells no age.
    {"CleanRunAheadOfTheClock", "0", "--max-age=30", 1, {"the last good backup is older than 30 days"},
     "2030-01-01 00:00:00"},
};

INSTANTIATE_TEST_SUITE_P(Rows, StatusOfRecord, testing::ValuesIn(kStatusRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct TimerRow {
    const char* name;
    Manager manager;
    const char* line;
};

void PrintTo(const TimerRow& row, std::ostream* os) { *os << row.name; }

class StatusOfTimer : public ProgramStatus, public testing::WithParamInterface<TimerRow> {};

TEST_P(StatusOfTimer, SaysWhatTheManagerAnswers) {
    store_settings(src, dst);
    const auto outcome = status("", GetParam().manager);
    EXPECT_TRUE(has_line(outcome.output, GetParam().line)) << outcome.output;
}

const TimerRow kTimerRows[] = {
    {"NoUserManager", Manager::None, "Daily timer: unknown, no systemd user manager answers"},
    {"On", Manager::TimerOn, "Daily timer: on, next run Sun 2026-03-15 02:00:00 UTC"},
    {"Off", Manager::TimerOff, "Daily timer: off (systemctl --user enable --now tarvo.timer turns it on)"},
    {"NotInstalled", Manager::NoTimer, "Daily timer: not installed"},
};

INSTANTIATE_TEST_SUITE_P(Rows, StatusOfTimer, testing::ValuesIn(kTimerRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the stand-in, no systemctl at all answers no better.
TEST_F(ProgramStatus, NoSystemctlOnPathIsUnknown) {
    store_settings(src, dst);
    const auto outcome = capture("cd " + sh_quoted(cwd) + " && env -u DISPLAY PATH=" + sh_quoted(dir.str()) + " " +
                                 sh_quoted(prog + "/tarvo") + " --status 2>/dev/null");
    EXPECT_TRUE(has_line(outcome.output, "Daily timer: unknown, no systemd user manager answers")) << outcome.output;
}

// ---------------------------------------------------------------------------
// What runs record

TEST_F(ProgramStatus, CleanRunIsRecordedAndStatusEndsWithZero) {
    store_settings(src, dst);
    const Outcome run_outcome = run();
    ASSERT_EQ(run_outcome.exit_code, 0) << run_outcome.err;
    const std::string record = read_file(record_path());
    EXPECT_NE(record.find("destination: " + dst + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("exit code: 0\n"), std::string::npos) << record;
    EXPECT_NE(record.find(", files 2, copied 2, not copied 0, bytes 2\n"), std::string::npos) << record;
    const std::string log = read_file(prog + "/Tarvo.log");
    EXPECT_EQ(log_entries(), pass_entry(2, src, dst));  // the log's lines stay as they were

    fs::remove(prog + "/Tarvo.log");  // the fill time comes from the record
    const auto outcome = capture("cd " + sh_quoted(cwd) + " && env -u DISPLAY PATH=" + sh_quoted(dir.str()) + " " +
                                 sh_quoted(prog + "/tarvo") + " --status --max-age=1 2>/dev/null");
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_NE(outcome.output.find(", exit code 0: ended cleanly\n  history folder 0000: 2 files, 2 copied, 0 not "
                                  "copied, 2 bytes\n"),
              std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("\n  0000  last filled "), std::string::npos) << outcome.output;
}

TEST_F(ProgramStatus, RunWithAnUnreadableFileIsRecordedWithThree) {
    if (!testing_support::can_run_as_nobody()) GTEST_SKIP() << "cannot run as user nobody here";
    write_file(src + "/locked.txt", "secret");
    fs::permissions(src + "/locked.txt", fs::perms::none);
    store_settings(src, dst);
    ASSERT_NO_FATAL_FAILURE(testing_support::hand_to_nobody(dir));
    ASSERT_EQ(run(testing_support::kAsNobody).exit_code, 3);
    const std::string record = read_file(record_path());
    EXPECT_NE(record.find("exit code: 3\n"), std::string::npos) << record;
    EXPECT_NE(record.find(", files 3, copied 2, not copied 1, bytes 2\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\nlast run with failures: "), std::string::npos) << record;
    EXPECT_EQ(record.find("\nlast clean run: "), std::string::npos) << record;
}

// A stick that is not plugged in: the refused start is recorded, and
// --status says the disk is missing.
TEST_F(ProgramStatus, MissingDiskIsRecordedAndShown) {
    const std::string root = fs::weakly_canonical(dir / "sys").string();
    fs::create_directories(root + "/media/alice");
    write_file(root + "/etc/passwd", "alice:x:1000:1000::/home/alice:/bin/sh\n");
    const std::string to = root + "/media/alice/STICK/Backup";
    store_settings(src, to);
    const std::string mounts = "TARVO_MOUNTS_ROOT=" + sh_quoted(root);
    ASSERT_EQ(run(mounts).exit_code, 2);

    const auto outcome = status("", Manager::None, mounts);
    EXPECT_EQ(outcome.exit_code, 1);
    const std::string refusal = "the destination's disk is not mounted: " + root + "/media/alice/STICK";
    EXPECT_TRUE(has_line(outcome.output, "Disk: not mounted: " + root + "/media/alice/STICK")) << outcome.output;
    EXPECT_NE(outcome.output.find(", exit code 2: not started: " + refusal + "\n"), std::string::npos)
        << outcome.output;
    EXPECT_TRUE(has_line(outcome.output, "Folders in the destination: none")) << outcome.output;
}

// ---------------------------------------------------------------------------
// The record's own write

// Killed with the new record whole under its temporary name: the old one
// stays, whole; the next run replaces it.
TEST_F(ProgramStatus, KillDuringTheRecordsWriteLeavesTheOldRecord) {
    store_settings(src, dst);
    ASSERT_EQ(run().exit_code, 0);
    const std::string old_record = read_file(record_path());

    write_file(src + "/c.txt", "c");
    // An hour old: a copy of a file written just before it is read is made again by the next run.
    fs::last_write_time(src + "/c.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
    const std::string hold = dir / "hold";
    const pid_t pid = testing_support::start_program(
        prog + "/tarvo", cwd, {"TARVO_TEST_HOLD_AT=record written", "TARVO_TEST_HOLD_FILE=" + hold});
    ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(hold); }, 30));
    kill(pid, SIGKILL);
    testing_support::wait_for(pid, 10);
    EXPECT_EQ(read_file(record_path()), old_record);
    fs::remove(hold);

    ASSERT_EQ(run().exit_code, 0);
    const std::string record = read_file(record_path());
    EXPECT_NE(record, old_record);
    EXPECT_NE(record.find(", files 3, copied 0, not copied 0, bytes 0\n"), std::string::npos) << record;
    // The killed run's temporary went with the next run's record.
    for (const auto& entry : fs::directory_iterator(prog))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".Tarvo.status-")) << entry.path();
}

// Two runs ending at once: the one that ends last finds the other's outcome
// in the record and adds its own, so a failure is never covered by a clean
// run that ended before it.
TEST_F(ProgramStatus, RunsEndingAtOnceKeepEachOutcome) {
    store_settings(src, dst);
    const std::string hold = dir / "hold";
    const pid_t clean = testing_support::start_program(
        prog + "/tarvo", cwd, {"TARVO_TEST_HOLD_AT=record written", "TARVO_TEST_HOLD_FILE=" + hold});
    ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(hold); }, 30));
    store_settings(src, dst, 0);  // History 0: the next run fails
    const pid_t failing = testing_support::start_program(prog + "/tarvo", cwd, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // it waits for the record
    fs::remove(hold);
    EXPECT_EQ(testing_support::wait_for(clean, 30), 0);
    EXPECT_EQ(testing_support::wait_for(failing, 30), 1);
    const std::string record = read_file(record_path());
    EXPECT_NE(record.find("\nexit code: 1\nreason: "), std::string::npos) << record;
    EXPECT_NE(record.find("\nlast clean run: "), std::string::npos) << record;
    EXPECT_EQ(status().exit_code, 1);
}

// A record the run cannot read is left as it is, with every destination's
// history in it, and --status says why it shows none.
TEST_F(ProgramStatus, UnreadableRecordIsKeptAndNamed) {
    if (!testing_support::can_run_as_nobody()) GTEST_SKIP() << "cannot run as user nobody here";
    store_settings(src, dst);
    const std::string kept = "destination: /elsewhere\nlast run: 2026-03-14 02:00:05\nexit code: 0\n";
    ASSERT_NO_FATAL_FAILURE(testing_support::hand_to_nobody(dir));
    write_file(record_path(), kept);  // the root's, for the root alone
    fs::permissions(record_path(), fs::perms::owner_read | fs::perms::owner_write);
    const Outcome outcome = run(testing_support::kAsNobody);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_NE(outcome.err.find("tarvo: the outcome of the run cannot be kept in " + record_path() +
                               ": Permission denied\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(read_file(record_path()), kept);
    const auto shown = status("", Manager::None, testing_support::kAsNobody);
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_TRUE(has_line(shown.output, "the record of the runs " + record_path() + " cannot be read: Permission denied"))
        << shown.output;
}

// One stop is recorded with its exit code, beside the clean run before it;
// a second stop ends the program at once and records nothing.
TEST_F(ProgramStatus, OneStopIsRecordedASecondRecordsNothing) {
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals);
        fs::remove_all(dst);
        fs::remove(record_path());
        store_settings(src, dst);
        ASSERT_EQ(run().exit_code, 0);
        const std::string clean_record = read_file(record_path());
        write_file(src + "/a.txt", "a, changed " + std::to_string(signals));
        const std::string hold = dir / "hold";
        const pid_t pid = testing_support::start_program(
            prog + "/tarvo", cwd, {"TARVO_TEST_HOLD_AT=named", "TARVO_TEST_HOLD_FILE=" + hold});
        ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(hold); }, 30));
        kill(pid, SIGTERM);
        // Apart, so that the system does not merge them into one.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (signals == 2) kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fs::remove(hold);
        EXPECT_EQ(testing_support::wait_for(pid, 30), 143);
        const std::string record = read_file(record_path());
        if (signals == 1) {
            EXPECT_NE(record.find("exit code: 143\n"), std::string::npos) << record;
            EXPECT_NE(record.find("\nlast clean run: "), std::string::npos) << record;
        } else {
            EXPECT_EQ(record, clean_record);
        }
    }
}

}  // namespace
