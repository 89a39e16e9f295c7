/*
 * Puts a Windows program's data, log and backup folders in the program file's own folder, and
 * creates a folder chain one ancestor at a time.
 */
#include "platform/layout.h"

#include "platform/filesystem.h"
#include "platform/path.h"

namespace platform {

// A Windows program always keeps its files beside itself.
Layout layout_for(const std::string& program_file, const Environment&) {
    const std::string folder = folder_part(program_file);
    return {false, folder, folder, folder + "Backup"};
}

Layout current_layout(const std::string& program_file) { return layout_for(program_file, {}); }

// For "C:\a\b\" it recurses to "C:\a\" before "C:\a\b" is made; existing folders return 0, and the
// first error stops the chain.
int create_folders(const std::string& folder) {
    const std::string path = without_trailing_separator(folder);
    if (path.empty() || directory_exists(path)) return 0;
    const std::string parent = folder_part(path);
    if (!parent.empty() && parent != folder)
        if (const int error = create_folders(parent)) return error;
    return create_directory(path);
}

}  // namespace platform
