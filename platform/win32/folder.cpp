#include "platform/folder.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/copy_chunks.h"
#include "platform/os_error.h"
#include "platform/temporary_name.h"
#include "platform/win32/entry.h"
#include "platform/win32/file_id.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::final_path;
using win32::is_link_tag;
using win32::kStoppedOnLink;
using win32::system_path;
using win32::to_utf8;
using win32::to_wide;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A held folder cannot be moved or removed while the program uses it, so
// nothing can put a link in its place: its path stays the folder the handle
// holds. Listing it is an access that sharing counts.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr DWORD kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The attributes a copy takes from its source, and so compares with it. The
// archive bit is not one: the system sets it on every write.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD kSettableAttributes = kCopiedAttributes | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// FILETIME counts 100 ns from 1601, FileFacts seconds from 1970.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

int last_error() { return static_cast<int>(GetLastError()); }

// A missing folder is a missing path, whichever part of it is missing.
int folder_error(int error) { return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error; }

// The reparse tag of `path` itself; 0 when it cannot be told.
DWORD reparse_tag(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW(path.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FindClose(search);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

bool is_link(const std::wstring& path, DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link_tag(reparse_tag(path));
}

// Closes the handle it owns.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

std::int64_t ticks_of(FILETIME time) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

// The times and attributes of an open entry, asked for alone: the whole of
// GetFileInformationByHandle costs Wine a look at the volume every time.
bool basic_info(HANDLE entry, FILE_BASIC_INFO& info) {
    return GetFileInformationByHandleEx(entry, FileBasicInfo, &info, sizeof info);
}

// The system name of `name` in the folder at `folder`. A closed folder has no
// path: then the name is empty, which every call refuses.
std::wstring child(const std::string& folder, std::string_view name) {
    if (folder.empty() || name.empty()) return {};
    return to_wide(folder) + L'\\' + to_wide(name);
}

std::string temp_name() { return temporary_name(GetCurrentProcessId()); }

// A folder found by a search, not a link to one.
bool is_real_folder(const WIN32_FIND_DATAW& entry) {
    const DWORD attributes = entry.dwFileAttributes;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link_tag(entry.dwReserved0));
}

// A folder that an interrupted run left: named as the program names its
// temporaries and found by a run that holds the destination's lock, so no
// other run is filling it. A file is the user's, whatever its name: the copy
// makes no temporary file outside such a folder. Nor does it make links.
bool is_leftover(const WIN32_FIND_DATAW& entry) {
    static const std::wstring prefix = to_wide(kTemporaryPrefix);
    return is_real_folder(entry) && std::wstring_view(entry.cFileName).starts_with(prefix);
}

// 0 when `path` itself, not followed if it is a link, is a folder.
int check_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return folder_error(last_error());
    if (is_link(path, attributes)) return kStoppedOnLink;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    return 0;
}

// Opens the folder `path` itself: a link (any reparse point) or anything but
// a folder there fails. Asked by name as well as by handle: Wine shows a link
// of the host system as a reparse point only by name.
int open_unfollowed(const std::wstring& path, Handle& out) {
    Handle folder(CreateFileW(path.c_str(), kFolderAccess, kShareHeld, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.valid()) return folder_error(last_error());
    FILE_BASIC_INFO info;
    if (!basic_info(folder.get(), info)) return last_error();
    if (is_link(path, info.FileAttributes)) return kStoppedOnLink;
    if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    if (const int error = check_folder(path)) return error;
    out = std::move(folder);
    return 0;
}

// Calls visit(entry) for every entry of the folder at `folder` but "." and "..".
template <typename Visit>
int for_each_entry(const std::wstring& folder, Visit visit) {
    if (folder.empty()) return ERROR_INVALID_HANDLE;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
    // The empty root of a drive has not even "." and "..".
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : last_error();
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") visit(entry);
    } while (FindNextFileW(search, &entry));
    const int error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : last_error();
    FindClose(search);
    return error;
}

