// The Windows program: no console, no command-line options; how the window is
// first shown comes from how Windows started the program (a shortcut's
// "Run: Minimized", start /min).
#include <windows.h>

#include "app/startup.h"
#include "platform/win32/win32_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    platform::win32::Win32Window window(instance, platform::win32::Win32Window::process_show_value());
    app::Program program(window, false);
    window.attach(program.form());
    window.start();
    window.run();
    return 0;
}
