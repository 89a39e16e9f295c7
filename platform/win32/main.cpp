// The Windows program: no console, no command-line options; how the window is
// first shown comes from how Windows started the program (a shortcut's
// "Run: Minimized", start /min). Ends with 0, or 3 when files could not be
// copied.
#include <windows.h>

#include "app/startup.h"
#include "platform/win32/win32_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    platform::win32::Win32Window window(instance, platform::win32::Win32Window::process_show_value());
    app::Program program(window, false);
    window.attach(program.form());
    window.start();
    window.run();
    // As without a display on Linux: a run that could not copy every file
    // ends with 3, so that a scheduler shows it failed.
    return program.form().copy_failures() > 0 ? 3 : 0;
}
