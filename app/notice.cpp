/*
 * Builds the missed-days line and the desktop notice from a RunEnd. notice_for picks the title
 * from the exit code and the missing disk. It then adds the reason or up to five failure lines,
 * the missed-days line and the last good backup's age, joined by line ends.
 */
#include "app/notice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/progress_text.h"
#include "messages/messages.h"

namespace app {
namespace {

using messages::Text;
using messages::text;

// A notification is read at a glance: the rest is on standard error.
constexpr std::size_t kLinesShown = 5;
constexpr char kPrefix[] = "tarvo: ";

std::string without_prefix(const std::string& line) {
    return line.starts_with(kPrefix) ? line.substr(sizeof kPrefix - 1) : line;
}

}  // namespace

// Negative ages count as zero. 8.5 days floors to "8 days", and 0.3 days is 7.2 hours, giving "7
// hours". The epsilons keep a value a hair under a whole number from flooring one too low.
std::string days_or_hours(double days) {
    days = std::max(0.0, days);
    if (days >= 1.0) {
        const auto whole = static_cast<std::int64_t>(std::floor(days + 1e-9));
        return whole == 1 ? text(Text::OneDay) : text(Text::Days, {with_commas(whole)});
    }
    const auto hours = static_cast<std::int64_t>(std::floor(days * 24.0 + 1e-6));
    if (hours == 0) return text(Text::LessThanAnHour);
    return hours == 1 ? text(Text::OneHour) : text(Text::Hours, {std::to_string(hours)});
}

std::optional<std::string> missed_days_line(const RunEnd& end) {
    if (end.exit_code == 0 || end.destination.empty() || !end.last_clean) return std::nullopt;
    const double age = end.now - *end.last_clean;
    // An age of exactly kMissedDaysLimit is not yet missed. With exit 1 and a last good backup 2.5
    // days old, the line says "2 days".
    if (age <= kMissedDaysLimit) return std::nullopt;
    return text(Text::LastGoodLongAgo, {end.destination, days_or_hours(age)});
}

std::optional<Notice> notice_for(const RunEnd& end) {
    if (end.exit_code < 1 || end.exit_code > 3) return std::nullopt;
    if (end.exit_code == 2 && end.destination.empty()) return std::nullopt;
    Notice notice;
    std::vector<std::string> lines;
    if (end.exit_code == 2 && end.disk_missing) {
        notice.title = text(Text::NoticeDiskMissing);
        lines.push_back(end.reason);
    } else if (end.exit_code == 3) {
        notice.title = end.not_copied == 1 ? text(Text::NoticeOneNotCopied)
                                           : text(Text::NoticeNotCopied, {with_commas(end.not_copied)});
        // With seven failure lines, the first five are shown without "tarvo: ", followed by "...".
        for (std::size_t at = 0; at < end.failure_lines.size() && at < kLinesShown; ++at)
            lines.push_back(without_prefix(end.failure_lines[at]));
        if (end.failure_lines.size() > kLinesShown) lines.push_back("...");
    } else {
        notice.title = text(Text::NoticeFailed);
        lines.push_back(end.reason);
    }
    if (const auto missed = missed_days_line(end)) lines.push_back(*missed);
    if (!end.destination.empty())
        lines.push_back(end.last_clean ? text(Text::NoticeLastGood, {days_or_hours(end.now - *end.last_clean)})
                                       : text(Text::NoticeNoGoodBackup));
    // Empty lines, such as an empty reason, are dropped, so the body has no blank lines.
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        if (!notice.body.empty()) notice.body += "\n";
        notice.body += line;
    }
    return notice;
}

}  // namespace app
