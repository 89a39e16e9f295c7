/*
 * Returns the language part of the first locale variable that is set and not empty.
 */
#include "platform/language.h"

namespace platform {

std::string language_of_locale(const char* lc_all, const char* lc_messages, const char* lang) {
    for (const char* name : {lc_all, lc_messages, lang}) {
        if (name == nullptr || *name == '\0') continue;
        const std::string text(name);
        // With no '_', '.' or '@', find_first_of gives npos and substr keeps the whole name, so
        // "C" stays "C".
        return text.substr(0, text.find_first_of("_.@"));
    }
    return {};
}

}  // namespace platform
