/*
 * Asks systemctl about the user's tarvo.timer, reads its key=value lines into a map and turns the
 * load state, active state and next elapse time into a DailyTimer; failing to run the command or
 * finding no LoadState gives a default DailyTimer.
 */
#include "platform/user_timer.h"

#include <stdio.h>
#include <sys/wait.h>

#include <map>

namespace platform {

DailyTimer daily_timer() {
    // Without a user manager systemctl fails at once ("Failed to connect to
    // bus"); its message is no use to the person asking, so it goes nowhere.
    FILE* pipe = popen(
        "systemctl --user show tarvo.timer --property=LoadState,ActiveState,NextElapseUSecRealtime 2>/dev/null",
        "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[512];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    const int status = pclose(pipe);
    // A failed pclose, an end by signal or a nonzero exit (no user manager, say) all give the
    // default result.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::map<std::string, std::string> properties;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        if (const auto equals = line.find('='); equals != std::string::npos)
            properties[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    if (!properties.contains("LoadState")) return {};
    if (properties["LoadState"] == "not-found") return {DailyTimer::State::NotInstalled, {}};
    if (properties["ActiveState"] != "active") return {DailyTimer::State::Off, {}};
    std::string next = properties["NextElapseUSecRealtime"];
    // The values "n/a" and "0" carry no time, so both leave the next time empty.
    if (next == "n/a" || next == "0") next.clear();
    return {DailyTimer::State::On, next};
}

}  // namespace platform
