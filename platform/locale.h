#pragma once

#include <string_view>

namespace platform {

enum class DateOrder { MonthDayYear, DayMonthYear, YearMonthDay };

// What the date formatting and parsing take from the user's locale.
struct LocaleFormats {
    char date_separator = '/';
    char time_separator = ':';
    DateOrder date_order = DateOrder::MonthDayYear;
    // The short-date format starts with an era: a date text is read from its
    // first digit.
    bool skip_to_first_digit = false;
};

// Derives the formats from strftime-style date and time formats (nl_langinfo's
// D_FMT and T_FMT). Kept apart from the process locale so any locale can be tested.
LocaleFormats formats_from_strftime(std::string_view date_format, std::string_view time_format);

// Derives the formats from a Windows locale's date separator, time separator
// and short-date format (LOCALE_SDATE, LOCALE_STIME, LOCALE_SSHORTDATE), each
// as UTF-8 and empty where the locale gives none.
LocaleFormats formats_from_windows(std::string_view date_separator, std::string_view time_separator,
                                   std::string_view short_date_format);

// The user's locale, read once: sets the process locale from the environment.
LocaleFormats current_locale_formats();

}  // namespace platform
