#pragma once

// Reading a window the way the system shows it, for the Windows window tests.

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"

namespace win32_testing {

// A window's text: a control's, or a top-level window's title. Asked by
// message, so a control of another process answers too.
inline std::string text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return platform::win32::to_utf8(text);
}

inline std::string class_of(HWND window) {
    wchar_t name[64];
    return platform::win32::to_utf8({name, static_cast<std::size_t>(GetClassNameW(window, name, 64))});
}

}  // namespace win32_testing
