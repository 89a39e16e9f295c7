#pragma once

// A fresh folder for a test on Windows, and small helpers on the real files in
// it. Every path is UTF-8 and reaches the system through system_path, so that
// paths longer than MAX_PATH work.

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace win32_testing {

using platform::win32::system_path;
using platform::win32::to_utf8;
using platform::win32::to_wide;

inline bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Runs a program of the host system under Wine, without waiting: Wine gives
// no handle to wait on for it.
inline bool start_host_program(const std::string& command) {
    using DosName = wchar_t*(__cdecl*)(const char*);
    const auto dos_name = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!dos_name) return false;
    wchar_t* shell = dos_name("/bin/sh");
    if (!shell) return false;
    std::wstring line = L"\"" + std::wstring(shell) + L"\" -c \"" + to_wide(command) + L"\"";
    HeapFree(GetProcessHeap(), 0, shell);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    return true;
}

// The host system's name of `path` under Wine; empty elsewhere.
inline std::string host_path(const std::string& path) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unix_name ? unix_name(system_path(path).c_str()) : nullptr;
    if (!name) return {};
    std::string result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

inline DWORD attributes(const std::string& path) { return GetFileAttributesW(system_path(path).c_str()); }
inline bool exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

inline void set_attributes(const std::string& path, DWORD value) {
    if (!SetFileAttributesW(system_path(path).c_str(), value)) throw std::runtime_error("SetFileAttributesW failed");
}

inline void make_folder(const std::string& path) {
    if (!CreateDirectoryW(system_path(path).c_str(), nullptr)) throw std::runtime_error("CreateDirectoryW failed");
}

inline void write_file(const std::string& path, const std::string& bytes) {
    const HANDLE file =
        CreateFileW(system_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + path + ": error " + std::to_string(GetLastError()));
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes.size()) throw std::runtime_error("cannot write " + path);
}

// The content of a file; "<missing>" when it cannot be read.
inline std::string read_file(const std::string& path) {
    const HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// The names in a folder as the system's search gives them, "." and ".." left out.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((system_path(folder) + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(to_utf8(name));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

// The system's temporary folder, with a trailing separator.
inline std::string system_temp_folder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD size = GetTempPathW(MAX_PATH + 1, base);
    if (size == 0 || size > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    return to_utf8(std::wstring(base, size));
}

// Wine's name of a path of the host system: drive Z: is the host's root.
inline std::string wine_path(const std::string& host) {
    std::string path = "Z:" + host;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// A fresh folder under the system's temporary folder, or under `parent`,
// removed with all in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& parent = system_temp_folder()) {
        const std::string stem = parent + (parent.ends_with('\\') ? "" : "\\") + "tarvo-test-" +
                                 std::to_string(GetCurrentProcessId()) + "-";
        for (unsigned n = 0;; ++n) {
            path_ = stem + std::to_string(n);
            if (CreateDirectoryW(system_path(path_).c_str(), nullptr)) break;
            if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create " + path_);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        remove_tree(system_path(path_));
        // A link of the host system can only be removed there.
        if (exists(path_) && under_wine()) start_host_program("rm -rf '" + host_path(path_) + "'");
    }

    // The folder itself, without a trailing separator, or a path below it.
    const std::string& str() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "\\" + relative; }

private:
    // Links are removed, never followed; read-only entries made writable first.
    static void remove_tree(const std::wstring& path) {
        const DWORD found = GetFileAttributesW(path.c_str());
        if (found == INVALID_FILE_ATTRIBUTES) return;
        if (found & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), found & ~FILE_ATTRIBUTE_READONLY);
        if (!(found & FILE_ATTRIBUTE_DIRECTORY)) {
            DeleteFileW(path.c_str());
            return;
        }
        if (!(found & FILE_ATTRIBUTE_REPARSE_POINT)) {
            std::vector<std::wstring> children;
            WIN32_FIND_DATAW entry;
            const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
            if (search != INVALID_HANDLE_VALUE) {
                do {
                    const std::wstring name = entry.cFileName;
                    if (name != L"." && name != L"..") children.push_back(name);
                } while (FindNextFileW(search, &entry));
                FindClose(search);
            }
            for (const std::wstring& name : children) remove_tree(path + L"\\" + name);
        }
        RemoveDirectoryW(path.c_str());
    }

    std::string path_;
};

}  // namespace win32_testing