// What the entry `path` found by a search is; nullopt for a link to a folder:
// it is never entered.
std::optional<EntryKind> kind_of(const std::wstring& path, const WIN32_FIND_DATAW& entry) {
    const DWORD attributes = entry.dwFileAttributes;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link_tag(entry.dwReserved0);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (link) return std::nullopt;
        return EntryKind::Folder;
    }
    if (!link) return EntryKind::File;
    // A link to a file: what it leads to decides. Asking for attributes only
    // reads nothing, not even from a device.
    const Handle target(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target.valid()) {
        // A link that leads nowhere holds no data to copy: passed over like a
        // device. Any other failure is left to the copy, which reports it.
        const DWORD error = GetLastError();
        const bool nowhere = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                             error == ERROR_CANT_RESOLVE_FILENAME || error == ERROR_CANT_ACCESS_FILE;
        return nowhere ? EntryKind::Special : EntryKind::File;
    }
    if (GetFileType(target.get()) != FILE_TYPE_DISK) return EntryKind::Special;
    FILE_BASIC_INFO info;
    if (basic_info(target.get(), info) && (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return EntryKind::File;
}

// Sets the attributes of `path` itself, never of what a link there leads to.
bool set_attributes(const std::wstring& path, DWORD attributes) {
    const Handle entry(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_BASIC_INFO basic{};  // times of 0 are left as they are
    attributes &= kSettableAttributes;
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return entry.valid() && SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic);
}

// Another program (a virus scanner, an indexer, a backup agent) may hold a
// file for a moment just after it is written: what fails for that is tried
// again for a while before the failure counts. A folder whose last file such
// a program still holds is not empty until it lets go.
template <typename Operation>
int while_held(Operation operation) {
    int error = operation();
    for (const DWORD wait : {10, 20, 40, 80, 160}) {
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_DIR_NOT_EMPTY) break;
        Sleep(wait);
        error = operation();
    }
    return error;
}

int remove_one(const std::wstring& path, int attempts = 3);

// Puts a new empty file in the place of what stands at `path`, by a rename
// that takes over the name alone: what a link there leads to is neither
// opened nor changed. Wine removes, renames and empties what a link of the
// host system leads to, never the link, but a rename onto it replaces it. A
// run killed between the two leaves an empty hidden file, which is harmless.
int put_file_over(const std::wstring& path) {
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    std::wstring made;
    int error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        made = folder + L'\\' + to_wide(temp_name());
        const HANDLE file = CreateFileW(made.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN, nullptr);
        error = file == INVALID_HANDLE_VALUE ? last_error() : 0;
        if (error == ERROR_FILE_EXISTS) error = ERROR_ALREADY_EXISTS;
        if (!error) CloseHandle(file);
    }
    if (error) return error;
    if (MoveFileExW(made.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    error = last_error();
    remove_one(made);
    return error;
}

// Removes the entry at `path` itself through a handle to it, so that what is
// removed is what was looked at. A handle that reached another place went
// through a link the system cannot open as itself.
int remove_one(const std::wstring& path, int attempts) {
    Handle entry(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry.valid()) {
        const int error = last_error();
        return is_not_found(error) ? 0 : error;
    }
    FILE_BASIC_INFO info;
    if (!basic_info(entry.get(), info)) return last_error();
    if (!win32::is_itself(entry.get(), path)) {
        entry = Handle();
        // A link to a folder cannot be replaced by a rename: it stays.
        if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || attempts <= 1) return kStoppedOnLink;
        if (const int error = put_file_over(path)) return error;
        return remove_one(path, attempts - 1);
    }
    const auto remove = [&] {
        FILE_DISPOSITION_INFO disposition{TRUE};
        return SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition)
                   ? 0
                   : last_error();
    };
    const int error = remove();
    if (error != ERROR_ACCESS_DENIED || !(info.FileAttributes & FILE_ATTRIBUTE_READONLY) ||
        !set_attributes(path, info.FileAttributes & ~FILE_ATTRIBUTE_READONLY))
        return error;
    const int retried = remove();
    if (retried) set_attributes(path, info.FileAttributes);  // left as it was
    return retried;
}

