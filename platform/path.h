#pragma once

#include <string>

namespace platform {

// The syntax of the system's file names. Everything above platform/ builds
// and takes apart paths only through these.

// The separator between a folder and a name in it: "/" or "\".
extern const char kPathSeparator;

// `folder`, the separator, then `name`, whatever `folder` ends in.
std::string join_path(const std::string& folder, const std::string& name);

// Everything up to and including the last separator (on Windows also "/",
// which the system takes for one, and a drive's ":"); empty when there is none.
std::string folder_part(const std::string& path);

// Everything after the last separator (or drive colon).
std::string name_part(const std::string& path);

// `path` without one trailing separator.
std::string without_trailing_separator(std::string path);

}  // namespace platform
