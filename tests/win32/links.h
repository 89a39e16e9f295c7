#pragma once

// Links to folders, made the ways a system may offer.

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace win32_testing {

enum class LinkKind {
    Junction,      // a mount point reparse point, which any user may make
    SymbolicLink,  // a directory symbolic link, where the system lets this user make one
    HostLink,      // under Wine, a link of the host system: a folder that is a reparse point to the program
};

inline std::ostream& operator<<(std::ostream& out, LinkKind kind) {
    switch (kind) {
    case LinkKind::Junction: return out << "Junction";
    case LinkKind::SymbolicLink: return out << "SymbolicLink";
    case LinkKind::HostLink: return out << "HostLink";
    }
    return out;
}

inline bool is_folder_link(const std::string& path) {
    const DWORD found = attributes(path);
    return found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (found & FILE_ATTRIBUTE_DIRECTORY);
}

inline bool make_junction(const std::string& link, const std::string& target) {
    // The system's own name of the target, "\??\C:\...", and the one shown.
    const std::wstring shown = system_path(target).substr(4);
    const std::wstring substitute = L"\\??\\" + shown;
    const auto substitute_size = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto shown_size = static_cast<WORD>(shown.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER's mount point form: tag, data length, reserved, then
    // offset and length of each name, then both names, each ending in L'\0'.
    const WORD names_size = static_cast<WORD>(substitute_size + shown_size + 2 * sizeof(wchar_t));
    const WORD data_size = static_cast<WORD>(4 * sizeof(WORD) + names_size);
    std::vector<char> buffer(8 + data_size, '\0');
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD header[6] = {data_size, 0, 0, substitute_size, static_cast<WORD>(substitute_size + sizeof(wchar_t)),
                            shown_size};
    std::memcpy(buffer.data(), &tag, sizeof tag);
    std::memcpy(buffer.data() + 4, header, sizeof header);
    std::memcpy(buffer.data() + 16, substitute.c_str(), substitute_size);
    std::memcpy(buffer.data() + 16 + substitute_size + sizeof(wchar_t), shown.c_str(), shown_size);

    const std::wstring path = system_path(link);
    if (!CreateDirectoryW(path.c_str(), nullptr)) return false;
    const HANDLE folder = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made = folder != INVALID_HANDLE_VALUE &&
                      DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    if (!made) RemoveDirectoryW(path.c_str());
    return made && is_folder_link(link);
}

// Makes `link` a link of that kind to the existing folder `target`; false
// where the system cannot make that kind.
inline bool make_folder_link(LinkKind kind, const std::string& link, const std::string& target) {
    switch (kind) {
    case LinkKind::Junction: return make_junction(link, target);
    case LinkKind::SymbolicLink: {
        constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        // Wine answers success without making anything: only the result counts.
        CreateSymbolicLinkW(system_path(link).c_str(), system_path(target).c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivileged);
        return is_folder_link(link);
    }
    case LinkKind::HostLink: {
        if (!under_wine() || !start_host_program("ln -s '" + host_path(target) + "' '" + host_path(link) + "'"))
            return false;
        // The host program runs on its own: wait until the link is there.
        for (int waited = 0; waited < 3000 && !exists(link); ++waited) Sleep(10);
        return is_folder_link(link);
    }
    }
    return false;
}

}  // namespace win32_testing
