#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "platform/clock.h"

namespace app {

// tarvo --status: what the settings name, how the last run on their
// destination ended, the last good backup and how long ago, the history and
// day folders in the destination with the time each was last filled (from
// the record of the runs, else from the run log), whether the destination's
// disk is there, and the daily timer. Without settings the newest
// destination in the record stands for them.
//
// Returns 0 when the last run on the destination ended with 0, else 1 (also
// when no run is recorded); with max_age_days, 1 also when the last clean
// run is older than that many days, or there is none.
int print_status(const std::string& program_file, std::optional<int> max_age_days, const platform::Clock& clock,
                 std::ostream& out);

}  // namespace app
