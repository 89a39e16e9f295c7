#pragma once

#include <string>

namespace platform {

// The state of the program's daily timer (tarvo.timer) in the user's
// service manager.
struct DailyTimer {
    enum class State {
        Unknown,       // no user manager answers (cron, a container, a server)
        NotInstalled,  // the manager knows no such timer
        Off,
        On,
    };
    State state = State::Unknown;
    std::string next_run;  // as the manager writes it; may be empty while on
};

// Asks the user's service manager (Linux: `systemctl --user`, found on PATH).
// Never fails: what cannot be asked is Unknown.
DailyTimer daily_timer();

}  // namespace platform
