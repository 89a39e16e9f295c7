/*
 * For "e:\Backup" with no E: drive, gives "E:\"; a path without a drive letter, or whose drive
 * exists, gives nullopt.
 */
#include "platform/mounts.h"

#include <windows.h>

namespace platform {

std::optional<std::string> missing_disk_of(const std::string& to_dir) {
    if (to_dir.size() < 2 || to_dir[1] != ':') return std::nullopt;
    char letter = to_dir[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) return std::nullopt;
    return std::string{letter, ':', '\\'};
}

}  // namespace platform
