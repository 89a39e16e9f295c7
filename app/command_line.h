#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace app {

inline constexpr char kUsage[] =
    "usage: tarvo [--settings] [--show=normal|minimized|minimized-noactivate|maximized]\n"
    "       tarvo --status [--max-age=DAYS]\n"
    "       tarvo --help\n"
    "\n"
    "Started with valid settings, tarvo backs up at once and ends; without a\n"
    "display (cron, timers) it never opens a window.\n"
    "\n"
    "  --settings  open the window with the stored settings to edit them;\n"
    "              nothing is backed up, as when Shift is held at start-up\n"
    "  --show=     how the window is first shown; the numbers 1, 2, 7 and 3\n"
    "              stand for the same; with minimized-noactivate nothing runs\n"
    "              until the window is restored\n"
    "  --status    print the settings' folders, how the last run ended, the\n"
    "              last good backup and how long ago, the history and day\n"
    "              folders with the time each was last filled, whether the\n"
    "              destination's disk is there and the daily timer; end with 0\n"
    "              when the last run ended with 0, else 1\n"
    "  --max-age=DAYS  with --status: end with 1 also when the last good\n"
    "              backup is older than DAYS days\n"
    "  --help      print this text and end\n"
    "\n"
    "Messages are in Japanese where LC_ALL, LC_MESSAGES or LANG (the first\n"
    "set) names Japanese (ja), and in English otherwise.\n"
    "\n"
    "See tarvo(1) for the settings file, the run log and the exit codes.\n";

struct Options {
    int show_value = platform::kShowDefault;  // 10 without --show
    bool settings = false;                    // --settings
    bool help = false;                        // --help
    bool status = false;                      // --status
    std::optional<int> max_age_days;          // --max-age=DAYS, only with --status
};

// The options from the arguments after the program name, each at most once,
// in any order; nullopt for anything else. --help wins over the rest.
// --status takes only --max-age (a whole number of days, 0 or more).
std::optional<Options> parse_options(const std::vector<std::string>& args);

}  // namespace app
