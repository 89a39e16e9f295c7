/*
 * Builds file identities from an open handle, using the volume serial with the 128-bit id where
 * FileIdInfo answers, or else the 64-bit index copied into the first eight bytes of the 128-bit
 * field, whose other bytes stay zero.
 */
#include "platform/win32/file_id.h"

#include <cstring>

namespace platform::win32 {

bool FileId::known() const {
    static constexpr FILE_ID_128 kNone{};
    return volume != 0 && std::memcmp(&file, &kNone, sizeof file) != 0;
}

// Compares both parts byte by byte but does not check known(), so callers must test it first.
bool FileId::operator==(const FileId& other) const {
    return volume == other.volume && std::memcmp(&file, &other.file, sizeof file) == 0;
}

std::optional<FileId> file_id(HANDLE entry) {
    FileId id;
    FILE_ID_INFO info;
    if (GetFileInformationByHandleEx(entry, FileIdInfo, &info, sizeof info)) {
        id.volume = info.VolumeSerialNumber;
        id.file = info.FileId;
        return id;
    }
    // Before Windows 8 the system has only the 64-bit index.
    BY_HANDLE_FILE_INFORMATION old;
    if (!GetFileInformationByHandle(entry, &old)) return std::nullopt;
    id.volume = old.dwVolumeSerialNumber;
    const ULONGLONG index = static_cast<ULONGLONG>(old.nFileIndexHigh) << 32 | old.nFileIndexLow;
    std::memcpy(id.file.Identifier, &index, sizeof index);
    return id;
}

}  // namespace platform::win32
