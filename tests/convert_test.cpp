/*
 * Checks the settings' text conversions using rows of expected results that feed parse_int and
 * str_to_date through parameterized suites, each instance named after its row. Refused input must
 * give nullopt from parse_int, or a ConvertError from str_to_int and str_to_date whose message
 * quotes the text. The plain tests cover format_int padding, format_date_time separators and
 * platform day numbers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/convert.h"
#include "settings/errors.h"
#include "settings/format.h"
#include "support/fake_clock.h"

namespace {

using platform::DateOrder;
using platform::LocaleFormats;
using testing_support::kDayFirst;
using testing_support::kMonthFirst;
using testing_support::kYearFirst;

// One parse case, where a value of nullopt means parse_int must refuse the text.
struct IntRow {
    const char* name;
    const char* text;
    std::optional<int> value;
};

// Lets gtest print a row by its name rather than by its raw bytes.
void PrintTo(const IntRow& row, std::ostream* os) { *os << row.name; }

class TextToInteger : public testing::TestWithParam<IntRow> {};

TEST_P(TextToInteger, ParsesOrRefuses) {
    const IntRow& row = GetParam();
    EXPECT_EQ(settings::parse_int(row.text), row.value);
}

// Blanks may come before the number but a tab may not, and nothing may follow it. '$' starts an
// unsigned hex number that wraps as 32 bits, so $FFFFFFFF reads as -1 while $100000000 is refused.
// Min is written as -2147483647 - 1 because 2147483648 alone does not fit in int.
const IntRow kIntRows[] = {
    {"Plain", "7", 7},
    {"LeadingZero", "07", 7},
    {"PlusSign", "+7", 7},
    {"MinusSign", "-5", -5},
    {"BlanksBefore", "  7", 7},
    {"Hex", "$1F", 31},
    {"HexLowerCase", "$ff", 255},
    {"HexWrapsToNegative", "$FFFFFFFF", -1},
    {"Max", "2147483647", 2147483647},
    {"Min", "-2147483648", -2147483647 - 1},
    {"TooLarge", "2147483648", std::nullopt},
    {"HexTooLarge", "$100000000", std::nullopt},
    {"BlankAfter", "7 ", std::nullopt},
    {"Empty", "", std::nullopt},
    {"OnlyBlanks", "  ", std::nullopt},
    {"SignOnly", "-", std::nullopt},
    {"DollarOnly", "$", std::nullopt},
    {"SignedHex", "-$1F", std::nullopt},
    {"TrailingLetter", "7x", std::nullopt},
    {"TabBefore", "\t7", std::nullopt},
};

// Instance names come from the rows, so they must stay unique and alphanumeric for gtest to accept
// them.
INSTANTIATE_TEST_SUITE_P(Rows, TextToInteger, testing::ValuesIn(kIntRows),
                         [](const auto& info) { return std::string(info.param.name); });

// str_to_int throws where parse_int gives nullopt, and the trailing blank stays inside the quotes,
// so the text is quoted unchanged.
TEST(TextToInteger, RefusalQuotesTheWholeText) {
    try {
        settings::str_to_int("7 ");
        FAIL() << "no error";
    } catch (const settings::ConvertError& e) {
        EXPECT_STREQ(e.what(), "'7 ' は整数ではありません");
    }
    EXPECT_THROW(settings::str_to_int(""), settings::ConvertError);
}

struct DateRow {
    const char* name;
    LocaleFormats locale;
    const char* text;
    std::optional<platform::CivilDate> date;  // nullopt: refused
};

void PrintTo(const DateRow& row, std::ostream* os) { *os << row.name; }

class TextToDate : public testing::TestWithParam<DateRow> {};

TEST_P(TextToDate, ReadsInLocaleOrder) {
    const DateRow& row = GetParam();
    // A date with no year takes this one, so "05/03" reads as 2026-05-03, and two digits such as
    // "04" read as 2004.
    constexpr int kCurrentYear = 2026;
    // A refused row must throw with the exact message, and reaching FAIL means the text was
    // accepted.
    if (!row.date) {
        try {
            settings::str_to_date(row.text, row.locale, kCurrentYear);
            FAIL() << "accepted " << row.text;
        } catch (const settings::ConvertError& e) {
            EXPECT_EQ(e.what(), "'" + std::string(row.text) + "' は日付ではありません");
        }
        return;
    }
    // date_part drops the time of day, so only the date fields are compared.
    const platform::CivilDate got =
        platform::date_part(settings::str_to_date(row.text, row.locale, kCurrentYear));
    EXPECT_EQ(got.year, row.date->year);
    EXPECT_EQ(got.month, row.date->month);
    EXPECT_EQ(got.day, row.date->day);
}

// Year-first order with '-' between date fields; the era flag stays false.
constexpr LocaleFormats kDashYearFirst{'-', ':', DateOrder::YearMonthDay};

// A time after the date, five year digits or an impossible day is refused, while 2004 is a leap
// year, so 02/29 stands. With the era flag, "H16/05/03" reads from the 1, and the two-digit 16
// becomes 2016. kDayFirst separates with '.', as DayFirst shows, so a '/' date is refused there.
const DateRow kDateRows[] = {
    {"YearFirstPlain", kYearFirst, "2004/05/03", platform::CivilDate{2004, 5, 3}},
    {"YearFirstNoPadding", kYearFirst, "2004/5/3", platform::CivilDate{2004, 5, 3}},
    {"BlanksAround", kYearFirst, " 2004 / 05 / 03 ", platform::CivilDate{2004, 5, 3}},
    {"TrailingSeparator", kYearFirst, "2004/05/03/", platform::CivilDate{2004, 5, 3}},
    {"TwoDigitYear", kYearFirst, "04/05/03", platform::CivilDate{2004, 5, 3}},
    {"NoYear", kYearFirst, "05/03", platform::CivilDate{2026, 5, 3}},
    {"TimeAfter", kYearFirst, "2004/05/03 12:00", std::nullopt},
    {"OtherSeparator", kYearFirst, "2004-05-03", std::nullopt},
    {"NoSuchDay", kYearFirst, "2004/02/30", std::nullopt},
    {"LeapDay", kYearFirst, "2004/02/29", platform::CivilDate{2004, 2, 29}},
    {"FiveDigits", kYearFirst, "20040/05/03", std::nullopt},
    {"Empty", kYearFirst, "", std::nullopt},
    {"DashLocale", kDashYearFirst, "2004-05-03", platform::CivilDate{2004, 5, 3}},
    {"MonthFirst", kMonthFirst, "05/03/2004", platform::CivilDate{2004, 5, 3}},
    {"MonthFirstNoYear", kMonthFirst, "05/03", platform::CivilDate{2026, 5, 3}},
    {"DayFirst", kDayFirst, "03.05.2004", platform::CivilDate{2004, 5, 3}},
    {"DayFirstNoYear", kDayFirst, "03.05", platform::CivilDate{2026, 5, 3}},
    // What Save writes reads back on every locale.
    {"MonthFirstReadsStoredDate", kMonthFirst, "2004/05/03", platform::CivilDate{2004, 5, 3}},
    {"DayFirstReadsStoredDate", LocaleFormats{'/', ':', DateOrder::DayMonthYear}, "2004/05/03",
     platform::CivilDate{2004, 5, 3}},
    {"StoredDateAfterSeparatorChange", kDayFirst, "2004/05/03", std::nullopt},
    // A short-date format starting with an era reads from the first digit.
    {"EraSkipped", LocaleFormats{'/', ':', DateOrder::YearMonthDay, true}, "H16/05/03",
     platform::CivilDate{2016, 5, 3}},
    {"EraNotSkippedElsewhere", kYearFirst, "H16/05/03", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Rows, TextToDate, testing::ValuesIn(kDateRows),
                         [](const auto& info) { return std::string(info.param.name); });

// In format_int(value, width, precision), precision pads the digits with zeros after the sign, so
// -2 at 4 gives -0002, and width pads with leading blanks. Neither ever shortens a longer number.
TEST(Format, IntegersByWidthAndPrecision) {
    EXPECT_EQ(settings::format_int(7), "7");
    EXPECT_EQ(settings::format_int(-7), "-7");
    EXPECT_EQ(settings::format_int(7, 0, 2), "07");
    EXPECT_EQ(settings::format_int(123, 0, 2), "123");
    EXPECT_EQ(settings::format_int(7, 2), " 7");
    EXPECT_EQ(settings::format_int(32, 2), "32");
    EXPECT_EQ(settings::format_int(6, 0, 4), "0006");
    EXPECT_EQ(settings::format_int(-2, 0, 4), "-0002");
    EXPECT_EQ(settings::format_int(123, 8), "     123");
    EXPECT_EQ(settings::format_int(123456789, 8), "123456789");
}

// '/' and ':' become the locale's separators, but the pattern's field order stands, so yyyymmdd on
// a day-first locale still gives 20040510.
TEST(Format, DateTimeUsesLocaleSeparators) {
    const platform::DateTime value = platform::encode({2004, 5, 10}, {8, 15, 2});
    EXPECT_EQ(settings::format_date_time("yyyy/mm/dd  hh:nn:ss", value, kYearFirst), "2004/05/10  08:15:02");
    EXPECT_EQ(settings::format_date_time("yyyy/mm/dd  hh:nn:ss", value, LocaleFormats{'-', '.', DateOrder::YearMonthDay}),
              "2004-05-10  08.15.02");
    EXPECT_EQ(settings::format_date_time("yyyymmdd", value, kDayFirst), "20040510");
    EXPECT_EQ(settings::format_date_time("dd", value, kDayFirst), "10");
}

// Day 0 is 1899-12-30, and weekdays run from 1 for Sunday to 7 for Saturday. 23:59:59 comes back
// as 86399 seconds into the day.
TEST(DateTime, DayNumbersAndWeekdays) {
    EXPECT_EQ(platform::day_number_of({1899, 12, 30}), 0);
    EXPECT_EQ(platform::day_number_of({2004, 5, 3}), 38110);
    EXPECT_EQ(platform::weekday(0), 7);                                 // Saturday
    EXPECT_EQ(platform::weekday(platform::encode({2004, 5, 3})), 2);    // Monday
    EXPECT_EQ(platform::weekday(platform::encode({2026, 12, 13})), 1);  // Sunday
    const platform::CivilDate back = platform::date_of(platform::day_number_of({1, 1, 1}));
    EXPECT_EQ(back.year, 1);
    const platform::CivilTime t = platform::time_part(platform::encode({2004, 5, 3}, {23, 59, 59}));
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 86399);
}

}  // namespace
