#include "platform/filesystem.h"

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "platform/win32/file_id.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::system_path;
using win32::to_utf8;

int last_error() { return static_cast<int>(GetLastError()); }

// An entry opened for its attributes only, a link followed: shared in every
// way, and a folder as well as a file.
class Opened {
public:
    explicit Opened(const std::wstring& path)
        : handle_(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    std::optional<DWORD> attributes() const {
        FILE_BASIC_INFO info;
        if (!valid() || !GetFileInformationByHandleEx(handle_, FileBasicInfo, &info, sizeof info)) return std::nullopt;
        return info.FileAttributes;
    }
    std::optional<win32::FileId> id() const { return valid() ? win32::file_id(handle_) : std::nullopt; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The attributes of what `path` names, a link followed to what it leads to.
std::optional<DWORD> attributes_of(const std::string& path) {
    const std::wstring name = system_path(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return attributes;
    return Opened(name).attributes();
}

// The length of the root of a "\\?\" path: "\\?\C:\", "\\?\UNC\server\share\"
// or "\\?\Volume{...}\"; 0 for any other path.
std::size_t root_length(const std::wstring& path) {
    if (!path.starts_with(LR"(\\?\)")) return 0;
    const int parts = path.compare(4, 4, LR"(UNC\)") == 0 ? 3 : 1;
    std::size_t at = 4;
    for (int i = 0; i < parts; ++i) {
        at = path.find(L'\\', at);
        if (at == std::wstring::npos) return path.size();
        ++at;
    }
    return at;
}

// The folder that holds `path`; empty for a root.
std::wstring parent_of(std::wstring path) {
    const std::size_t root = root_length(path);
    if (path.size() <= root) return {};
    if (path.back() == L'\\') path.pop_back();
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos || slash + 1 < root) return {};
    path.resize(slash + 1 == root ? root : slash);
    return path;
}

// Where an open entry is, links resolved; `typed` where the system cannot tell.
std::wstring final_path(HANDLE entry, const std::wstring& typed) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(entry, path.data(), static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return typed;
        const bool fits = n < path.size();
        path.resize(n);
        if (fits) return path;
    }
}

}  // namespace

bool directory_exists(const std::string& path) {
    const auto attributes = attributes_of(path);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool file_exists(const std::string& path) {
    const auto attributes = attributes_of(path);
    return attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_read_only_file(const std::string& path) {
    const auto attributes = attributes_of(path);
    return attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY) && (*attributes & FILE_ATTRIBUTE_READONLY);
}

int create_directory(const std::string& path) {
    return CreateDirectoryW(system_path(path).c_str(), nullptr) ? 0 : last_error();
}

int rename_file(const std::string& from, const std::string& to) {
    return MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : last_error();
}

int remove_file(const std::string& path) { return DeleteFileW(system_path(path).c_str()) ? 0 : last_error(); }

int create_temp_file(const std::string& dir, const std::string& prefix, std::string& path) {
    // Names differ between processes by the process id, within one by a
    // counter that starts where the clock stands, past leftovers of an
    // earlier process that had the same id.
    static std::atomic<unsigned> counter = [] {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<unsigned>(now.QuadPart);
    }();
    const std::string stem = dir + prefix + std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = stem + std::to_string(counter.fetch_add(1));
        const HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return 0;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return last_error();
    }
    return ERROR_FILE_EXISTS;
}

bool lies_within(const std::string& inner, const std::string& outer) {
    const Opened target(system_path(outer));
    const auto attributes = target.attributes();
    if (!attributes || !(*attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    const auto outer_id = target.id();
    const std::wstring outer_path = final_path(target.get(), system_path(outer));
    // Compared by identity where both have a known one, so that `outer` is
    // found however the path to it is spelled: through links, other cases,
    // short names or a folder where a volume is mounted. Where either has
    // none, by where the system resolves each to.
    const auto is_outer = [&](const Opened& entry, const std::wstring& path) {
        const auto id = entry.id();
        if (outer_id && id && outer_id->known() && id->known()) return *id == *outer_id;
        return CompareStringOrdinal(path.c_str(), -1, outer_path.c_str(), -1, TRUE) == CSTR_EQUAL;
    };
    // What does not exist yet will be made below its nearest existing ancestor.
    std::wstring path = system_path(inner);
    for (;;) {
        const Opened existing(path);
        if (existing.valid()) {
            path = final_path(existing.get(), path);
            if (is_outer(existing, path)) return true;
            break;
        }
        path = parent_of(std::move(path));
        if (path.empty()) return false;
    }
    // From the real location up, a whole name at a time.
    while (!(path = parent_of(std::move(path))).empty())
        if (is_outer(Opened(path), path)) return true;
    return false;
}

namespace {
std::string used_program_file;  // set once at the start, before any thread
}  // namespace

void use_program_file(const std::string& path) { used_program_file = path; }

std::string program_file() {
    if (!used_program_file.empty()) return used_program_file;
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return ".\\tarvo.exe";
        if (n < name.size()) {
            name.resize(n);
            return to_utf8(name);
        }
        name.resize(name.size() * 2);
    }
}

}  // namespace platform
