#include "app/progress_text.h"

#include <cmath>
#include <cstdio>

#include "messages/messages.h"

namespace app {

std::string with_commas(std::int64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

std::string mebibytes(double bytes) {
    // A full stop in every locale, as the counts' commas are.
    const long long tenths = std::llround(bytes / (1 << 20) * 10);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%lld MiB", tenths / 10, tenths % 10);
    return text;
}

std::string progress_text(const backup::Progress::Snapshot& now) {
    using messages::Text;
    if (now.pass.empty() && !now.waiting.empty()) return messages::text(Text::WaitingForRun, {now.waiting});
    if (now.pass.empty()) return messages::text(Text::StartingBackup);
    return messages::text(now.day_pass ? Text::DayFolderProgress : Text::HistoryFolderProgress,
                          {now.pass, with_commas(now.files), mebibytes(static_cast<double>(now.bytes))}) +
           (now.writing_out ? messages::text(Text::WritingOut) : "");
}

}  // namespace app
