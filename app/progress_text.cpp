#include "app/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "messages/messages.h"

namespace app {

std::string with_commas(std::int64_t n) {
    std::string digits = std::to_string(n);
    const int sign = n < 0 ? 1 : 0;
    for (int i = static_cast<int>(digits.size()) - 3; i > sign; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

std::string mebibytes(double bytes) {
    // A full stop in every locale, as the counts' commas are.
    const long long tenths = std::llround(bytes / (1 << 20) * 10);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%lld MiB", tenths / 10, tenths % 10);
    return text;
}

std::string time_left(double seconds) {
    using messages::Text;
    if (const auto minutes = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(seconds / 60)));
        minutes < 60)
        return minutes == 1 ? messages::text(Text::OneMinute) : messages::text(Text::Minutes, {std::to_string(minutes)});
    const auto hours = std::max<std::int64_t>(1, std::llround(seconds / 3600));
    return hours == 1 ? messages::text(Text::OneHour) : messages::text(Text::Hours, {std::to_string(hours)});
}

namespace {

// The share and the time left; empty while nothing is known of the pass's size.
std::string share_and_time_left(const backup::Progress::Snapshot& now) {
    using messages::Text;
    if (now.expected_files <= 0) return {};
    // A tree that grew since is still under way: never 100% before the end.
    const std::int64_t percent = std::min<std::int64_t>(99, now.files * 100 / now.expected_files);
    std::string text = messages::text(Text::ProgressShare, {std::to_string(percent)});
    // A rate needs a few seconds and some files behind it to mean anything.
    // Beyond four days it is no estimate worth reading.
    if (now.files > 0 && now.files < now.expected_files && now.seconds >= 2) {
        const double left = now.seconds * static_cast<double>(now.expected_files - now.files) / static_cast<double>(now.files);
        if (left < 60)
            text += messages::text(Text::UnderAMinuteLeft);
        else if (left < 96 * 3600)
            text += messages::text(Text::TimeLeft, {time_left(left)});
    }
    return text;
}

}  // namespace

std::string progress_text(const backup::Progress::Snapshot& now) {
    using messages::Text;
    if (now.pass.empty() && !now.waiting.empty()) return messages::text(Text::WaitingForRun, {now.waiting});
    if (now.pass.empty()) return messages::text(Text::StartingBackup);
    return messages::text(now.day_pass ? Text::DayFolderProgress : Text::HistoryFolderProgress,
                          {now.pass, with_commas(now.files), mebibytes(static_cast<double>(now.bytes))}) +
           share_and_time_left(now) + (now.writing_out ? messages::text(Text::WritingOut) : "");
}

}  // namespace app
