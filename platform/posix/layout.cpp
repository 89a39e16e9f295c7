/*
 * Chooses the folders a run uses from where its program lies. A program in bin beside share/tarvo
 * counts as installed and gets XDG config, state and data folders, else ones below HOME; otherwise
 * everything lives in the program's folder. current_layout feeds the environment to layout_for,
 * and create_folders makes a folder with its missing parents.
 */
#include "platform/layout.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/filesystem.h"

namespace platform {
namespace {

std::string without_trailing_slashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// An XDG base folder, without its final "/": the variable when it holds an
// absolute path (the XDG rules say a relative one is to be ignored), else
// `below_home` in HOME.
std::string base_folder(const Environment& environment, const char* variable, const char* below_home) {
    if (const auto it = environment.find(variable); it != environment.end() && it->second.starts_with('/'))
        return without_trailing_slashes(it->second);
    const auto home = environment.find("HOME");
    // With no HOME the result starts at the root, as "/.config".
    return (home == environment.end() ? std::string() : without_trailing_slashes(home->second)) + "/" + below_home;
}

std::string home_from_user_database() {
    // getpwuid_r fails with ERANGE when the entry outgrows these 16384 bytes; any failure, or no
    // entry for the user, gives an empty home.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return found->pw_dir != nullptr ? found->pw_dir : "";
}

}  // namespace

Layout layout_for(const std::string& program_file, const Environment& environment) {
    // Keeps the final slash, so "/opt/t/bin/tarvo" gives "/opt/t/bin/"; a name with no slash gives
    // "" because npos + 1 wraps to 0.
    const std::string program_folder = program_file.substr(0, program_file.rfind('/') + 1);
    const std::string bin = without_trailing_slashes(program_folder);
    const auto slash = bin.rfind('/');
    // The parent of bin must hold share/tarvo, as /usr/bin with /usr/share/tarvo.
    const bool installed = slash != std::string::npos && bin.substr(slash + 1) == "bin" &&
                           directory_exists(bin.substr(0, slash) + "/share/tarvo");
    if (!installed) return {false, program_folder, program_folder, program_folder + "Backup"};
    return {true, base_folder(environment, "XDG_CONFIG_HOME", ".config") + "/tarvo/",
            base_folder(environment, "XDG_STATE_HOME", ".local/state") + "/tarvo/",
            base_folder(environment, "XDG_DATA_HOME", ".local/share") + "/tarvo/Backup"};
}

Layout current_layout(const std::string& program_file) {
    Environment environment;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
        if (const char* value = std::getenv(name)) environment[name] = value;
    // operator[] inserts an empty HOME when it is unset, so an unset HOME and an empty one both
    // fall back to the user database.
    if (environment["HOME"].empty()) environment["HOME"] = home_from_user_database();
    return layout_for(program_file, environment);
}

int create_folders(const std::string& folder) {
    const std::string path = without_trailing_slashes(folder);
    if (path.empty() || directory_exists(path)) return 0;
    // Parents are made first; slash > 0 stops at the root, so "/" itself is never made.
    if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0)
        if (const int error = create_folders(path.substr(0, slash))) return error;
    // 0777: the umask takes off what the user does not give away.
    if (mkdir(path.c_str(), 0777) == 0) return 0;
    const int error = errno;
    if (error == EEXIST) return directory_exists(path) ? 0 : ENOTDIR;  // made meanwhile, or a file
    return error;
}

}  // namespace platform
