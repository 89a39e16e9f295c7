#pragma once

#include <string>

namespace platform {

// The language the user reads messages in, as an ISO 639 code ("ja", "en",
// "de"), or the locale's own name where it has none ("C", "POSIX"); empty when
// nothing says.
std::string user_language();

// The language of the locale that names the messages' language: LC_ALL, else
// LC_MESSAGES, else LANG, the first that is set and not empty; the name's part
// before its territory, encoding or modifier ("ja" of "ja_JP.UTF-8"). Kept
// apart from the process's environment so any setting can be tested.
std::string language_of_locale(const char* lc_all, const char* lc_messages, const char* lang);

}  // namespace platform
