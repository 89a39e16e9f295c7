/*
 * Drives backup::run on a temporary tree: a source holding a.txt and sub/b.txt, a destination that
 * does not exist yet and a program folder that receives Tarvo.log. Each test adjusts the stored
 * Settings, runs with the clock fixed at Monday 2004/05/10 08:15:02, and checks the copied
 * folders, the log text and the lock file. The close callback only counts requests, so a run that
 * throws leaves the count at 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backup/run.h"
#include "settings/errors.h"
#include "support/log_text.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeClock;
using testing_support::kSep;
using testing_support::kYearFirst;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class BackupRun : public testing::Test {
protected:
    BackupRun() {
        write_file(src + "/a.txt", "a");
        write_file(src + "/sub/b.txt", "b");
        fs::create_directory(exe);
    }

    // The second and third fields are the folders actually copied, while the stored Settings
    // supply what is logged; here both are the same. Tarvo.log goes in the folder named by the exe
    // + kSep prefix.
    void run() {
        backup::run({stored, stored.FromDir, stored.ToDir, clock, kYearFirst, exe + kSep, file_count,
                     [this] { ++close_requests; }});
    }
    std::string log() { return read_file(exe + "/Tarvo.log"); }

    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "bk";
    std::string exe = dir / "exe";
    FakeClock clock{{2004, 5, 10}, {8, 15, 2}};  // a Monday
    // Fields in order FromDir, ToDir, BaseDate, History, Day, BackUpLog. With History 7 on a
    // Monday the history folder is 0001, and Day 7 makes the dated folder due.
    settings::Settings stored{src, dst, "2004/05/03", 7, 7, 1};
    int file_count = 0;
    int close_requests = 0;
};

TEST_F(BackupRun, HistoryAndDayPassesWithTheirLogLines) {
    run();
    EXPECT_EQ(read_file(dst + "/0001/sub/b.txt"), "b");
    EXPECT_EQ(read_file(dst + "/20040510/a.txt"), "a");
    // One line per pass, history first: date, time, the file count right-aligned in ten columns,
    // then the logged source and destination folder, each separated by two blanks and ended by
    // CRLF.
    EXPECT_EQ(log(), "2004/05/10  08:15:02         2  " + src + "  " + dst + kSep + "0001\r\n" +
                         "2004/05/10  08:15:02         2  " + src + "  " + dst + kSep + "20040510\r\n");
    EXPECT_EQ(close_requests, 1);
}

// The destination's folders are searched for what a run left behind only
// when the last run did not end cleanly, as its lock file's note says.
TEST_F(BackupRun, LeftoversAreSoughtOnlyAfterARunThatDidNotEndCleanly) {
    stored.Day = 0;
    const std::string leftover = dst + kSep + "0001" + kSep + "sub" + kSep + ".tarvo-part-999999-1";
    write_file(leftover + kSep + "torn", "a new folder never put in place");
    // The note "running" marks a run that never finished, so this run searches the destination and
    // removes the partial folder.
    write_file(dst + "/.tarvo-lock", "running\n");  // a run killed on its way
    run();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(read_file(dst + "/.tarvo-lock"), "ended cleanly\n");
    // The first run rewrote the note as ended cleanly, so this planted folder is not searched for.
    write_file(leftover + kSep + "torn", "not made by any run");
    run();
    EXPECT_TRUE(fs::exists(leftover));  // not sought: nothing was left
    EXPECT_EQ(close_requests, 2);
}

TEST_F(BackupRun, NoLogLinesWithoutBackUpLogAndNoDayFolderWhenNotDue) {
    stored.BackUpLog = 0;
    stored.Day = 3;  // 7 days after BaseDate: not due
    run();
    EXPECT_TRUE(fs::exists(dst + "/0001/a.txt"));
    // Only the history folder and the lock file, since Day 3 is not due.
    EXPECT_EQ(std::distance(fs::directory_iterator(dst), {}), 2);  // 0001 and the lock
    EXPECT_TRUE(fs::exists(dst + "/.tarvo-lock"));
    EXPECT_FALSE(fs::exists(exe + "/Tarvo.log"));
    EXPECT_EQ(close_requests, 1);
}

TEST_F(BackupRun, RefusedPairLogsLineCWhateverBackUpLog) {
    stored.ToDir = src + "/bk";
    stored.BackUpLog = 0;
    // The trailing Ctrl-Z is dropped, so the refusal line follows the earlier text directly.
    write_file(exe + "/Tarvo.log", "earlier\r\n\x1A");
    run();
    EXPECT_EQ(log(), "earlier\r\n2004/05/10  08:15:02         0  " + src + "  " + src + "/bk  " +
                         testing_support::kRefusalInLog + "\r\n");
    EXPECT_FALSE(fs::exists(src + "/bk"));
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_EQ(close_requests, 1);
}

TEST_F(BackupRun, CopiesFromTheEditTextsButLogsTheStoredFolders) {
    write_file(dir / "other/x", "x");
    backup::run({stored, dir / "other", dir / "elsewhere", clock, kYearFirst, exe + kSep, file_count, [] {}});
    EXPECT_TRUE(fs::exists(dir / "elsewhere/0001/x"));
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_NE(log().find("         1  " + src + "  " + dst + kSep + "0001"), std::string::npos);
}

TEST_F(BackupRun, LogFailureStopsTheRunWithoutClosing) {
    // A folder where the log file should be makes the first log write fail with IoError code 5.
    fs::create_directory(exe + "/Tarvo.log");
    try {
        run();
        FAIL() << "no error";
    } catch (const settings::IoError& e) {
        EXPECT_EQ(e.code(), 5);
    }
    // The history pass copies and then logs, so the failure comes after its copy and before the
    // day pass.
    EXPECT_TRUE(fs::exists(dst + "/0001/a.txt"));  // copied before the failure
    EXPECT_FALSE(fs::exists(dst + "/20040510"));
    EXPECT_EQ(close_requests, 0);
}

TEST_F(BackupRun, ScheduleErrorsStopBeforeAnyCopy) {
    stored.History = 0;
    EXPECT_THROW(run(), settings::DivisionError);
    stored.History = 10;
    // Not a date in the year-first form, so reading BaseDate throws; neither error leaves a
    // destination folder.
    stored.BaseDate = "03.05.2004";
    EXPECT_THROW(run(), settings::ConvertError);
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_EQ(close_requests, 0);
}

TEST_F(BackupRun, OverlongLogLineIsRefusedBeforeWriting) {
    // With 4100 extra characters the log line passes 4096 characters, and it is refused as a
    // ConvertError before Tarvo.log is created.
    stored.FromDir = src + std::string(4100, 'x');  // logged, not copied from
    stored.ToDir = dst;
    try {
        backup::run({stored, src, dst, clock, kYearFirst, exe + kSep, file_count, [] {}});
        FAIL() << "no error";
    } catch (const settings::ConvertError& e) {
        EXPECT_STREQ(e.what(), "結果が 4096 文字以上あります");
    }
    EXPECT_FALSE(fs::exists(exe + "/Tarvo.log"));
}

}  // namespace
