/*
 * Converts between UTF-8 and UTF-16 by measuring the output with a first call and filling it with
 * a second, and turns any path into an absolute, prefixed name the system accepts beyond MAX_PATH.
 */
#include "platform/win32/wide.h"

#include <windows.h>

namespace platform::win32 {

std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::wstring out(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), static_cast<int>(out.size()));
    return out;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::string out(
        static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr)),
        '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    return out;
}

std::wstring system_path(std::string_view path) {
    const std::wstring wide = to_wide(path);
    if (wide.starts_with(L"\\\\?\\")) return wide;
    std::wstring full(MAX_PATH, L'\0');
    // When the buffer is too small GetFullPathNameW returns the size needed with its terminator,
    // and on success the length without it; the loop grows the buffer until the length fits.
    for (;;) {
        const DWORD needed = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (needed == 0) return wide;  // the system reports the fault when the name is used
        if (needed < full.size()) {
            full.resize(needed);
            break;
        }
        full.resize(needed);
    }
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    // "\\server\share\x" becomes "\\?\UNC\server\share\x".
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace platform::win32
