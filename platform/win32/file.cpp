#include "platform/file.h"

#include <windows.h>

#include <utility>

#include "platform/win32/wide.h"

namespace platform {
namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

int last_error() { return static_cast<int>(GetLastError()); }

// The position of an appended file stays at its end: reads by offset and
// truncation put it back there, so every write goes to the end.
int seek_to_end(HANDLE file) { return SetFilePointerEx(file, {}, nullptr, FILE_END) ? 0 : last_error(); }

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

}  // namespace platform
