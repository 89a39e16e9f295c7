// The Linux program. A run without a display goes on here, with no window
// library loaded; where there is a display, the window's own program
// (tarvo-window, which maps the Qt libraries) takes over this process.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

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

// Whether the socket at `path` (in the abstract namespace when `abstract`)
// takes a connection.
bool connects(const std::string& path, bool abstract) {
    sockaddr_un address{};
    if (path.size() + 2 > sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path + (abstract ? 1 : 0), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool taken = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    return taken;
}

// Whether the display the environment names is there: a window started for
// one that is gone (a DISPLAY left to a timer from a closed session) ends at
// once, and the backup with it. A display over the network, or a platform
// the user chose for the window (QT_QPA_PLATFORM), is left to the window.
bool display_answers() {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) return true;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string path = wayland[0] == '/' ? wayland : runtime ? std::string(runtime) + "/" + wayland : "";
        if (!path.empty() && connects(path, false)) return true;
    }
    const char* x = std::getenv("DISPLAY");
    if (x == nullptr || *x == '\0') return false;
    const std::string display = x;
    if (display[0] != ':') return true;
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1, display.find('.') - 1);
    return connects(socket, true) || connects(socket, false);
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
    if (!display_answers()) {
        const char* display = std::getenv("DISPLAY");
        app::ErrorOutput::instance().line(
            "tarvo: " + messages::text(messages::Text::NoDisplay,
                                       {display ? display : std::getenv("WAYLAND_DISPLAY")}));
        return app::run_without_display(*options);
    }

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
