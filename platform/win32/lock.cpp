/*
 * Takes an exclusive lock on a lock file's first byte and uses the file's content as a note, both
 * through the one open handle. With the handle closed, note gives empty text and set_note gives
 * ERROR_INVALID_HANDLE, so take must have succeeded first.
 */
#include "platform/lock.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The zeroed OVERLAPPED puts the one-byte range at offset 0.
bool lock_first_byte(HANDLE file, DWORD flags) {
    OVERLAPPED at{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) != 0;
}

}  // namespace

std::string Lock::note() const {
    if (file_.handle_ == File::kClosed) return {};
    std::string text(4096, '\0');  // a note names a few folders
    std::size_t got = 0;
    // A read error gives empty text, the same as no note; at most 4096 bytes are read.
    if (file_.read_at(0, text.data(), text.size(), got)) return {};
    text.resize(got);
    return text;
}

int Lock::set_note(const std::string& text) {
    if (file_.handle_ == File::kClosed) return ERROR_INVALID_HANDLE;
    // Truncated first so that a shorter note leaves nothing of a longer one after it.
    if (const int error = file_.truncate(0)) return error;
    if (const int error = file_.write(text.data(), text.size())) return error;
    return file_.sync();
}

int Lock::take(const Folder& folder, const std::string& name, const std::function<void()>& on_wait,
               const std::function<bool()>& stopped) {
    // Any lock held before is dropped with its handle before the file is opened again.
    file_.close();
    if (const int error = file_.open_own(folder, name, true)) return error;
    const HANDLE file = handle_of(file_.handle_);
    bool locked = lock_first_byte(file, LOCKFILE_FAIL_IMMEDIATELY);
    DWORD error = locked ? 0 : GetLastError();
    if (error == ERROR_LOCK_VIOLATION) {
        if (on_wait) on_wait();
        // Asked again and again rather than waited for, so that a stop asked
        // of the run (the window closed) ends the wait at once.
        while (!(locked = lock_first_byte(file, LOCKFILE_FAIL_IMMEDIATELY)) &&
               (error = GetLastError()) == ERROR_LOCK_VIOLATION) {
            if (stopped && stopped()) {
                error = ERROR_OPERATION_ABORTED;
                break;
            }
            Sleep(100);
        }
    }
    // On failure nothing is kept open; the result is the system error, or ERROR_OPERATION_ABORTED
    // when stopped returned true.
    if (!locked) {
        file_.close();
        return static_cast<int>(error);
    }
    return 0;
}

}  // namespace platform
