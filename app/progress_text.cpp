#include "app/progress_text.h"

#include <cstdio>

namespace app {

std::string with_commas(std::int64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

std::string mebibytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1 << 20));
    return text;
}

std::string progress_text(const backup::Progress::Snapshot& now) {
    if (now.pass.empty() && !now.waiting.empty()) return "waiting for another run on " + now.waiting + " to end";
    if (now.pass.empty()) return "starting the backup";
    return std::string(now.day_pass ? "day folder " : "history folder ") + now.pass + ": " + with_commas(now.files) +
           " files, " + mebibytes(static_cast<double>(now.bytes)) + " copied" +
           (now.writing_out ? ", writing them out to the disk" : "");
}

}  // namespace app