// Removes `path` and, if it is a folder, everything in it at any depth, one
// entry at a time by its full path: no handle stays open on the way down,
// and the depth is bounded by nothing but the length of a path. Links are
// removed, never entered. 0 when nothing is left there, else the first error.
int remove_tree_at(const std::wstring& path) {
    // A search shows the entry itself, also what Wine cannot show otherwise (a FIFO).
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const int error = last_error();
        return is_not_found(error) ? 0 : error;
    }
    FindClose(search);
    int first_error = 0;
    bool patient = true;  // waits for held entries until one stays held
    const auto remove = [&](const std::wstring& entry) {
        const int error = patient ? while_held([&] { return remove_one(entry); }) : remove_one(entry);
        if (error) patient = false;
        if (!first_error) first_error = error;
    };
    if (!is_real_folder(found)) {
        remove(path);
        return first_error;
    }
    // The folders being emptied, each with the names of its folders still to
    // empty. A folder is read whole before anything in it is removed.
    struct Emptying {
        std::wstring path;
        std::vector<std::wstring> folders;
    };
    std::vector<Emptying> levels;
    const auto enter = [&](std::wstring folder) {
        Emptying level{std::move(folder), {}};
        std::vector<std::wstring> others;
        const int listed = for_each_entry(level.path, [&](const WIN32_FIND_DATAW& entry) {
            (is_real_folder(entry) ? level.folders : others).emplace_back(entry.cFileName);
        });
        if (listed && !first_error && !is_not_found(listed)) first_error = listed;
        for (const std::wstring& name : others) remove(level.path + L'\\' + name);
        levels.push_back(std::move(level));
    };
    enter(path);
    while (!levels.empty()) {
        Emptying& level = levels.back();
        if (!level.folders.empty()) {
            std::wstring folder = level.path + L'\\' + level.folders.back();
            level.folders.pop_back();
            enter(std::move(folder));
            continue;
        }
        const std::wstring emptied = std::move(level.path);
        levels.pop_back();
        remove(emptied);
    }
    return first_error;
}

// A new folder under a fresh temporary name in the folder at `parent`.
int make_temp_folder(const std::string& parent, std::string& name, std::wstring& path) {
    int error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        name = temp_name();
        path = child(parent, name);
        error = CreateDirectoryW(path.c_str(), nullptr) ? 0 : last_error();
    }
    return error;
}

// Copies `limit` bytes, or to the end of the file if it ends sooner; tells
// `chunks` as it goes. The limit is the size the file had when it was
// opened: what it grew by is left to the check after the copy, so a file
// that grows faster than it is copied cannot keep the run going.
int copy_data(HANDLE in, HANDLE out, ChunkCounter& chunks, LONGLONG limit) {
    static thread_local char buffer[1 << 18];
    while (limit > 0) {
        DWORD got = 0;
        const auto wanted = static_cast<DWORD>(std::min<LONGLONG>(limit, sizeof buffer));
        if (!ReadFile(in, buffer, wanted, &got, nullptr)) return last_error();
        if (got == 0) break;
        limit -= got;
        for (DWORD done = 0; done < got;) {
            DWORD n = 0;
            if (!WriteFile(out, buffer + done, got - done, &n, nullptr)) return last_error();
            if (n == 0) return ERROR_WRITE_FAULT;
            done += n;
        }
        if (!chunks.wrote(got)) return kCopyStopped;
    }
    return chunks.flush() ? 0 : kCopyStopped;
}

bool seek(HANDLE file, LONGLONG offset) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
}

// The parts of the first `size` bytes of a sparse file that hold data.
bool allocated_ranges(HANDLE file, LONGLONG size, std::vector<FILE_ALLOCATED_RANGE_BUFFER>& ranges) {
    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.Length.QuadPart = size;
    FILE_ALLOCATED_RANGE_BUFFER found[64];
    for (;;) {
        DWORD bytes = 0;
        const bool all = DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, found,
                                         sizeof found, &bytes, nullptr);
        if (!all && GetLastError() != ERROR_MORE_DATA) return false;
        const DWORD count = bytes / sizeof found[0];
        ranges.insert(ranges.end(), found, found + count);
        if (all) return true;
        if (count == 0) return false;
        query.FileOffset.QuadPart = found[count - 1].FileOffset.QuadPart + found[count - 1].Length.QuadPart;
        query.Length.QuadPart = size - query.FileOffset.QuadPart;
    }
}

// What the copy compares of its source before and after reading it.
struct SourceState {
    FILE_BASIC_INFO basic;
    LONGLONG size;
    std::optional<win32::FileId> id;
};

