#pragma once

#include <windows.h>

#include <optional>

namespace platform::win32 {

// Which file on which volume: the same for every name the system has for it.
// 128 bits where the system gives them (ReFS needs all of them), else the
// 64-bit index.
struct FileId {
    ULONGLONG volume = 0;
    FILE_ID_128 file{};

    // Some shares and file systems report a volume or a file as 0 (Wine does
    // for every FUSE mount): then two different files may look the same, and
    // the identity tells nothing.
    bool known() const;
    bool operator==(const FileId& other) const;
};

std::optional<FileId> file_id(HANDLE entry);

}  // namespace platform::win32
