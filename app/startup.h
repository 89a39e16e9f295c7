#pragma once

#include "app/command_line.h"
#include "app/unit1.h"
#include "platform/locale.h"
#include "platform/window.h"

namespace app {

// The program as every entry starts it, whatever shows the window: TForm1 on
// `window` with the system clock, the user's locale and the program's own file
// name, its title set by FormCreate. The entry then shows the window and runs
// the toolkit's loop, which reports the first activation and the clicks to
// form().
class Program {
public:
    // settings_only: the first activation shows the stored settings and runs
    // nothing, as with Shift held.
    Program(platform::WindowHost& window, bool settings_only);

    TForm1& form() { return form_; }

private:
    platform::LocaleFormats locale_;
    TForm1 form_;
};

// The start-up where there is no display (cron, timers): it runs at once, on a
// window of plain values. 0 where the window would end by itself, 3 when it
// would but files could not be copied (each is on standard error), 1 where it
// would show the error box, 2 where it would wait for the user; nothing is
// written in that case.
int run_without_display(const Options& options);

}  // namespace app
