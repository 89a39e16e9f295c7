/*
 * Checks how the platform derives the date and time separators, the date order and the era flag
 * from a locale's strftime formats and from Windows locale strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/locale.h"

namespace {

using platform::DateOrder;

struct LocaleRow {
    const char* name;
    const char* date_format;  // nl_langinfo(D_FMT) of that locale
    const char* time_format;  // nl_langinfo(T_FMT)
    char date_separator;
    char time_separator;
    DateOrder order;
};

void PrintTo(const LocaleRow& row, std::ostream* os) { *os << row.name; }

// The fixture reuses the name LocaleFormats, which is why results are declared as
// platform::LocaleFormats.
class LocaleFormats : public testing::TestWithParam<LocaleRow> {};

TEST_P(LocaleFormats, SeparatorsAndOrderFromStrftimeFormats) {
    const LocaleRow& row = GetParam();
    const platform::LocaleFormats got = platform::formats_from_strftime(row.date_format, row.time_format);
    EXPECT_EQ(got.date_separator, row.date_separator);
    EXPECT_EQ(got.time_separator, row.time_separator);
    EXPECT_EQ(got.date_order, row.order);
}

// Separators come from the text between conversions, and the order comes from whichever of year,
// month and day appears first. %F, %T, %D and %R count as their expansions, '-' flags and E or O
// modifiers are passed over, and %b and %e count as month and day. A non-ASCII separator, no
// conversions, or %x alone gives '/', ':' and month-day-year.
const LocaleRow kRows[] = {
    {"C", "%m/%d/%y", "%H:%M:%S", '/', ':', DateOrder::MonthDayYear},
    {"enUS", "%m/%d/%Y", "%r", '/', ':', DateOrder::MonthDayYear},
    {"jaJP", "%Y年%m月%d日", "%H時%M分%S秒", '/', ':', DateOrder::YearMonthDay},
    {"svSE", "%F", "%T", '-', ':', DateOrder::YearMonthDay},
    {"deDE", "%d.%m.%Y", "%T", '.', ':', DateOrder::DayMonthYear},
    {"fiFI", "%d.%m.%Y", "%H.%M.%S", '.', '.', DateOrder::DayMonthYear},
    {"CompositeD", "%D", "%R", '/', ':', DateOrder::MonthDayYear},
    {"FlagsAndModifiers", "%-d.%-m.%Ey", "%OH:%OM", '.', ':', DateOrder::DayMonthYear},
    {"SpelledMonth", "%b %e %Y", "%H:%M", ' ', ':', DateOrder::MonthDayYear},
    {"NoConversions", "date", "", '/', ':', DateOrder::MonthDayYear},
    {"SingleConversion", "%x", "%X", '/', ':', DateOrder::MonthDayYear},
};

INSTANTIATE_TEST_SUITE_P(Rows, LocaleFormats, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct WindowsRow {
    const char* name;
    const char* date_separator;  // LOCALE_SDATE
    const char* time_separator;  // LOCALE_STIME
    const char* short_date;      // LOCALE_SSHORTDATE
    platform::LocaleFormats want;
};

void PrintTo(const WindowsRow& row, std::ostream* os) { *os << row.name; }

class WindowsLocale : public testing::TestWithParam<WindowsRow> {};

TEST_P(WindowsLocale, SeparatorsOrderAndEraFromLocaleInfo) {
    const WindowsRow& row = GetParam();
    const platform::LocaleFormats got =
        platform::formats_from_windows(row.date_separator, row.time_separator, row.short_date);
    EXPECT_EQ(got.date_separator, row.want.date_separator);
    EXPECT_EQ(got.time_separator, row.want.time_separator);
    EXPECT_EQ(got.date_order, row.want.date_order);
    EXPECT_EQ(got.skip_to_first_digit, row.want.skip_to_first_digit);
}

// A separator is taken only when it is a single ASCII character, and otherwise '/' and ':' apply.
// The order follows the first of y, M and d, with e counted as year, and a format without these
// letters gives month-day-year. Only a lowercase gg at the start sets skip_to_first_digit.
const WindowsRow kWindowsRows[] = {
    {"Japanese", "/", ":", "yyyy/MM/dd", {'/', ':', DateOrder::YearMonthDay}},
    {"EnglishUS", "/", ":", "M/d/yyyy", {'/', ':', DateOrder::MonthDayYear}},
    {"German", ".", ":", "dd.MM.yyyy", {'.', ':', DateOrder::DayMonthYear}},
    {"NoSeparators", "", "", "yyyy-MM-dd", {'/', ':', DateOrder::YearMonthDay}},
    {"LongSeparators", "--", " h ", "dd--MM--yyyy", {'/', ':', DateOrder::DayMonthYear}},
    {"NonAsciiSeparator", "年", "時", "yyyy年M月d日", {'/', ':', DateOrder::YearMonthDay}},
    {"NoFormat", "/", ":", "", {'/', ':', DateOrder::MonthDayYear}},
    {"NoLetters", "/", ":", "//", {'/', ':', DateOrder::MonthDayYear}},
    {"EraYear", "/", ":", "ee/MM/dd", {'/', ':', DateOrder::YearMonthDay}},
    {"EraFirst", "/", ":", "gg y/M/d", {'/', ':', DateOrder::YearMonthDay, true}},
    {"UpperEraNotSkipped", "/", ":", "GG d/M/y", {'/', ':', DateOrder::DayMonthYear}},
};

INSTANTIATE_TEST_SUITE_P(Rows, WindowsLocale, testing::ValuesIn(kWindowsRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
