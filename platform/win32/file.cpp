#include "platform/file.h"

#include <windows.h>

#include <utility>

#include "platform/folder.h"
#include "platform/os_error.h"
#include "platform/win32/entry.h"
#include "platform/win32/file_id.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

int last_error() { return static_cast<int>(GetLastError()); }

// The position of an appended file stays at its end: reads by offset and
// truncation put it back there, so every write goes to the end.
int seek_to_end(HANDLE file) { return SetFilePointerEx(file, {}, nullptr, FILE_END) ? 0 : last_error(); }

// The program's own files are shared in every way: a lock, not the share
// mode, keeps other runs out. They are opened as themselves where a link
// stands, and a folder there is opened too, so that it is told apart, not
// answered with access denied.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kOwnFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

HANDLE open_own_entry(const std::wstring& path, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, disposition, flags, nullptr);
}

}  // namespace

int File::open(const std::string& path, Mode mode) {
    close();
    // Readers share the file with everyone; a writer lets others only read it.
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if (mode != Mode::Read) {
        access |= GENERIC_WRITE;
        share = FILE_SHARE_READ;
        if (mode == Mode::Rewrite) disposition = OPEN_ALWAYS;  // emptied once held
    }
    const HANDLE file = CreateFileW(win32::system_path(path).c_str(), access, share, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    handle_ = reinterpret_cast<std::intptr_t>(file);
    // Only files on a disk: a device or pipe could block or act on being opened.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        close();
        return ERROR_ACCESS_DENIED;
    }
    int error = 0;
    // A read-only file is not written, whoever runs the program.
    BY_HANDLE_FILE_INFORMATION info{};
    if (mode != Mode::Read && GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        error = ERROR_ACCESS_DENIED;
    if (!error && mode == Mode::Rewrite) error = truncate(0);
    if (!error && mode == Mode::Append) error = seek_to_end(file);
    if (error) close();
    return error;
}

int File::open_own(const Folder& folder, const std::string& name, bool create) {
    close();
    if (!folder.is_open() || folder.path_.empty() || name.empty()) return ERROR_INVALID_HANDLE;
    const std::wstring path = win32::to_wide(folder.path_) + L'\\' + win32::to_wide(name);
    // A link found is removed and the name looked at again; one put back each
    // time is not fought for ever.
    int error = win32::kStoppedOnLink;
    for (int attempt = 0; attempt < 4; ++attempt) {
        HANDLE file = open_own_entry(path, OPEN_EXISTING, kOwnFlags);
        if (file == INVALID_HANDLE_VALUE && create && GetLastError() == ERROR_FILE_NOT_FOUND) {
            // Made only where nothing stands, not even a link that leads
            // nowhere (Wine would make the file it names). Hidden: it is the
            // program's, not the user's.
            file = open_own_entry(path, CREATE_NEW, kOwnFlags | FILE_ATTRIBUTE_HIDDEN);
            error = last_error();
            if (file == INVALID_HANDLE_VALUE && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS))
                continue;  // made by another run meanwhile
        }
        if (file == INVALID_HANDLE_VALUE) return last_error();
        handle_ = reinterpret_cast<std::intptr_t>(file);
        FILE_ATTRIBUTE_TAG_INFO info;
        if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) {
            error = last_error();
            close();
            return error;
        }
        const bool reparse = info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if ((reparse && win32::is_link_tag(info.ReparseTag)) || !win32::is_itself(file, path)) {
            close();
            if ((error = win32::remove_itself(path))) return error;
            error = win32::kStoppedOnLink;
            continue;
        }
        if (reparse) {
            // A file whose data lie behind a filter (a cloud placeholder, a
            // deduplicated file) is opened again through it, and taken only
            // when it is still the same file.
            const HANDLE plain = open_own_entry(path, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
            if (plain == INVALID_HANDLE_VALUE) {
                error = last_error();
                close();
                return error;
            }
            const auto before = win32::file_id(file);
            const auto after = win32::file_id(plain);
            close();
            handle_ = reinterpret_cast<std::intptr_t>(plain);
            const bool other = before && after && before->known() && after->known() && !(*before == *after);
            if (other || !win32::is_itself(plain, path)) {
                close();
                continue;
            }
            file = plain;
        }
        // Only a file on a disk: a folder, a pipe or a device is left as it is.
        if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file) != FILE_TYPE_DISK) {
            close();
            return kNotAFile;
        }
        // A second name of some other file: this name goes, the file stays.
        BY_HANDLE_FILE_INFORMATION links{};
        if (GetFileInformationByHandle(file, &links) && links.nNumberOfLinks > 1) {
            close();
            if ((error = win32::remove_itself(path))) return error;
            error = win32::kStoppedOnLink;
            continue;
        }
        return 0;
    }
    return error;
}

int File::read(char* buffer, std::size_t size, std::size_t& got) {
    DWORD n = 0;
    got = 0;
    if (!ReadFile(handle_of(handle_), buffer, static_cast<DWORD>(size), &n, nullptr)) return last_error();
    got = n;
    return 0;
}

int File::read_at(std::int64_t offset, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        OVERLAPPED at{};
        const std::int64_t position = offset + static_cast<std::int64_t>(got);
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD n = 0;
        if (!ReadFile(handle_of(handle_), buffer + got, static_cast<DWORD>(size - got), &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return last_error();
        }
        if (n == 0) break;
        got += n;
    }
    return seek_to_end(handle_of(handle_));
}

int File::write(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(handle_of(handle_), data, static_cast<DWORD>(size), &n, nullptr)) return last_error();
        if (n == 0) return ERROR_WRITE_FAULT;
        data += n;
        size -= n;
    }
    return 0;
}

int File::size(std::int64_t& out) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(handle_), &size)) return last_error();
    out = size.QuadPart;
    return 0;
}

int File::truncate(std::int64_t length) {
    LARGE_INTEGER at{};
    at.QuadPart = length;
    if (!SetFilePointerEx(handle_of(handle_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_of(handle_)))
        return last_error();
    return 0;
}

int File::sync() { return FlushFileBuffers(handle_of(handle_)) ? 0 : last_error(); }

int File::close() {
    if (handle_ == kClosed) return 0;
    return CloseHandle(handle_of(std::exchange(handle_, kClosed))) ? 0 : last_error();
}

// Windows keeps no owners the program looks at: every file is the user's.
bool File::belongs_to_user() const { return true; }

}  // namespace platform
