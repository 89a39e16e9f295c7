#include "platform/notify.h"

namespace platform {

// A failed run in a visible Windows session shows its box; an unattended one
// has nobody to tell.
void notify_desktop(const std::string&, const std::string&) {}

}  // namespace platform
