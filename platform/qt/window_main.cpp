// The Linux program's window, started by tarvo in its own place where there
// is a display: `tarvo-window --program-file=PATH [options]`, PATH being the
// program's file, which decides where the settings and the log are.
#include <QApplication>

#include <algorithm>
#include <iostream>
#include <string>

#include "app/command_line.h"
#include "app/startup.h"
#include "platform/filesystem.h"
#include "platform/qt/qt_window.h"

int main(int argc, char** argv) {
    constexpr char kProgramFile[] = "--program-file=";
    const std::string first = argc > 1 ? argv[1] : "";
    const auto options = app::parse_options({argv + std::min(argc, 2), argv + argc});
    if (!first.starts_with(kProgramFile) || !options || options->status || options->help) {
        std::cerr << "usage: tarvo-window --program-file=PATH [--settings] [--show=...]: started by tarvo\n";
        return 64;
    }
    platform::use_program_file(first.substr(sizeof kProgramFile - 1));

    QApplication application(argc, argv);
    platform::qt::QtWindow window(options->show_value);
    app::Program program(window, options->settings);
    window.attach(program.form());
    window.start();
    application.exec();
    return program.form().exit_code();
}
