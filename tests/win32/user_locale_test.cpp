// What follows the user's locale: the stored files' code page and the date
// formats. Run under the Japanese locale (code page 932, the one the program
// is made for) and under US English (code page 1252).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "backup/run_log.h"
#include "platform/locale.h"
#include "settings/settings.h"
#include "support/fake_clock.h"
#include "support/log_text.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FakeClock;
using testing_support::kYearFirst;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kMark = "\xEF\xBB\xBF";

// What is expected under the running locale: the Japanese one (code page
// 932) or US English (1252).
template <typename T>
T per_code_page(T japanese, T english) {
    return GetACP() == 932 ? japanese : english;
}

TEST(UserLocale, DateFormatsFollowTheLocale) {
    ASSERT_TRUE(GetACP() == 932 || GetACP() == 1252) << GetACP();
    const platform::LocaleFormats got = platform::current_locale_formats();
    EXPECT_EQ(got.date_separator, '/');
    EXPECT_EQ(got.time_separator, ':');
    EXPECT_EQ(got.date_order,
              per_code_page(platform::DateOrder::YearMonthDay, platform::DateOrder::MonthDayYear));
}

struct SaveRow {
    const char* name;
    const char* from_dir;  // UTF-8
    std::string cp932;     // the first line as stored
    std::string cp1252;
};

void PrintTo(const SaveRow& row, std::ostream* os) { *os << row.name; }

class StoredSettings : public testing::TestWithParam<SaveRow> {};

// What one code page cannot hold makes the whole file UTF-8 behind a mark,
// and every file written reads back as it was saved.
TEST_P(StoredSettings, SaveWritesTheCodePageOrMarkedUtf8AndReadsBack) {
    const SaveRow& row = GetParam();
    TempDir dir;
    const FakeClock clock({2004, 5, 10});
    settings::Settings stored;
    settings::save(stored, {row.from_dir, "C:\\bk", "07", "7", true}, dir.str(), clock, kYearFirst);
    const std::string first_line = per_code_page(row.cp932, row.cp1252);
    const std::string rest = "\r\nC:\\bk\r\n2004/05/10\r\n7\r\n7\r\n1\r\n";
    EXPECT_EQ(read_file(dir / "Tarvo.txt"), first_line + rest);

    settings::Settings loaded;
    settings::load(loaded, dir / "Tarvo.txt");
    EXPECT_EQ(loaded.FromDir, row.from_dir);
    EXPECT_EQ(loaded.ToDir, "C:\\bk");
}

const SaveRow kSaveRows[] = {
    {"Ascii", "C:\\data", "C:\\data", "C:\\data"},
    // 表 ends in the byte of "\" in code page 932.
    {"Japanese", "C:\\表\\ﾊﾞｯｸ", "C:\\\x95\x5C\\\xCA\xDE\xAF\xB8", kMark + "C:\\表\\ﾊﾞｯｸ"},
    {"Latin", "C:\\café", kMark + "C:\\café", "C:\\caf\xE9"},
    {"OutsideBoth", "C:\\😀", kMark + "C:\\😀", kMark + "C:\\😀"},
};

INSTANTIATE_TEST_SUITE_P(Rows, StoredSettings, testing::ValuesIn(kSaveRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoredSettings, FileWrittenInCodePageBytesReadsBack) {
    TempDir dir;
    write_file(dir / "Tarvo.txt",
               per_code_page("C:\\\x95\x5C\r\nC:\\\x83o\x83" "b\x83N\r\n2004/05/03\r\n7\r\n32\r\n1\r\n",
                             "C:\\caf\xE9\r\nC:\\b\xE4\r\n2004/05/03\r\n7\r\n32\r\n1\r\n"));
    settings::Settings loaded;
    settings::load(loaded, dir / "Tarvo.txt");
    EXPECT_EQ(loaded.FromDir, per_code_page("C:\\表", "C:\\café"));
    EXPECT_EQ(loaded.ToDir, per_code_page("C:\\バック", "C:\\bä"));
    EXPECT_EQ(loaded.History, 7);
    EXPECT_EQ(loaded.Day, 32);
}

// Folder names the code page cannot hold get its substitute; the refusal
// message keeps its code page 932 bytes on every system.
TEST(StoredLog, NamesInTheCodePageAndTheRefusalIn932) {
    TempDir dir;
    const FakeClock clock({2004, 5, 10}, {8, 15, 2});
    const std::string log = dir / "Tarvo.log";
    backup::append_log_line(log, backup::history_pass_entry(3, "C:\\表", "C:\\café", 1), clock, kYearFirst);
    backup::append_log_line(log, backup::refused_pair_entry("C:\\a", "C:\\a\\b"), clock, kYearFirst);
    const std::string stamp = "2004/05/10  08:15:02";
    EXPECT_EQ(read_file(log),
              stamp + "         3  " + per_code_page("C:\\\x95\x5C  C:\\caf?", "C:\\?  C:\\caf\xE9") + "\\0001\r\n" +
                  stamp + "         0  C:\\a  C:\\a\\b  " + testing_support::kRefusalInLog + "\r\n");
}

}  // namespace
