#pragma once

#include <cstdint>
#include <string>

#include "backup/progress.h"

namespace app {

// 1234567 as "1,234,567".
std::string with_commas(std::int64_t n);
// Bytes as "12.3 MiB".
std::string mebibytes(double bytes);
// How far a run has come, as the window's title and the terminal's line say
// it: "history folder 0006: 1,234 files, 5.6 MiB copied".
std::string progress_text(const backup::Progress::Snapshot& now);

}  // namespace app
