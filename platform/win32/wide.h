#pragma once

#include <string>
#include <string_view>

// The boundary between the program's UTF-8 text and the system's UTF-16.
namespace platform::win32 {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The name to hand the system for the path `path`: made absolute against the
// current directory, "/" taken as "\", "." and ".." resolved as Windows does
// for any path, and given the "\\?\" prefix so that it may be longer than
// MAX_PATH.
std::wstring system_path(std::string_view path);

}  // namespace platform::win32
