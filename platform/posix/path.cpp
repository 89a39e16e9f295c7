/*
 * Joins and splits paths on the slash alone, without normalising them or touching the file system.
 */
#include "platform/path.h"

namespace platform {

const char kPathSeparator = '/';

std::string join_path(const std::string& folder, const std::string& name) { return folder + '/' + name; }

std::string folder_part(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
std::string name_part(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string without_trailing_separator(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace platform
