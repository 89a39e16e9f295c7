/*
 * Table-driven checks of backup planning: is_valid_pair, which refuses an empty folder or a
 * destination lying in the source, first on plain text and then, outside Windows, on real folders
 * reached through links and dot segments; and history_number with day_folder_due, fed a
 * ScheduleInput of History, Day, BaseDate text, clock and locale. Separate tests pin the division
 * error for History 0 and show that BaseDate is parsed only by the cases that need it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "backup/folder_pair.h"
#include "backup/schedule.h"
#include "settings/errors.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using platform::CivilDate;
using testing_support::FakeClock;
using testing_support::kYearFirst;

struct PairRow {
    const char* name;
    const char* from;
    const char* to;
    bool valid;
};

// Lets GoogleTest name a failing row by its name instead of dumping the struct.
void PrintTo(const PairRow& row, std::ostream* os) { *os << row.name; }

class FolderPair : public testing::TestWithParam<PairRow> {};

TEST_P(FolderPair, RefusesEmptyAndContainedSource) {
    EXPECT_EQ(backup::is_valid_pair(GetParam().from, GetParam().to), GetParam().valid);
}

// The rows show a plain text prefix test, folded only for ASCII letters: /doc refuses /docs/bk and
// /WORK refuses /work2, while /Ä and /ä count as different.
const PairRow kPairRows[] = {
    {"Separate", "/data", "/bk", true},
    {"EmptySource", "", "/bk", false},
    {"EmptyDestination", "/data", "", false},
    {"DestinationInsideSource", "/data", "/data/bk", false},
    {"SourceNameInsideDestination", "/doc", "/docs/bk", false},
    {"CaseInsensitive", "/WORK", "/work2", false},
    {"SourceInsideDestinationIsFine", "/bk/data", "/bk", true},
    {"OnlyAsciiFolded", "/Ä", "/ä/bk", true},
};

INSTANTIATE_TEST_SUITE_P(Rows, FolderPair, testing::ValuesIn(kPairRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Destinations that are the source on the disk, whatever their text says.
#ifndef _WIN32
// Links and bind mounts: the Linux spellings of one folder.
struct DiskPairRow {
    const char* name;
    const char* from;  // below a fresh folder holding data/, data/sub/, other/ and links
    const char* to;
    bool valid;
};

void PrintTo(const DiskPairRow& row, std::ostream* os) { *os << row.name; }

class FolderPairOnDisk : public testing::TestWithParam<DiskPairRow> {};

TEST_P(FolderPairOnDisk, RefusesTheSourceByAnySpelling) {
    namespace fs = std::filesystem;
    testing_support::TempDir dir;
    fs::create_directories(dir / "data/sub");
    fs::create_directories(dir / "other");
    fs::create_directory_symlink(dir / "data", dir / "into-source");
    fs::create_directory_symlink(dir / "other", dir / "elsewhere");
    // The table paths are joined to the temporary folder's text as they stand, keeping their
    // doubled separators and dot segments.
    const std::string from = dir.str() + GetParam().from;
    const std::string to = dir.str() + GetParam().to;
    EXPECT_EQ(backup::is_valid_pair(from, to), GetParam().valid) << from << " -> " << to;
}

// into-source links to data and elsewhere to other; a destination that reaches the source through
// any spelling is refused, even below folders not made yet, while a missing source refuses
// nothing.
const DiskPairRow kDiskPairRows[] = {
    {"TrailingSeparator", "data/", "data", false},
    {"DoubledSeparator", "data//sub", "data/sub/bk", false},
    {"DotDot", "data", "other/../data/bk", false},
    {"DotDotToTheSourceItself", "data/sub", "data/sub/../sub", false},
    {"LinkIntoSource", "data", "into-source/bk", false},
    {"LinkToSourceItself", "data/sub", "into-source/sub", false},
    {"MissingFoldersBelowALink", "data", "into-source/new/deeper", false},
    {"LinkElsewhere", "data", "elsewhere/bk", true},
    {"SourceMissing", "gone", "other/bk", true},
    {"Sibling", "data/sub", "other/sub", true},
};

INSTANTIATE_TEST_SUITE_P(Rows, FolderPairOnDisk, testing::ValuesIn(kDiskPairRows),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// As the rows show, history_number gives the weekday for History 7 (Sunday 0 to Saturday 6), the
// day of the month for 32, and otherwise days since BaseDate with a C++ truncating remainder: 13
// days with 10 or -10 gives 3, two days early gives -2.
struct ScheduleRow {
    const char* name;
    CivilDate today;
    int history;
    int day;
    const char* base_date;
    int history_number;
    bool day_folder_due;
};

void PrintTo(const ScheduleRow& row, std::ostream* os) { *os << row.name; }

class Schedule : public testing::TestWithParam<ScheduleRow> {};

// As the rows show, day_folder_due holds when days since BaseDate is a multiple of Day, and also
// on Mondays for Day 7 and on the 1st for Day 32: 2027/01/10 is 32 days after 2026/12/09, so due;
// 2026/12/10 with Day 7 is not.
TEST_P(Schedule, HistoryFolderAndDayFolder) {
    const ScheduleRow& row = GetParam();
    const FakeClock clock(row.today);
    const std::string base = row.base_date;
    const backup::ScheduleInput input{row.history, row.day, base, clock, kYearFirst};
    EXPECT_EQ(backup::history_number(input), row.history_number);
    EXPECT_EQ(backup::day_folder_due(input), row.day_folder_due);
}

// 2026-12-13 is a Sunday, 2026-12-12 a Saturday, 2026-12-14 a Monday,
// 2026-12-09 a Wednesday.
const ScheduleRow kScheduleRows[] = {
    {"WeekdayOnSunday", {2026, 12, 13}, 7, 1, "2026/12/01", 0, true},
    {"WeekdayOnSaturday", {2026, 12, 12}, 7, 1, "2026/12/01", 6, true},
    {"DayOfMonthOnFifth", {2026, 12, 5}, 32, 32, "2026/12/04", 5, false},
    {"CycleOnBaseDate", {2026, 12, 9}, 10, 2, "2026/12/09", 0, true},
    {"CycleThirteenDaysOn", {2026, 12, 22}, 10, 2, "2026/12/09", 3, false},
    {"BaseDateInFutureIsNegative", {2026, 12, 7}, 10, 2, "2026/12/09", -2, true},
    {"DayFolderOnMonday", {2026, 12, 14}, 7, 7, "2026/12/09", 1, true},
    {"DayFolderOnBaseWeekday", {2026, 12, 16}, 7, 7, "2026/12/09", 3, true},
    {"NoDayFolderOnThursday", {2026, 12, 10}, 7, 7, "2026/12/09", 4, false},
    {"DayFolderOnFirst", {2027, 1, 1}, 32, 32, "2026/12/09", 1, true},
    {"DayFolderOn32ndDay", {2027, 1, 10}, 32, 32, "2026/12/09", 10, true},
    {"NegativeCycle", {2026, 12, 22}, -10, 5, "2026/12/09", 3, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, Schedule, testing::ValuesIn(kScheduleRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A remainder by History 0 raises DivisionError with the message below.
TEST(Schedule, HistoryZeroIsDivisionError) {
    const FakeClock clock({2026, 12, 9});
    const std::string base = "2026/12/01";
    try {
        backup::history_number({0, 0, base, clock, kYearFirst});
        FAIL() << "no error";
    } catch (const settings::DivisionError& e) {
        EXPECT_STREQ(e.what(), "0 による除算");
    }
}

TEST(Schedule, BaseDateReadOnlyWhenNeeded) {
    const FakeClock monday({2026, 12, 14});
    const std::string bad = "2026-12-01";
    // Weekday and day-of-month folders and a Monday day folder never read BaseDate.
    EXPECT_EQ(backup::history_number({7, 7, bad, monday, kYearFirst}), 1);
    EXPECT_EQ(backup::history_number({32, 7, bad, monday, kYearFirst}), 14);
    EXPECT_TRUE(backup::day_folder_due({7, 7, bad, monday, kYearFirst}));
    try {
        backup::history_number({10, 0, bad, monday, kYearFirst});
        FAIL() << "no error";
    } catch (const settings::ConvertError& e) {
        EXPECT_STREQ(e.what(), "'2026-12-01' は日付ではありません");
    }
    // Day 32 on a day other than the 1st falls back to the count from BaseDate and so parses it.
    EXPECT_THROW(backup::day_folder_due({7, 32, bad, monday, kYearFirst}), settings::ConvertError);
    // ConvertError, not DivisionError: BaseDate is parsed before the remainder by 0 is taken.
    EXPECT_THROW(backup::history_number({0, 0, bad, monday, kYearFirst}), settings::ConvertError);
}

}  // namespace