bool state_of(HANDLE file, SourceState& state) {
    FILE_STANDARD_INFO standard;
    if (!basic_info(file, state.basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return false;
    state.size = standard.EndOfFile.QuadPart;
    state.id = win32::file_id(file);
    return true;
}

// Whether the file now behind `path` is the one that was read, as it was
// then: the same file (where the system tells files apart), the same size
// and times. The change time also tells a file rewritten and given its old
// modification time back.
bool unchanged(const std::wstring& path, const SourceState& read) {
    const Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    SourceState now;
    if (!file.valid() || !state_of(file.get(), now)) return false;
    const bool told_apart = read.id && now.id && read.id->known() && now.id->known();
    return (!told_apart || *read.id == *now.id) && now.size == read.size &&
           now.basic.LastWriteTime.QuadPart == read.basic.LastWriteTime.QuadPart &&
           now.basic.ChangeTime.QuadPart == read.basic.ChangeTime.QuadPart;
}

// Copies the data of `in` to the new file `out`. A sparse source gives a
// sparse copy where the destination allows one: only what the source holds
// is written, the holes are left, and then the end is set.
int copy_contents(HANDLE in, HANDLE out, const SourceState& source, ChunkCounter& chunks) {
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges;
    DWORD bytes = 0;
    if (!(source.basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) ||
        !DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr) ||
        !allocated_ranges(in, source.size, ranges))
        return copy_data(in, out, chunks, source.size);
    for (const FILE_ALLOCATED_RANGE_BUFFER& range : ranges) {
        if (!seek(in, range.FileOffset.QuadPart) || !seek(out, range.FileOffset.QuadPart)) return last_error();
        if (const int error = copy_data(in, out, chunks, range.Length.QuadPart)) return error;
    }
    if (!seek(out, source.size)) return last_error();
    return SetEndOfFile(out) ? 0 : last_error();
}

// The system's time, to the microsecond where the system tells it so
// (Windows 8 and later), else to its clock's tick.
std::int64_t now_ticks() {
    using Precise = void(WINAPI*)(FILETIME*);
    static const auto precise = reinterpret_cast<Precise>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME now;
    (precise ? precise : GetSystemTimeAsFileTime)(&now);
    return ticks_of(now);
}

// The modification time of a copy of a file modified at `written` whose data
// began to be read at `began`. A change made within the time step of the
// source's disk may leave its time as it was: a file modified so shortly
// before it was read gets a copy that never looks equal to it, so that the
// next run copies it again. A time further ahead (a wrong clock) is kept as
// it is. A time of whole seconds is taken for one of a disk that keeps 2 s.
std::int64_t copy_time(std::int64_t written, std::int64_t began, std::int64_t settle_ns) {
    const std::int64_t step = written % kTicksPerSecond == 0 ? 2 * kTicksPerSecond : kTicksPerSecond / 100;
    const std::int64_t window = step + settle_ns / 100;
    const bool unsettled = began - written < window && written - began < window;
    return unsettled ? written - kUnsettledOffsetNs / 100 : written;
}

FileFacts facts_of(std::int64_t size, std::int64_t written, DWORD attributes) {
    const std::int64_t ticks = written - kUnixEpochTicks;
    std::int64_t seconds = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {  // before 1970: the nanoseconds stay positive
        rest += kTicksPerSecond;
        --seconds;
    }
    return {size, seconds, static_cast<std::int32_t>(rest * 100), attributes & kCopiedAttributes};
}

// Puts the file written at `written` in the place of `target`. What stands
// there is replaced, never written through: a read-only earlier copy, a link,
// a link to a folder; a real folder fails the copy.
int replace(const std::wstring& written, const std::wstring& target) {
    const auto move = [&] {
        return MoveFileExW(written.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? 0
                   : last_error();
    };
    const int error = move();
    if (error != ERROR_ACCESS_DENIED) return error;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return error;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Removing a link to a folder removes the link alone.
        if (!is_link(target, attributes) || remove_one(target)) return error;
        return move();
    }
    if (!(attributes & FILE_ATTRIBUTE_READONLY) || !set_attributes(target, attributes & ~FILE_ATTRIBUTE_READONLY))
        return error;
    const int retried = move();
    if (retried) set_attributes(target, attributes);  // the earlier copy stays as it was
    return retried;
}

// Two times that tell how a disk rounds the times it is given: one with an
// odd second, one with an even one, each with a fraction. A disk that rounds
// up to 1 s and one that rounds up to 2 s keep the first alike, not the second.
constexpr std::int64_t kProbeTimes[] = {
    kUnixEpochTicks + 1'600'000'001 * kTicksPerSecond + 2'345'678,
    kUnixEpochTicks + 1'600'000'002 * kTicksPerSecond + 2'345'678,
};

// Whether a disk that keeps times to `step` (in 100 ns) may keep `given` as
// `kept`: rounded either way to a multiple of it.
bool explains(std::int64_t step, std::int64_t given, std::int64_t kept) {
    return kept % step == 0 && std::llabs(kept - given) < step;
}

// The step to which the disk keeps the modification time of the entry at
// `path`, in nanoseconds.
std::optional<std::int64_t> time_step_of(const std::wstring& path) {
    std::int64_t kept[std::size(kProbeTimes)];
    for (std::size_t i = 0; i < std::size(kProbeTimes); ++i) {
        {
            const Handle entry(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            FILE_BASIC_INFO basic{};  // times of 0 are left as they are
            // The access time too: some FUSE drivers drop a modification time set alone.
            basic.LastWriteTime.QuadPart = basic.LastAccessTime.QuadPart = kProbeTimes[i];
            if (!entry.valid() || !SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic))
                return std::nullopt;
        }
        // Read anew, as the disk keeps it.
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
        kept[i] = ticks_of(data.ftLastWriteTime);
    }
    if (std::equal(std::begin(kept), std::end(kept), std::begin(kProbeTimes))) return 1;
    for (const std::int64_t step : {kTicksPerSecond / 100, kTicksPerSecond, 2 * kTicksPerSecond}) {
        bool all = true;
        for (std::size_t i = 0; i < std::size(kProbeTimes); ++i) all = all && explains(step, kProbeTimes[i], kept[i]);
        if (all) return step * 100;
    }
    return std::nullopt;
}

// Whether the disk keeps the attributes a copy takes from its source, tried
// on a file made in the folder at `folder`.
std::optional<bool> keeps_attributes(const std::wstring& folder) {
    const std::wstring path = folder + L"\\attributes";
    const Handle made(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!made.valid()) return std::nullopt;
    if (!set_attributes(path, kCopiedAttributes)) return false;
    const DWORD kept = GetFileAttributesW(path.c_str());
    return kept != INVALID_FILE_ATTRIBUTES && (kept & kCopiedAttributes) == kCopiedAttributes;
}

void (*data_copied_hook)(const std::string& name) = nullptr;

}  // namespace

