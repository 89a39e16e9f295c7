#pragma once

#include <string>

#include "messages/messages.h"

// The messages' language for one test, and back to the one before at its end.
class ScopedLanguage {
public:
    explicit ScopedLanguage(const char* language) : before_(messages::current().language) {
        messages::use_language(language);
    }
    ~ScopedLanguage() { messages::use_language(before_); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

private:
    std::string before_;
};
