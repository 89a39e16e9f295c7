#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace app {

// How an unattended run ended, as far as the person needs to hear of it.
struct RunEnd {
    int exit_code = 0;
    bool disk_missing = false;  // refused: the destination's disk is not mounted
    int not_copied = 0;
    std::vector<std::string> failure_lines;  // "tarvo: ..." as on standard error, the first ones
    std::string reason;                      // why it ended with 1 or 2
    std::string destination;                 // empty where no run was recorded
    std::optional<platform::DateTime> last_clean;  // of that destination
    platform::DateTime now = 0;
};

// The age of the last good backup beyond which a run that did not end with 0
// says how long ago it was.
inline constexpr double kMissedDaysLimit = 2.0;

// "8 days", "1 day" from a day on, else "6 hours", "less than an hour".
std::string days_or_hours(double days);

// "the last good backup of DEST was 8 days ago" (no "tarvo: "), for a run
// that did not end with 0 when that backup is older than kMissedDaysLimit.
std::optional<std::string> missed_days_line(const RunEnd& end);

struct Notice {
    std::string title;
    std::string body;
};

// The desktop notification of a run that ended with 1, 2 or 3; none for the
// others, and none for a 2 that recorded no run (nothing is set up yet).
std::optional<Notice> notice_for(const RunEnd& end);

}  // namespace app