namespace win32 {

bool is_link_tag(DWORD tag) { return tag == 0 || IsReparseTagNameSurrogate(tag); }

std::wstring final_path(HANDLE entry, std::wstring typed) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(entry, path.data(), static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            path = std::move(typed);
            break;
        }
        const bool fits = n < path.size();
        path.resize(n);
        if (fits) break;
    }
    if (path.ends_with(L'\\')) path.pop_back();
    return path;
}

bool is_itself(HANDLE entry, const std::wstring& path) {
    const std::wstring reached = final_path(entry, {});
    if (reached.empty()) return true;
    // The system's case of each name may differ from the one asked for.
    return CompareStringOrdinal(reached.c_str(), static_cast<int>(reached.size()), path.c_str(),
                                static_cast<int>(path.size()), TRUE) == CSTR_EQUAL;
}

int remove_itself(const std::wstring& path) { return remove_one(path); }

}  // namespace win32

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), unplaced_name_(std::move(other.unplaced_name_)),
      path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kClosed);
        unplaced_name_ = std::move(other.unplaced_name_);
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder::~Folder() { close(); }

void Folder::close() {
    if (handle_ != kClosed) CloseHandle(handle_of(std::exchange(handle_, kClosed)));
    unplaced_name_.clear();
    path_.clear();
}

