#pragma once

#include <map>
#include <string>

namespace platform {

// Where the program keeps its files; every folder ends in a separator.
//
// In a folder of its own (a build folder, /opt/tarvo, ~/tarvo; on Windows
// always) the settings, the run log and the default destination sit beside
// the program, as they always have. Installed (the program in a folder named bin with a folder
// share/tarvo beside that bin, as the package and cmake --install lay it out)
// the program's folder belongs to root, so each user's files go to the XDG
// base folders: settings in $XDG_CONFIG_HOME/tarvo, the log in
// $XDG_STATE_HOME/tarvo, the default destination in $XDG_DATA_HOME/tarvo.
struct Layout {
    bool installed = false;
    // Save writes Tarvo.txt here; Load looks here after the current directory.
    std::string settings_folder;
    // Tarvo.log.
    std::string log_folder;
    // The destination shown when none is stored.
    std::string default_destination;
};

// Variable name to value; an unset variable is absent.
using Environment = std::map<std::string, std::string>;

// The layout of the program whose full file name is `program_file`, with the
// variables HOME, XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_DATA_HOME taken
// from `environment`.
Layout layout_for(const std::string& program_file, const Environment& environment);

// The same with this process's variables; HOME comes from the user database
// when it is unset or empty.
Layout current_layout(const std::string& program_file);

// Creates `folder` with every missing folder above it, each with the mode the
// user's umask leaves; nothing when it exists. Returns 0 or the operating
// system's error number.
int create_folders(const std::string& folder);

}  // namespace platform
