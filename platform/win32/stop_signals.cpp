#include "platform/stop_signals.h"

#include <string>

namespace platform {

void catch_stop_signals(void (*)(int)) {}

std::string signal_name(int signal) { return "signal " + std::to_string(signal); }

// tarvo.exe is a window program: it has no terminal.
bool standard_error_is_terminal() { return false; }

}  // namespace platform
