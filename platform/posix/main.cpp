// The Linux program. A run without a display goes on here, with no window
// library loaded; where there is a display, the window's own program
// (tarvo-window, which maps the Qt libraries) takes over this process.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/error_output.h"
#include "app/startup.h"
#include "app/status.h"
#include "messages/messages.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/path.h"

namespace {

// The window's program: beside this one where it was built or unpacked,
// under lib/tarvo beside bin where it is installed.
std::string window_program(const std::string& program_file) {
    const std::string folder = platform::folder_part(program_file);
    const std::string beside = folder + "tarvo-window";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return folder + "../lib/tarvo/tarvo-window";
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = app::parse_options({argv + 1, argv + argc});
    if (!options) {
        std::cerr << app::kUsage;
        return 64;
    }
    if (options->help) {
        std::cout << app::kUsage;
        return 0;
    }
    const std::string program_file = platform::program_file();
    if (options->status)
        return app::print_status(program_file, options->max_age_days, platform::system_clock(), std::cout);
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        return app::run_without_display(*options);

    const std::string window = window_program(program_file);
    std::vector<std::string> args = {window, "--program-file=" + program_file};
    args.insert(args.end(), argv + 1, argv + argc);
    std::vector<char*> exec_args;
    for (std::string& arg : args) exec_args.push_back(arg.data());
    exec_args.push_back(nullptr);
    execv(window.c_str(), exec_args.data());
    // No window to show: the backup is still made, as a timer's would be.
    app::ErrorOutput::instance().line(
        "tarvo: " + messages::text(messages::Text::NoWindowProgram, {window, messages::error_text(errno)}));
    return app::run_without_display(*options);
}
