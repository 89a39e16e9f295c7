#include "platform/user_timer.h"

namespace platform {

// Windows starts the program from its Task Scheduler, which the program does not ask.
DailyTimer daily_timer() { return {}; }

}  // namespace platform
