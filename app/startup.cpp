#include "app/startup.h"

#include <iostream>

#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/headless/headless_window.h"

namespace app {

Program::Program(platform::WindowHost& window, bool settings_only)
    : locale_(platform::current_locale_formats()),
      form_(window, platform::system_clock(), locale_, platform::program_file()) {
    if (settings_only) form_.open_for_settings();
    form_.handle(&TForm1::FormCreate);
}

int run_without_display(const Options& options) {
    platform::HeadlessWindow window(options.show_value);
    Program program(window, options.settings);
    TForm1& form = program.form();
    form.on_first_activation();
    if (window.last_error()) {
        std::cerr << "tarvo: " << *window.last_error() << '\n';
        return 1;
    }
    if (window.close_requests() > 0) return form.copy_failures() > 0 ? 3 : 0;
    if (form.destination_refused()) {
        std::cerr << "tarvo: " << form.waiting_reason() << '\n';
        return 2;
    }
    std::cerr << "tarvo: no backup: " << form.waiting_reason() << '\n';
    return 2;
}

}  // namespace app
