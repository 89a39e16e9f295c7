#include "platform/lock.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"

namespace platform {
namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool lock_first_byte(HANDLE file, DWORD flags) {
    OVERLAPPED at{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) != 0;
}

}  // namespace

Lock::~Lock() {
    if (handle_ != kClosed) CloseHandle(handle_of(handle_));
}

std::string Lock::note() const {
    if (handle_ == kClosed) return {};
    char buffer[64];
    DWORD got = 0;
    OVERLAPPED at{};
    if (!ReadFile(handle_of(handle_), buffer, sizeof buffer, &got, &at)) return {};
    return std::string(buffer, got);
}

int Lock::set_note(const std::string& text) {
    if (handle_ == kClosed) return ERROR_INVALID_HANDLE;
    const HANDLE file = handle_of(handle_);
    OVERLAPPED at{};
    DWORD put = 0;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file) ||
        !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, &at) || !FlushFileBuffers(file))
        return static_cast<int>(GetLastError());
    return 0;
}

int Lock::take(const std::string& path, const std::function<void()>& on_wait) {
    // Shared in every way: the lock, not the share mode, keeps others out.
    const HANDLE file = CreateFileW(win32::system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    bool locked = lock_first_byte(file, LOCKFILE_FAIL_IMMEDIATELY);
    if (!locked && GetLastError() == ERROR_LOCK_VIOLATION) {
        if (on_wait) on_wait();
        locked = lock_first_byte(file, 0);
    }
    if (!locked) {
        const int error = static_cast<int>(GetLastError());
        CloseHandle(file);
        return error;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return 0;
}

}  // namespace platform
