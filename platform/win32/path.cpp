/*
 * Splits and joins Windows paths, taking "\", "/" and a drive's ":" as the places where a folder
 * part ends; the folder part keeps that delimiter.
 */
#include "platform/path.h"

namespace platform {

const char kPathSeparator = '\\';

namespace {

// The last "\", "/" (which Windows takes as "\") or drive ":".
std::string::size_type last_delimiter(const std::string& path) { return path.find_last_of("\\/:"); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string join_path(const std::string& folder, const std::string& name) { return folder + '\\' + name; }

// "C:\a\b.txt" gives "C:\a\", "C:x" gives "C:", and a bare name gives empty text.
std::string folder_part(const std::string& path) {
    const auto at = last_delimiter(path);
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string name_part(const std::string& path) {
    const auto at = last_delimiter(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Removes at most one trailing "\" or "/".
std::string without_trailing_separator(std::string path) {
    if (!path.empty() && is_separator(path.back())) path.pop_back();
    return path;
}

}  // namespace platform
