#pragma once

#include <cstdint>
#include <string>

#include "backup/progress.h"

namespace app {

// 1234567 as "1,234,567".
std::string with_commas(std::int64_t n);
// Bytes as "12.3 MiB".
std::string mebibytes(double bytes);
// "1 minute", "12 minutes" (rounded up), "2 hours".
std::string time_left(double seconds);
// How far a run has come, as the window's title and the terminal's line say
// it: "history folder 0006: 1,234 files, 5.6 MiB copied", then, where the
// same kind of pass into the destination was recorded, the share of its files
// done and the time left at this pass's rate: ", 45%, about 3 minutes left".
std::string progress_text(const backup::Progress::Snapshot& now);

}  // namespace app
