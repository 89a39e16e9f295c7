#include "platform/language.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

// The language of the user's interface (Wine takes it from LANG). Japanese
// only where programs like this one speak code page 932: elsewhere its texts
// could be neither stored in Tarvo.err nor drawn by the faces they ask for.
std::string user_language() {
    const LANGID language = GetUserDefaultUILanguage();
    if (PRIMARYLANGID(language) == LANG_JAPANESE && GetACP() != 932) return "en";
    wchar_t name[16];
    const int size = GetLocaleInfoW(MAKELCID(language, SORT_DEFAULT),
                                    LOCALE_SISO639LANGNAME, name, 16);
    return size > 1 ? win32::to_utf8({name, static_cast<std::size_t>(size - 1)}) : std::string();
}

}  // namespace platform
