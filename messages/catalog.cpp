/*
 * Picks one language table for the whole run and renders its texts. use_language, or else the
 * first current() call, stores the table in an atomic pointer. text() looks up an id's pattern in
 * that table and fills {1} to {9} from the values given. error_text maps an OS error to a catalog
 * reason, or else to the system's own text. Languages without a table get the first one, English.
 */
#include "messages/messages.h"

#include <atomic>

#include "messages/tables.h"
#include "platform/language.h"
#include "platform/os_error.h"

namespace messages {
namespace {

constexpr const Table* kTables[] = {&kEnglish, &kJapanese};

const Table& table_of(std::string_view language) {
    for (const Table* table : kTables)
        if (language == table->language) return *table;
    // Any code not matched exactly, such as "en-US" or an empty one, gets English.
    return *kTables[0];
}

// Chosen once, before the run's threads start; read by all of them.
std::atomic<const Table*> chosen{nullptr};

}  // namespace

std::span<const Table* const> tables() { return kTables; }

void use_language(std::string_view language) { chosen = &table_of(language); }

const Table& current() {
    // Without an earlier use_language, the user's language decides on first use and is kept.
    if (const Table* table = chosen.load()) return *table;
    const Table* table = &table_of(platform::user_language());
    chosen = table;
    return *table;
}

std::string text(Text id, std::initializer_list<std::string_view> values) {
    const char* pattern = "";
    for (const Entry& entry : current().entries)
        if (entry.id == id) pattern = entry.text;
    // {N} is the Nth value; any other brace stays as it is.
    std::string out;
    for (const char* c = pattern; *c; ++c) {
        // Only a single digit with a matching value is replaced: with values {"a","b"}, "{2}"
        // gives "b", while "{3}" and "{10}" stay as written. The && chain stops at the terminator
        // before it would read past it.
        if (c[0] == '{' && c[1] >= '1' && c[1] <= '9' && c[2] == '}' &&
            static_cast<std::size_t>(c[1] - '1') < values.size()) {
            out += values.begin()[c[1] - '1'];
            c += 2;
        } else {
            out += *c;
        }
    }
    return out;
}

std::string error_text(int os_error) {
    switch (platform::kind_of(os_error)) {
    case platform::ErrorKind::NotFound: return text(Text::NotFound);
    case platform::ErrorKind::AccessDenied: return text(Text::AccessDenied);
    case platform::ErrorKind::NoSpace: return text(Text::NoSpace);
    case platform::ErrorKind::Exists: return text(Text::Exists);
    case platform::ErrorKind::TooManyLinks: return text(Text::TooManyLinks);
    case platform::ErrorKind::NameTooLong: return text(Text::NameTooLong);
    case platform::ErrorKind::InputOutput: return text(Text::InputOutput);
    case platform::ErrorKind::ReadOnly: return text(Text::ReadOnly);
    case platform::ErrorKind::ChangedWhileCopied: return text(Text::ChangedWhileCopied);
    case platform::ErrorKind::NotAFile: return text(Text::NotAFile);
    case platform::ErrorKind::Other: break;
    }
    // The system speaks the user's language only where the catalog does too.
    return platform::system_error_text(os_error, current().language != platform::user_language());
}

}  // namespace messages
