#pragma once

#include <string>

namespace platform {

// Shows a desktop notification with the program's icon through the user's
// session (Linux: org.freedesktop.Notifications on the session bus named by
// DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). Where there is no
// session or nobody shows notifications, nothing is shown; it never waits
// more than a few seconds and never fails.
void notify_desktop(const std::string& title, const std::string& body);

}  // namespace platform
