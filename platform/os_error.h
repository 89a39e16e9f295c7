#pragma once

#include <optional>
#include <string>

namespace platform {

// Every platform call below reports failure as the operating system's error
// number (0 for success). This turns such a number into the program's I/O
// error code (2 file not found, 3 path not found, 4 too many open files,
// 5 access denied, 32 sharing violation, 112 disk full); nullopt for an error
// that has no such code and is shown by its own number.
std::optional<int> io_code_of(int os_error);

// The error number for an entry that is not there, and whether an error
// number says so (on Windows, a missing file and a missing path both do).
extern const int kNotFound;
bool is_not_found(int os_error);

// The program's own error: a file that changed while it was copied. Bit 29
// marks an application's own code on Windows and lies far above any errno.
inline constexpr int kChangedWhileCopied = 0x20000001;

// The program's own error: something other than a regular file stands where
// the program keeps a file of its own.
inline constexpr int kNotAFile = 0x20000003;

// Whether an error number says that the file system gives no locks at all
// (some network shares), rather than that this lock was refused.
bool is_lock_unsupported(int os_error);

// Whether an error number says that the disk, or the user's quota on it, is
// full; the number that says the disk is.
bool is_disk_full(int os_error);
extern const int kDiskFull;

// Whether an error number says that a name to be made is taken.
bool is_already_there(int os_error);

// Whether an error number says that what stands at a path is not a folder
// (a file, or a link that is not followed).
bool is_not_a_folder(int os_error);

// Whether an error number says that a wait was cut short: by a signal, or by
// a stop asked of the run.
bool is_interrupted(int os_error);

// The errors whose texts the program gives itself, in every language; the
// rest are shown with the system's text.
enum class ErrorKind {
    Other,
    NotFound,
    AccessDenied,
    NoSpace,
    Exists,
    TooManyLinks,
    NameTooLong,
    InputOutput,
    ReadOnly,
    ChangedWhileCopied,
    NotAFile,
};
ErrorKind kind_of(int os_error);

// The system's own message for an error number: in English, or in the
// language of the user's locale.
std::string system_error_text(int os_error, bool in_english);

}  // namespace platform
