#pragma once

#include <string>

namespace platform {

// Calls `on_stop` with the signal's number when the process is asked to end
// (SIGINT from a terminal, SIGTERM from systemctl stop or kill), instead of
// ending it. `on_stop` runs in a signal handler: it may only store to
// lock-free atomics. Blocking calls are not restarted, so a wait notices.
// Nothing on Windows, where a window's end of session stops a run instead.
void catch_stop_signals(void (*on_stop)(int signal));

// The signal's name: "SIGINT", "SIGTERM".
std::string signal_name(int signal);

// Whether standard error is a terminal that a person watches.
bool standard_error_is_terminal();

}  // namespace platform
