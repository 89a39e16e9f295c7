/*
 * Hands LC_ALL, LC_MESSAGES and LANG, null when unset, to language_of_locale.
 */
#include "platform/language.h"

#include <cstdlib>

namespace platform {

std::string user_language() {
    return language_of_locale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace platform
