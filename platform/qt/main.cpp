// The Linux program: the Qt window where there is a display, else the
// start-up without one.
#include <QApplication>

#include <cstdlib>
#include <iostream>

#include "app/command_line.h"
#include "app/startup.h"
#include "app/status.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/qt/qt_window.h"

int main(int argc, char** argv) {
    const auto options = app::parse_options({argv + 1, argv + argc});
    if (!options) {
        std::cerr << app::kUsage;
        // 64 is the usage-error exit status; the usage text goes to standard error when parsing
        // fails and to standard output when help is asked.
        return 64;
    }
    if (options->help) {
        std::cout << app::kUsage;
        return 0;
    }
    if (options->status)
        return app::print_status(platform::program_file(), options->max_age_days, platform::system_clock(), std::cout);
    // With neither an X11 nor a Wayland display named, the run goes on without Qt, so no
    // QApplication is created.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        return app::run_without_display(*options);

    QApplication application(argc, argv);
    platform::qt::QtWindow window(options->show_value);
    app::Program program(window, options->settings);
    window.attach(program.form());
    window.start();
    application.exec();
    // exec returns once the window is closed; the exit status comes from the form, not from Qt's
    // own return value.
    return program.form().exit_code();
}