int Folder::open(const std::string& path) {
    close();
    const std::wstring typed = system_path(path);
    Handle folder(CreateFileW(typed.c_str(), kFolderAccess, kShareHeld, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid()) return folder_error(last_error());
    FILE_BASIC_INFO info;
    if (!basic_info(folder.get(), info)) return last_error();
    if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    path_ = to_utf8(final_path(folder.get(), typed));
    handle_ = reinterpret_cast<std::intptr_t>(folder.release());
    return 0;
}

int Folder::open_below(const Folder& base, const std::string& relative) {
    close();
    if (!base.is_open()) return ERROR_INVALID_HANDLE;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle_of(base.handle_), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return last_error();
    Handle folder(copy);
    // One component at a time, none of them followed if it is a link: each
    // looked at by name, the last one opened. (Opening each would cost Wine
    // time that grows with the depth, for no further guarantee: every open
    // takes the whole path anew.)
    std::wstring path = to_wide(base.path_);
    std::size_t depth = 0;
    for (std::size_t start = 0; start < relative.size();) {
        std::size_t end = relative.find_first_of("\\/", start);
        if (end == std::string::npos) end = relative.size();
        const std::string_view part(relative.data() + start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return ERROR_BAD_PATHNAME;  // never above `base`
        if (depth++ > 0)
            if (const int error = check_folder(path)) return error;
        path += L'\\';
        path += to_wide(part);
    }
    if (depth > 0)
        if (const int error = open_unfollowed(path, folder)) return error;
    path_ = to_utf8(path);
    handle_ = reinterpret_cast<std::intptr_t>(folder.release());
    return 0;
}

int Folder::make_in(const Folder& parent, const std::string& name) {
    close();
    const std::wstring path = child(parent.path_, name);
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
    Handle folder;
    if (const int error = open_unfollowed(path, folder)) return error;
    path_ = parent.path_ + '\\' + name;
    handle_ = reinterpret_cast<std::intptr_t>(folder.release());
    return 0;
}

int Folder::make_unplaced_in(const Folder& parent) {
    int error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt)
        error = make_unplaced_in(parent, temp_name());
    return error;
}

int Folder::make_unplaced_in(const Folder& parent, const std::string& name) {
    close();
    const std::wstring path = child(parent.path_, name);
    if (!CreateDirectoryW(path.c_str(), nullptr)) return last_error();
    Handle folder;
    if (const int error = open_unfollowed(path, folder)) {
        remove_tree_at(path);
        return error;
    }
    path_ = parent.path_ + '\\' + name;
    handle_ = reinterpret_cast<std::intptr_t>(folder.release());
    unplaced_name_ = name;
    return 0;
}

int Folder::open_unplaced(const Folder& parent, const std::string& name) {
    close();
    Handle folder;
    if (const int error = open_unfollowed(child(parent.path_, name), folder)) return error;
    path_ = parent.path_ + '\\' + name;
    handle_ = reinterpret_cast<std::intptr_t>(folder.release());
    unplaced_name_ = name;
    return 0;
}

int Folder::place_as(const Folder& parent, const std::string& name) {
    // The folder's own handle would stand in the way of its move: let go of it
    // for the move and hold the folder again under the name it then has.
    const std::wstring from = child(parent.path_, unplaced_name_);
    const std::wstring to = child(parent.path_, name);
    CloseHandle(handle_of(std::exchange(handle_, kClosed)));
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    const int error = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : last_error();
    Handle folder;
    const int reopened = open_unfollowed(error ? from : to, folder);
    if (!reopened) handle_ = reinterpret_cast<std::intptr_t>(folder.release());
    if (error) return error;
    path_ = parent.path_ + '\\' + name;
    unplaced_name_.clear();
    return reopened;
}

int Folder::discard(const Folder& parent) {
    const std::string name = std::move(unplaced_name_);
    close();  // a held folder cannot be removed
    return name.empty() ? 0 : parent.remove_tree(name);
}

int Folder::list(std::vector<FolderEntry>& entries) const {
    entries.clear();
    const std::wstring folder = to_wide(path_);
    return for_each_entry(folder, [&](const WIN32_FIND_DATAW& entry) {
        if (const auto kind = kind_of(folder + L'\\' + entry.cFileName, entry))
            entries.push_back({to_utf8(entry.cFileName), *kind});
    });
}

int Folder::file_facts(const std::string& name, bool follow_link, FileFacts& facts) const {
    const std::wstring path = child(path_, name);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return last_error();
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_INVALID_PARAMETER;
    if (!is_link(path, data.dwFileAttributes)) {
        const auto size = static_cast<std::int64_t>(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 |
                                                    data.nFileSizeLow);
        facts = facts_of(size, ticks_of(data.ftLastWriteTime), data.dwFileAttributes);
        return 0;
    }
    if (!follow_link) return ERROR_INVALID_PARAMETER;
    const Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return last_error();
    FILE_BASIC_INFO info;
    FILE_STANDARD_INFO standard;
    if (!basic_info(file.get(), info) ||
        !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard))
        return last_error();
    if (GetFileType(file.get()) != FILE_TYPE_DISK || (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_INVALID_PARAMETER;
    facts = facts_of(standard.EndOfFile.QuadPart, info.LastWriteTime.QuadPart, info.FileAttributes);
    return 0;
}

int Folder::remove_stale_temporaries(bool deep, const std::string& keep) const {
    int first_error = 0;
    const auto note = [&first_error](int error) {
        if (!first_error && !is_not_found(error)) first_error = error;
    };
    const std::wstring kept = to_wide(keep);
    // The folders still to search, by their full paths: no handle is held on
    // the way down. Links are neither removed nor entered.
    std::vector<std::wstring> folders{to_wide(path_)};
    for (bool top = true; !folders.empty(); top = false) {
        const std::wstring folder = std::move(folders.back());
        folders.pop_back();
        std::vector<std::wstring> stale;  // read whole before anything is removed
        const int listed = for_each_entry(folder, [&](const WIN32_FIND_DATAW& entry) {
            if (!is_real_folder(entry) || (top && entry.cFileName == kept)) return;
            if (is_leftover(entry))
                stale.push_back(folder + L'\\' + entry.cFileName);
            else if (deep)
                folders.push_back(folder + L'\\' + entry.cFileName);
        });
        // A folder below that the user may not list holds nothing of the program's.
        if (top || listed != ERROR_ACCESS_DENIED) note(listed);
        for (const std::wstring& path : stale) note(remove_tree_at(path));
    }
    return first_error;
}

int Folder::remove_tree(const std::string& name) const {
    const std::wstring path = child(path_, name);
    return path.empty() ? ERROR_INVALID_HANDLE : remove_tree_at(path);
}

int Folder::rename_entry(const std::string& from, const std::string& to) const {
    const std::wstring source = child(path_, from);
    const std::wstring target = child(path_, to);
    if (source.empty() || target.empty()) return ERROR_INVALID_HANDLE;
    {
        // Wine moves what a link of the host system leads to, never the link:
        // such a link stays where it is.
        const Handle entry(CreateFileW(source.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!entry.valid()) return last_error();
        if (!win32::is_itself(entry.get(), source)) return kStoppedOnLink;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken;
    // a link is moved as itself.
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : last_error();
}

bool Folder::takes_as_one(const std::string& a, const std::string& b) const {
    std::string name;
    std::wstring probe;
    if (make_temp_folder(path_, name, probe)) return false;
    bool one = false;
    {
        const Handle made(CreateFileW((probe + L'\\' + to_wide(a)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (made.valid())
            one = GetFileAttributesW((probe + L'\\' + to_wide(b)).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    remove_tree_at(probe);  // a leftover is removed by a later run
    return one;
}

// The entry's name as the disk keeps it: the same for every spelling that
// leads to it in this folder.
std::string Folder::entry_identity(const std::string& name) const {
    const std::wstring path = child(path_, name);
    if (path.empty() || name.find_first_of("*?") != std::string::npos) return {};
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(path.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return {};
    FindClose(search);
    return to_utf8(entry.cFileName);
}

bool Folder::has_entry(const std::string& name) const {
    // A search shows the entry itself, never what a link leads to, and also
    // what Wine gives no attributes for (a FIFO). The name is no pattern.
    const std::wstring path = child(path_, name);
    if (path.empty() || name.find_first_of("*?") != std::string::npos) return false;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(path.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

int Folder::permissions(unsigned& bits) const {
    bits = 0777;
    return 0;
}

// A folder's access is its ACL, which copies inherit from the destination.
int Folder::set_permissions(unsigned) const { return 0; }

DiskTraits Folder::measure_disk() const {
    DiskTraits traits;
    std::string name;
    std::wstring probe;
    if (make_temp_folder(path_, name, probe)) return traits;
    traits.time_step_ns = time_step_of(probe).value_or(traits.time_step_ns);
    traits.keeps_permissions = keeps_attributes(probe).value_or(traits.keeps_permissions);
    {
        // A file made as "a" that "A" finds.
        const Handle made(CreateFileW((probe + L"\\a").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (made.valid())
            traits.folds_names = GetFileAttributesW((probe + L"\\A").c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    remove_tree_at(probe);  // a leftover is removed by a later run
    return traits;
}

void set_data_copied_hook(void (*hook)(const std::string& name)) { data_copied_hook = hook; }

// Replacements are written in `staging`, an unplaced folder, so no temporary
// name is ever given beside a target and `names` has nothing to be told.
int copy_file(const Folder& from, const std::string& name, const Folder& to, const Folder* staging,
              std::int64_t settle_ns, std::string*, TemporaryNames*, CopyChunks* copied) {
    const std::wstring source_path = child(from.path_, name);
    const std::int64_t began = now_ticks();
    // Shared in every way, so that a file another program holds open, even
    // for writing, is still read.
    Handle in(CreateFileW(source_path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) return last_error();
    // Only a file on a disk is read: a device or pipe, reached through a link
    // put there since the listing, could block the run or act on being read.
    if (GetFileType(in.get()) != FILE_TYPE_DISK) return ERROR_INVALID_PARAMETER;
    SourceState source;
    if (!state_of(in.get(), source)) return last_error();

    // Written where nobody takes it for the target until it is whole.
    const std::wstring target = child(to.path_, name);
    const std::wstring written = staging ? child(staging->path_, name) : target;
    Handle out(CreateFileW(written.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out.valid()) return last_error();

    ChunkCounter chunks(copied);
    int error = copy_contents(in.get(), out.get(), source, chunks);
    FILE_BASIC_INFO basic;
    if (!error && !basic_info(out.get(), basic)) error = last_error();
    if (!error) {
        // The attributes only where the new file lacks them: some disks keep
        // none and refuse any change to them (a FUSE FAT driver under Wine).
        const DWORD attributes = (source.basic.FileAttributes & kCopiedAttributes) | FILE_ATTRIBUTE_ARCHIVE;
        const bool kept = (basic.FileAttributes & kSettableAttributes) == attributes;
        // The times from before the data were read.
        basic = source.basic;
        basic.LastWriteTime.QuadPart = copy_time(source.basic.LastWriteTime.QuadPart, began, settle_ns);
        basic.ChangeTime.QuadPart = 0;  // left to the system
        basic.FileAttributes = kept ? 0 : attributes;  // 0 leaves them as they are
        if (!SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic)) error = last_error();
    }
    // Every copy's data are on the disk before it is put in place, a new one
    // with its folder: the system offers no flush of a whole disk to a user.
    if (!error && !FlushFileBuffers(out.get())) error = last_error();
    if (!CloseHandle(out.release()) && !error) error = last_error();
    in = Handle();  // nobody who changes the source meanwhile finds it held
    if (!error) {
        if (data_copied_hook) data_copied_hook(name);
        if (!unchanged(source_path, source)) error = kChangedWhileCopied;
    }
    if (!error && staging) error = while_held([&] { return replace(written, target); });
    if (error) while_held([&] { return remove_one(written); });
    return error;
}

// Copies are flushed one by one before they are put in place, so none is
// ever held for a later flush.
int place_held(const Folder&, const std::string&, const std::string&) { return ERROR_INVALID_FUNCTION; }

int Folder::remove_file(const std::string& name) const {
    // Removed through a handle to it: DeleteFileW under Wine would remove
    // what a link of the host system leads to.
    const std::wstring path = child(path_, name);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link(path, attributes)) return ERROR_ACCESS_DENIED;
    return remove_one(path);
}

namespace {
int flush_failure = 0;
}  // namespace

int Folder::flush() const { return flush_failure; }

int Folder::free_space(std::int64_t& bytes, std::int64_t* unit) const {
    ULARGE_INTEGER available{};
    if (path_.empty() || !GetDiskFreeSpaceExW((to_wide(path_) + L'\\').c_str(), &available, nullptr, nullptr))
        return last_error();
    bytes = static_cast<std::int64_t>(available.QuadPart);
    // The cluster is told for a drive's root only: 4 KiB, NTFS's usual one, elsewhere.
    if (unit) {
        *unit = 4096;
        DWORD sectors = 0, sector_bytes = 0, free_clusters = 0, clusters = 0;
        const std::wstring root = to_wide(path_.substr(0, 3));
        if (path_.size() >= 3 && path_[1] == ':' &&
            GetDiskFreeSpaceW(root.c_str(), &sectors, &sector_bytes, &free_clusters, &clusters))
            *unit = static_cast<std::int64_t>(sectors) * sector_bytes;
    }
    return 0;
}

void set_flush_failure(int error) { flush_failure = error; }

std::string new_temporary_name() { return temp_name(); }

const bool kStagesCopies = true;

// Windows sets no small limit on a process's handles.
int spare_handles() { return 4096; }

// The program keeps no owners on Windows.
bool Folder::others_may_change() const { return false; }

// Copies are staged in folders of their own on Windows: no temporary file is
// ever journalled, and any one so named is removed.
int Folder::remove_temporary(const std::string& name, const std::string&) const { return remove_file(name); }

// No other user's folders are looked out for on Windows: the sweep finds
// every temporary folder by its name.
std::string Folder::identity() const { return {}; }


}  // namespace platform
