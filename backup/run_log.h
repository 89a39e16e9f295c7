#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/locale.h"

namespace backup {

inline constexpr char kLogFileName[] = "Tarvo.log";

inline constexpr char kRefusedPairMessage[] = "フォルダ名が不適切です";

// The part of a log line after its time stamp: counts and folder names, then
// for a refused pair the program's fixed message, which the log keeps in the
// bytes it has always had.
struct LogEntry {
    std::string text;
    std::string_view message;
};

// Each raises ConvertError "結果が 4096 文字以上あります" when the entry would
// be longer than 4096 bytes.
LogEntry history_pass_entry(int file_count, const std::string& from_dir, const std::string& to_dir,
                            int history_number);
LogEntry day_pass_entry(int file_count, const std::string& from_dir, const std::string& to_dir,
                        const std::string& day_folder);
LogEntry refused_pair_entry(const std::string& from_dir, const std::string& to_dir);

// Appends now ("yyyy/mm/dd  hh:nn:ss") and the entry as one line to the log,
// creating it, and its folder, when missing. Raises IoError. While another
// instance holds the log it waits, asking `stopped` each tenth of a second:
// false when it gave up the wait for a stop, and wrote nothing.
bool append_log_line(const std::string& log_path, const LogEntry& entry, const platform::Clock& clock,
                     const platform::LocaleFormats& locale, const std::function<bool()>& stopped = {});

}  // namespace backup
