// The program's texts in the user's language: which language a locale
// names, and every message in it, Japanese bytes as they always were under a
// Japanese locale and English under every other.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <functional>
#include <locale.h>
#include <set>
#include <string>
#include <vector>

#include "app/notice.h"
#include "app/progress_text.h"
#include "app/unit1.h"
#include "backup/destination.h"
#include "backup/folder_pair.h"
#include "backup/run_log.h"
#include "messages/messages.h"
#include "platform/language.h"
#include "platform/locale.h"
#include "platform/os_error.h"
#include "settings/convert.h"
#include "settings/errors.h"
#include "support/fake_clock.h"
#include "support/scoped_language.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

namespace {

using messages::Text;
using testing_support::ScopedVariable;

// ---- Which language.

struct LocaleRow {
    const char* name;
    // The three environment values in the order they are consulted. nullptr stands for an unset
    // variable.
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    // The expected language: "ja" or "en" style, the whole name for C and POSIX, and empty when
    // nothing is set.
    const char* language;
};

// The rows expect the first non-empty of LC_ALL, LC_MESSAGES and LANG to decide, cut before '_',
// '.' or '@'. For example, "ja_JP.eucJP" and "ja@cjknarrow" both give "ja", and "C.UTF-8" gives
// "C". An empty string counts as unset.
const LocaleRow kLocaleRows[] = {
    {"JapaneseUtf8", nullptr, nullptr, "ja_JP.UTF-8", "ja"},
    {"JapaneseEucJp", nullptr, nullptr, "ja_JP.eucJP", "ja"},
    {"JapaneseAlone", nullptr, nullptr, "ja", "ja"},
    {"JapaneseWithModifier", nullptr, nullptr, "ja@cjknarrow", "ja"},
    {"English", nullptr, nullptr, "en_US.UTF-8", "en"},
    {"German", nullptr, nullptr, "de_DE.UTF-8", "de"},
    {"C", nullptr, nullptr, "C", "C"},
    {"CUtf8", nullptr, nullptr, "C.UTF-8", "C"},
    {"Posix", nullptr, nullptr, "POSIX", "POSIX"},
    {"LcAllBeforeTheRest", "en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", "en"},
    {"LcMessagesBeforeLang", nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "ja"},
    {"EmptyLcAllIsUnset", "", "de_DE.UTF-8", "ja_JP.UTF-8", "de"},
    {"EmptyLcMessagesIsUnset", nullptr, "", "ja_JP.UTF-8", "ja"},
    {"NothingSet", nullptr, nullptr, nullptr, ""},
};

class LanguageOfLocale : public testing::TestWithParam<LocaleRow> {};

// language_of_locale is handed the raw values directly, so these rows never touch the process
// environment.
TEST_P(LanguageOfLocale, TakesTheFirstSetVariablesLanguage) {
    const LocaleRow& row = GetParam();
    EXPECT_EQ(platform::language_of_locale(row.lc_all, row.lc_messages, row.lang), row.language);
}

INSTANTIATE_TEST_SUITE_P(Rows, LanguageOfLocale, testing::ValuesIn(kLocaleRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Only exactly "ja" picks the Japanese table. "jav" and "j" show there is no prefix match, and
// empty, C and POSIX all fall to English.
TEST(Catalog, OnlyJapaneseChoosesJapaneseEverythingElseEnglish) {
    const ScopedLanguage keep{"ja"};
    for (const char* language : {"en", "de", "C", "POSIX", "", "jav", "j"}) {
        messages::use_language(language);
        EXPECT_STREQ(messages::current().language, "en") << language;
    }
    messages::use_language("ja");
    EXPECT_STREQ(messages::current().language, "ja");
}

// Every table gives every text once, with the same values to fill in.
TEST(Catalog, EveryTableHoldsEveryTextWithItsValues) {
    // Collects each '{' with the two characters after it, so a placeholder such as {1} is compared
    // whole. It is a multiset, so a placeholder used twice must be used twice in every table.
    const auto placeholders = [](const std::string& text) {
        std::multiset<std::string> found;
        for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1))
            found.insert(text.substr(at, 3));
        return found;
    };
    // The first table serves as the reference. Every table's entries, that one included, must
    // carry the same placeholders as its entry for the same id.
    std::vector<std::string> english(static_cast<std::size_t>(Text::Count));
    for (const messages::Entry& entry : messages::tables()[0]->entries)
        english[static_cast<std::size_t>(entry.id)] = entry.text;
    for (const messages::Table* table : messages::tables()) {
        SCOPED_TRACE(table->language);
        // Counts how often each id occurs in this table. Each must occur exactly once, so both a
        // missing text and a duplicate fail, reported by id.
        std::vector<int> seen(static_cast<std::size_t>(Text::Count));
        for (const messages::Entry& entry : table->entries) {
            ++seen[static_cast<std::size_t>(entry.id)];
            EXPECT_NE(std::string(entry.text), "");
            EXPECT_EQ(placeholders(entry.text), placeholders(english[static_cast<std::size_t>(entry.id)]))
                << entry.text;
        }
        for (std::size_t id = 0; id < seen.size(); ++id) EXPECT_EQ(seen[id], 1) << "text " << id;
    }
}

// Filling is a single pass: a value that itself contains "{1}" or "{2}" is inserted as it stands
// and not expanded again, and an empty value gives ''.
TEST(Catalog, ValuesAreFilledInAsTheyAre) {
    const ScopedLanguage english{"en"};
    EXPECT_EQ(messages::text(Text::CannotCopy, {"/a/{1}", "{2}"}), "cannot copy /a/{1}: {2}");
    EXPECT_EQ(messages::text(Text::NotAnInteger, {""}), "'' is not a whole number");
}

// ---- Every message under each locale.

// Chooses the language as the program does: from the environment at start.
class UnderLocale {
public:
    // LC_ALL is set first by the member, then setlocale(LC_ALL, "") makes the C library read it,
    // so strerror follows the locale too. The catalog's language is then taken from
    // platform::user_language, as at program start.
    explicit UnderLocale(const char* locale) : all_("LC_ALL", locale) {
        std::setlocale(LC_ALL, "");
        messages::use_language(platform::user_language());
    }
    // The destructor puts back the C locale and the Japanese catalog so each case starts alike. It
    // runs before all_ restores LC_ALL, which does not matter because "C" is named outright.
    ~UnderLocale() {
        std::setlocale(LC_ALL, "C");
        messages::use_language("ja");
    }

private:
    ScopedVariable all_;
};

// Returns the what() of any std::exception the call throws, or a marker text when nothing is
// thrown, so a missing throw shows up as a mismatch in the expected text.
std::string what(const std::function<void()>& failing) {
    try {
        failing();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

struct MessageRow {
    const char* name;
    // Builds the text under whatever locale and language are current when it is called.
    std::function<std::string()> message;
    const char* japanese;
    const char* english;
};

// strerror_l in a freshly made "C" locale gives the system's untranslated text, whatever the
// process locale is.
std::string c_locale_text(int error) { return strerror_l(error, newlocale(LC_ALL_MASK, "C", locale_t{})); }

// A history pass into 0003 that has come `files` of the `expected` far in `seconds`.
std::string progress_of(std::int64_t files, std::int64_t expected, double seconds) {
    // Only pass, files, expected_files and seconds are set. bytes keeps its default, hence the
    // "0.0 MiB" in every row that uses this helper.
    backup::Progress::Snapshot now;
    now.pass = "0003";
    now.files = files;
    now.expected_files = expected;
    now.seconds = seconds;
    // The rows expect the following. 300 of 1200 in 90 s is 25%, and the 900 files left at about
    // 3.3 a second take 270 s, shown as 5 minutes. 1100 of 1200 shows 91%, cut rather than
    // rounded, with under a minute left. 1300 of 1200 stays at 99% with no time shown. 20 files
    // after 1 s and one file of a billion show no time at all.
    return app::progress_text(now);
}

const std::vector<MessageRow>& message_rows() {
    using settings::IoError;
    // Built once on first call and kept in a static, because cases() and the test names refer to
    // rows by index. IoError 32 and 112 show only the number in Japanese but name a cause in
    // English. 87 and from_os(EBUSY) fall back to the bare number in both languages.
    static const std::vector<MessageRow> rows = {
        {"Io2", [] { return std::string(IoError(2).what()); }, "ﾌｧｲﾙが見つかりません", "The file was not found"},
        {"Io3", [] { return std::string(IoError(3).what()); }, "不正なﾌｧｲﾙ名です", "The file name is not valid"},
        {"Io4", [] { return std::string(IoError(4).what()); }, "ｵｰﾌﾟﾝしたﾌｧｲﾙが多すぎます", "Too many files are open"},
        {"Io5", [] { return std::string(IoError(5).what()); }, "ﾌｧｲﾙへのｱｸｾｽが拒否されました",
         "Access to the file was denied"},
        {"Io32", [] { return std::string(IoError(32).what()); }, "I/O ｴﾗｰ (32)",
         "The file is in use by another program (I/O error 32)"},
        {"Io100", [] { return std::string(IoError(100).what()); }, "ﾌｧｲﾙの末尾以降を読み込みました",
         "Read past the end of the file"},
        {"Io101", [] { return std::string(IoError(101).what()); }, "ﾃﾞｨｽｸがいっぱいです", "The disk is full"},
        {"Io106", [] { return std::string(IoError(106).what()); }, "入力値が数値ではありません",
         "The input is not a number"},
        {"Io112", [] { return std::string(IoError(112).what()); }, "I/O ｴﾗｰ (112)", "The disk is full (I/O error 112)"},
        {"IoOther", [] { return std::string(IoError(87).what()); }, "I/O ｴﾗｰ (87)", "I/O error (87)"},
        {"IoFromUnknownSystemError", [] { return std::string(IoError::from_os(EBUSY).what()); },
         "I/O ｴﾗｰ (16)", "I/O error (16)"},
        {"NotAnInteger", [] { return what([] { settings::str_to_int("7 "); }); }, "'7 ' は整数ではありません",
         "'7 ' is not a whole number"},
        {"NotADate",
         [] { return what([] { settings::str_to_date("2026-01-01", platform::LocaleFormats{}, 2026); }); },
         "'2026-01-01' は日付ではありません", "'2026-01-01' is not a date"},
        {"DivisionByZero", [] { return std::string(settings::DivisionError().what()); }, "0 による除算",
         "Division by zero (History is 0)"},
        {"CannotCreateFolder", [] { return std::string(settings::CreateDirectoryError().what()); },
         "ﾃﾞｨﾚｸﾄﾘを作成することができません", "The folder cannot be created"},
        {"ErrorBoxEndsInFullStop", [] { return error_box_text(settings::IoError(5).what()); },
         "ﾌｧｲﾙへのｱｸｾｽが拒否されました.", "Access to the file was denied."},
        {"NoSourceFolder", [] { return *backup::pair_refusal("", "/b"); }, "コピー元のフォルダが設定されていません",
         "no source folder is set"},
        {"RefusedPair", [] { return *backup::pair_refusal("/data", "/data/bk"); },
         "コピー先のフォルダ名にコピー元のフォルダ名が含まれています",
         "the source folder's name stands inside the destination folder's"},
        {"MissingDisk", [] { return messages::text(Text::DiskNotMounted, {"/media/u/STICK"}); },
         "コピー先のディスクがマウントされていません: /media/u/STICK",
         "the destination's disk is not mounted: /media/u/STICK"},
        {"CannotCopy", [] { return messages::text(Text::CannotCopy, {"/s/a", messages::error_text(EACCES)}); },
         "/s/a をコピーできません: アクセスが拒否されました", "cannot copy /s/a: Permission denied"},
        {"NotFound", [] { return messages::error_text(ENOENT); }, "ファイルまたはフォルダが見つかりません",
         "No such file or directory"},
        {"NoSpace", [] { return messages::error_text(ENOSPC); }, "ディスクに空きがありません",
         "No space left on device"},
        {"Exists", [] { return messages::error_text(EEXIST); }, "同じ名前のファイルがすでにあります", "File exists"},
        {"TooManyLinks", [] { return messages::error_text(EMLINK); }, "リンクが多すぎます", "Too many links"},
        {"NameTooLong", [] { return messages::error_text(ENAMETOOLONG); }, "ファイル名が長すぎます",
         "File name too long"},
        {"InputOutput", [] { return messages::error_text(EIO); }, "入出力エラーです", "Input/output error"},
        {"ReadOnly", [] { return messages::error_text(EROFS); }, "読み取り専用のファイルシステムです",
         "Read-only file system"},
        {"ChangedWhileCopied", [] { return messages::error_text(platform::kChangedWhileCopied); },
         "コピー中にファイルが変更されました", "it changed while it was copied"},
        {"NotAFile", [] { return messages::error_text(platform::kNotAFile); }, "ファイルではありません",
         "it is not a file"},
        {"CannotHoldBoth", [] { return messages::text(Text::CannotHoldBoth, {"File", "file"}); },
         "コピー先には File と file を同時に置けません", "the destination cannot hold both File and file"},
        {"DestinationFull", [] { return messages::text(Text::DestinationFull, {"/media/s/bk", "12"}); },
         "/media/s/bk がいっぱいです: 12 個のファイルをコピーできませんでした",
         "/media/s/bk is full: 12 files were not copied"},
        {"Progress",
         [] {
             // bytes is 3 << 20, which is 3,145,728 and shown as 3.0 MiB. The 1200 files show as
             // 1,200. writing_out adds the closing clause, and with expected_files left unset no
             // share or time appears.
             backup::Progress::Snapshot now;
             now.pass = "0003";
             now.files = 1200;
             now.bytes = 3 << 20;
             now.writing_out = true;
             return app::progress_text(now);
         },
         "履歴フォルダ 0003: 1,200 個のファイル、3.0 MiB をコピーしました、ディスクに書き出しています",
         "history folder 0003: 1,200 files, 3.0 MiB copied, writing them out to the disk"},
        // The share and the time left, from the files the same pass handed
        // to the copy last time: minutes rounded up, hours, under a minute, and
        // a tree grown since, which stays below 100% with no time told.
        {"ProgressShareMinutes", [] { return progress_of(300, 1200, 90); },
         "履歴フォルダ 0003: 300 個のファイル、0.0 MiB をコピーしました、25%、残り約 5 分",
         "history folder 0003: 300 files, 0.0 MiB copied, 25%, about 5 minutes left"},
        {"ProgressShareHours", [] { return progress_of(10, 10000, 10); },
         "履歴フォルダ 0003: 10 個のファイル、0.0 MiB をコピーしました、0%、残り約 3 時間",
         "history folder 0003: 10 files, 0.0 MiB copied, 0%, about 3 hours left"},
        {"ProgressShareUnderAMinute", [] { return progress_of(1100, 1200, 30); },
         "履歴フォルダ 0003: 1,100 個のファイル、0.0 MiB をコピーしました、91%、残り 1 分未満",
         "history folder 0003: 1,100 files, 0.0 MiB copied, 91%, less than a minute left"},
        {"ProgressShareGrownTree", [] { return progress_of(1300, 1200, 30); },
         "履歴フォルダ 0003: 1,300 個のファイル、0.0 MiB をコピーしました、99%",
         "history folder 0003: 1,300 files, 0.0 MiB copied, 99%"},
        // A count from a record changed by hand: no time left beyond days.
        {"ProgressShareTimeBeyondDays", [] { return progress_of(1, 1'000'000'000, 10); },
         "履歴フォルダ 0003: 1 個のファイル、0.0 MiB をコピーしました、0%",
         "history folder 0003: 1 files, 0.0 MiB copied, 0%"},
        {"NegativeCount", [] { return app::with_commas(-1234567); }, "-1,234,567", "-1,234,567"},
        {"ProgressShareTooSoonForATime", [] { return progress_of(20, 1200, 1); },
         "履歴フォルダ 0003: 20 個のファイル、0.0 MiB をコピーしました、1%",
         "history folder 0003: 20 files, 0.0 MiB copied, 1%"},
        {"Waiting", [] { return messages::text(Text::WaitingForRun, {"/bk"}); },
         "/bk を使う別のバックアップが終わるのを待っています", "waiting for another run on /bk to end"},
        {"NoticeDiskMissing", [] { return messages::text(Text::NoticeDiskMissing); },
         "Tarvo: バックアップのディスクが接続されていません", "Tarvo: the backup disk is not plugged in"},
        {"NoticeNotCopied", [] { return messages::text(Text::NoticeNotCopied, {"3"}); },
         "Tarvo: 3 個のファイルをコピーできませんでした", "Tarvo: 3 files were not copied"},
        {"NoticeFailed", [] { return messages::text(Text::NoticeFailed); }, "Tarvo: バックアップに失敗しました",
         "Tarvo: the backup failed"},
        {"NoticeLastGood", [] { return messages::text(Text::NoticeLastGood, {app::days_or_hours(8.5)}); },
         "最後の正常なバックアップ: 8 日前", "Last good backup: 8 days ago"},
        {"NoticeLastGoodHours", [] { return messages::text(Text::NoticeLastGood, {app::days_or_hours(0.25)}); },
         "最後の正常なバックアップ: 6 時間前", "Last good backup: 6 hours ago"},
        {"NoticeNoGoodBackup", [] { return messages::text(Text::NoticeNoGoodBackup); },
         "最後の正常なバックアップ: 記録がありません", "Last good backup: no good backup recorded"},
        {"LastGoodLongAgo", [] { return messages::text(Text::LastGoodLongAgo, {"/bk", app::days_or_hours(1.0)}); },
         "/bk の最後の正常なバックアップは 1 日前です", "the last good backup of /bk was 1 day ago"},
        {"DialogCaption", [] { return messages::text(Text::DialogCaption); }, "ﾃﾞｨﾚｸﾄﾘの選択", "Select a Folder"},
        {"DialogPathLabel", [] { return messages::text(Text::DialogPathLabel); }, "ﾃﾞｨﾚｸﾄﾘ名(&N):", "Folder &name:"},
        {"DialogFolderListLabel", [] { return messages::text(Text::DialogFolderListLabel); }, "ﾃﾞｨﾚｸﾄﾘ(&D):",
         "Fol&ders:"},
        {"DialogFileListLabel", [] { return messages::text(Text::DialogFileListLabel); }, "ﾌｧｲﾙ(&F): (*.*)",
         "&Files: (*.*)"},
        {"DialogDriveListLabel", [] { return messages::text(Text::DialogDriveListLabel); }, "ﾄﾞﾗｲﾌﾞ(&R):",
         "D&rives:"},
        {"DialogCancel", [] { return messages::text(Text::DialogCancel); }, "ｷｬﾝｾﾙ", "Cancel"},
    };
    return rows;
}

struct Case {
    // The locale put into LC_ALL for the case.
    const char* locale;
    // Whether the row's Japanese bytes are expected rather than its English ones.
    bool japanese;
    // Index into message_rows().
    std::size_t row;
};

// Crosses four locales with every row. Only ja_JP expects Japanese; de_DE expects English because
// the catalog falls back to English for every language but "ja".
std::vector<Case> cases() {
    std::vector<Case> all;
    for (const auto& [locale, japanese] : {std::pair{"ja_JP.UTF-8", true}, std::pair{"en_US.UTF-8", false},
                                           std::pair{"de_DE.UTF-8", false}, std::pair{"C.UTF-8", false}})
        for (std::size_t row = 0; row < message_rows().size(); ++row) all.push_back({locale, japanese, row});
    return all;
}

// A case is printed as its locale followed by the row's name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.locale << " " << message_rows()[c.row].name; }

class MessageUnderLocale : public testing::TestWithParam<Case> {};

TEST_P(MessageUnderLocale, IsJapaneseOnlyUnderJapanese) {
    const Case& c = GetParam();
    const MessageRow& row = message_rows()[c.row];
    // The locale is set only after the row has been looked up, so row.message() runs under it. The
    // UnderLocale is destroyed at the end of the test, putting things back before the next case.
    const UnderLocale locale(c.locale);
    EXPECT_EQ(row.message(), c.japanese ? row.japanese : row.english);
}

// The locale is cut at its first '.' and its underscores are dropped. For example, "ja_JP.UTF-8"
// with row Io2 gives "jaJPIo2", and "C.UTF-8" gives "CIo2".
INSTANTIATE_TEST_SUITE_P(Rows, MessageUnderLocale, testing::ValuesIn(cases()), [](const auto& info) {
    std::string locale = info.param.locale;
    locale = locale.substr(0, locale.find('.'));
    std::erase(locale, '_');
    return locale + message_rows()[info.param.row].name;
});

// An error without a text of the catalog's: the system's English under every
// language the catalog has no table for, German included, where glibc's texts
// are German; the system's own under a language the catalog speaks.
TEST(ErrorText, OtherErrorsAreTheSystemsEnglishOutsideJapanese) {
    // glibc would give German for de_DE, yet error_text must equal the "C" locale's text there as
    // well as under C.UTF-8.
    for (const char* locale : {"de_DE.UTF-8", "C.UTF-8"}) {
        const UnderLocale under(locale);
        EXPECT_EQ(messages::error_text(EBUSY), c_locale_text(EBUSY)) << locale;
    }
    {
        const UnderLocale under("ja_JP.UTF-8");
        // This calls GNU strerror_r, which returns a char pointer that need not point into buffer.
        // That is why the returned pointer is wrapped rather than buffer itself.
        char buffer[256];
        EXPECT_EQ(messages::error_text(EBUSY), std::string(strerror_r(EBUSY, buffer, sizeof buffer)));
    }
}

// The run log's refusal is stored text, not a message: the same bytes under
// every locale.
TEST(RunLog, RefusalLineIsTheSameBytesUnderEveryLocale) {
    // A fixed clock makes the timestamp the same in all four logs, so the files can be compared
    // byte for byte.
    const testing_support::FakeClock clock({2004, 5, 10});
    std::vector<std::string> logs;
    for (const char* locale : {"ja_JP.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "C.UTF-8"}) {
        const UnderLocale under(locale);
        testing_support::TempDir dir;
        // Each locale writes into a fresh TempDir, so each log holds exactly one line.
        backup::append_log_line(dir / "Tarvo.log", backup::refused_pair_entry("/data", "/data/bk"), clock,
                                testing_support::kYearFirst);
        logs.push_back(testing_support::read_file(dir / "Tarvo.log"));
    }
    // Every log must be this one line, ending in CR LF, with the refusal's Japanese text even
    // under English, German and C.
    for (const std::string& log : logs)
        EXPECT_EQ(log, "2004/05/10  10:00:00         0  /data  /data/bk  フォルダ名が不適切です\r\n");
}

}  // namespace
