#pragma once

#include <windows.h>

#include <optional>

namespace win32_testing {

// A drive letter from Q: on that names no drive here; none when all do.
inline std::optional<char> free_drive_letter() {
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'Q'; letter <= 'Y'; ++letter)
        if (!(drives & (1u << (letter - 'A')))) return letter;
    return std::nullopt;
}

}  // namespace win32_testing
