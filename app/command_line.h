#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace app {

inline constexpr char kUsage[] =
    "usage: tarvo [--settings] [--show=normal|minimized|minimized-noactivate|maximized]\n"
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
};

// The options from the arguments after the program name, each at most once,
// in any order; nullopt for anything else. --help wins over the rest.
std::optional<Options> parse_options(const std::vector<std::string>& args);

}  // namespace app
