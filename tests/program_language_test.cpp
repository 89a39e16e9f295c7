// The built program's lines in the language the locale names: Japanese, as
// they always were, under a Japanese locale; English under every other.
// The run log's refusal is the same bytes under every locale.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;
using testing_support::ProgramTest;
using testing_support::read_file;
using testing_support::write_file;

enum class Failure { NotANumber, NotADate, RefusedPair, UnreadableFile, SourceIsAFile };

struct Row {
    const char* name;
    Failure failure;
    int exit_code;
    // The line after "tarvo: ", {SRC} for the source folder; an error ends in
    // "." as in its box.
    const char* japanese;
    const char* english;
};

const Row kRows[] = {
    {"NotANumber", Failure::NotANumber, 1, "入力値が数値ではありません.", "The input is not a number."},
    {"NotADate", Failure::NotADate, 1, "'2026-01-01' は日付ではありません.", "'2026-01-01' is not a date."},
    {"RefusedPair", Failure::RefusedPair, 2,
     "バックアップしません: コピー先のフォルダ名にコピー元のフォルダ名が含まれています",
     "no backup: the source folder's name stands inside the destination folder's"},
    {"UnreadableFile", Failure::UnreadableFile, 3, "{SRC}/locked.txt をコピーできません: アクセスが拒否されました",
     "cannot copy {SRC}/locked.txt: Permission denied"},
    // A reason the catalog leaves to the system, in UTF-8 whatever the
    // locale's character set.
    {"SourceIsAFile", Failure::SourceIsAFile, 3, "{SRC}/a.txt をコピーできません: ディレクトリではありません",
     "cannot copy {SRC}/a.txt: Not a directory"},
};

struct Locale {
    const char* name;
    const char* variables;  // as the program is started with them
    bool japanese;
};

const Locale kLocales[] = {
    {"Japanese", "LC_ALL=ja_JP.UTF-8", true},
    {"English", "LC_ALL=en_US.UTF-8", false},
    {"German", "LC_ALL=de_DE.UTF-8", false},
    {"C", "LC_ALL=C.UTF-8", false},
    {"JapaneseMessagesInACLocale", "LC_ALL= LANG=C LC_MESSAGES=ja_JP.UTF-8", true},
};

struct Case {
    Row row;
    Locale locale;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Locale& locale : kLocales)
        for (const Row& row : kRows) all.push_back({row, locale});
    return all;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.locale.name << c.row.name; }

std::string replaced(std::string text, const std::string& source) {
    if (const auto at = text.find("{SRC}"); at != std::string::npos) text.replace(at, 5, source);
    return text;
}

class ProgramLanguage : public ProgramTest, public testing::WithParamInterface<Case> {};

TEST_P(ProgramLanguage, LinesFollowTheLocalesLanguage) {
    const auto& [row, locale] = GetParam();
    std::string prefix = locale.variables;
    switch (row.failure) {
    case Failure::NotANumber:
        write_file(prog + "/Tarvo.txt", src + "\r\n" + dst + "\r\n2004/05/03\r\n7x\r\n0\r\n1\r\n");
        break;
    case Failure::NotADate:
        write_file(prog + "/Tarvo.txt", src + "\r\n" + dst + "\r\n2026-01-01\r\n10\r\n0\r\n1\r\n");
        break;
    case Failure::RefusedPair: store_settings(src, src + "/bk"); break;
    case Failure::UnreadableFile:
        if (!testing_support::can_run_as_nobody()) GTEST_SKIP() << "needs root and the user nobody";
        write_file(src + "/locked.txt", "secret");
        fs::permissions(src + "/locked.txt", fs::perms::none);
        // History 7 reads no stored date, which a day-first locale refuses.
        store_settings(src, dst, 7);
        ASSERT_NO_FATAL_FAILURE(testing_support::hand_to_nobody(dir));
        prefix = std::string(testing_support::kAsNobody) + " env " + prefix;
        break;
    case Failure::SourceIsAFile: store_settings(src + "/a.txt", dst, 7); break;
    }
    const Outcome outcome = run(prefix);
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    EXPECT_EQ(outcome.err, "tarvo: " + replaced(locale.japanese ? row.japanese : row.english, src) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramLanguage, testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.locale.name) + info.param.row.name;
});

}  // namespace
