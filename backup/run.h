#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backup/progress.h"
#include "backup/run_record.h"
#include "backup/tree_copy.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "settings/settings.h"

namespace backup {

struct RunContext {
    // Decides the pair, the schedule and the log lines.
    const settings::Settings& settings;
    // The roots the files are copied from and to (the window's edit texts).
    std::string copy_from;
    std::string copy_to;
    const platform::Clock& clock;
    const platform::LocaleFormats& locale;
    // The folder of the run log, ending in a separator.
    std::string log_dir;
    // Counts the files handed to the copy in the current pass.
    int& file_count;
    // Asks for the end of the program; the run carries on to its own end.
    std::function<void()> request_close;
    // Told of each file the copy passes could not copy.
    FailureSink report_failure = {};
    // Told once when another run holds the destination, before waiting for it.
    std::function<void(const std::string& destination)> report_waiting = {};
    // Told what a person should know of the run that is no failure of a file.
    std::function<void(const std::string& text)> report_notice = {};
    // Told what the passes have done, and asked to stop: a stopped pass ends
    // the run at once, with no log line and no close requested.
    Progress* progress = nullptr;
    // Given each pass that ended, with its counts (copied and bytes only
    // where `progress` counts them).
    std::vector<PassRecord>* passes = nullptr;
};

// The backup run: a refused folder pair is logged and nothing is copied;
// otherwise the tree goes into the history folder and, when one is due,
// into the day folder, with a log line per pass when BackUpLog > 0. Every
// path that raises nothing ends by requesting the close. One run at a time
// works on a destination: a second one waits for the first to end, and one
// whose lock is refused raises before anything is written.
void run(const RunContext& context);

}  // namespace backup
