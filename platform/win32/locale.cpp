#include "platform/locale.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {
namespace {

// One item of the user's locale as UTF-8; empty when the locale gives none.
std::string locale_info(LCTYPE item) {
    wchar_t buffer[80];
    const int size = GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buffer, 80);
    return size > 1 ? win32::to_utf8({buffer, static_cast<std::size_t>(size - 1)}) : std::string();
}

}  // namespace

LocaleFormats current_locale_formats() {
    return formats_from_windows(locale_info(LOCALE_SDATE), locale_info(LOCALE_STIME),
                                locale_info(LOCALE_SSHORTDATE));
}

}  // namespace platform
