// The Windows program: no console, no command-line options; how the window is
// first shown comes from how Windows started the program (a shortcut's
// "Run: Minimized", start /min). Ends with 0; 3 when files could not be
// copied; 1 when the window was closed during a run, or when an error box was
// due where no person could see it; 2 when the window would have waited for a
// person where none could see it.
#include <windows.h>

#include "app/startup.h"
#include "platform/win32/win32_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    platform::win32::Win32Window window(instance, platform::win32::Win32Window::process_show_value());
    app::Program program(window, false);
    window.attach(program.form());
    window.start();
    window.run();
    if (window.error_unseen()) return 1;
    if (window.wait_unseen()) return 2;
    return program.form().exit_code();
}
