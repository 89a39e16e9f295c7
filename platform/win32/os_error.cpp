#include "platform/os_error.h"

#include <windows.h>

#include "platform/win32/entry.h"

#include "platform/win32/wide.h"

namespace platform {

// The system's error numbers are the program's I/O error codes.
std::optional<int> io_code_of(int os_error) { return os_error; }

const int kNotFound = ERROR_PATH_NOT_FOUND;

bool is_not_found(int os_error) { return os_error == ERROR_FILE_NOT_FOUND || os_error == ERROR_PATH_NOT_FOUND; }

// No signal cuts a wait short on Windows.
// A wait for a lock given up because the run was asked to stop.
bool is_interrupted(int os_error) { return os_error == ERROR_OPERATION_ABORTED; }

// A file where a folder is looked for, or a link that is not followed.
bool is_already_there(int os_error) { return os_error == ERROR_FILE_EXISTS || os_error == ERROR_ALREADY_EXISTS; }

const int kDiskFull = ERROR_DISK_FULL;

bool is_disk_full(int os_error) {
    constexpr int kQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack
    return os_error == ERROR_DISK_FULL || os_error == ERROR_HANDLE_DISK_FULL || os_error == kQuotaExceeded;
}

bool is_not_a_folder(int os_error) {
    return os_error == ERROR_DIRECTORY || os_error == win32::kStoppedOnLink || os_error == ERROR_CANT_ACCESS_FILE;
}

// What a file system or redirector without byte-range locks answers: a
// request it has no function for (STATUS_NOT_IMPLEMENTED and
// STATUS_INVALID_DEVICE_REQUEST both become ERROR_INVALID_FUNCTION), or one
// it declines (STATUS_NOT_SUPPORTED).
bool is_lock_unsupported(int os_error) {
    return os_error == ERROR_INVALID_FUNCTION || os_error == ERROR_NOT_SUPPORTED;
}

ErrorKind kind_of(int os_error) {
    switch (os_error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED: return ErrorKind::AccessDenied;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return ErrorKind::NoSpace;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return ErrorKind::Exists;
    case ERROR_TOO_MANY_LINKS: return ErrorKind::TooManyLinks;
    case ERROR_FILENAME_EXCED_RANGE: return ErrorKind::NameTooLong;
    case ERROR_IO_DEVICE: case ERROR_CRC: return ErrorKind::InputOutput;
    case ERROR_WRITE_PROTECT: return ErrorKind::ReadOnly;
    case kChangedWhileCopied: return ErrorKind::ChangedWhileCopied;
    case kNotAFile: return ErrorKind::NotAFile;
    default: return ErrorKind::Other;
    }
}

namespace {

std::wstring message_in(int os_error, DWORD language) {
    wchar_t* text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(os_error), language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = size ? std::wstring(text, size) : std::wstring();
    LocalFree(text);
    return message;
}

}  // namespace

std::string system_error_text(int os_error, bool in_english) {
    // A system without English texts gives its own.
    std::wstring message = in_english ? message_in(os_error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)) : L"";
    if (message.empty()) message = message_in(os_error, 0);
    if (message.empty()) message = L"error " + std::to_wstring(os_error);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return win32::to_utf8(message);
}

}  // namespace platform
