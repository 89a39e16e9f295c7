#pragma once

#include <string>
#include <string_view>

namespace platform {

// The encoding of the stored files (the settings file and the run log). The
// program's own text is UTF-8; on Linux the stored files are UTF-8 too, on
// Windows they are bytes of the system's ANSI code page, as they have always
// been, so that older files read back and files written now read in older
// versions.

// What becomes of a character the code page cannot hold.
enum class Unstorable {
    Substitute,   // written as the code page's substitute character
    WholeAsUtf8,  // the whole text is stored as UTF-8 behind a byte-order mark
};

// The bytes stored for `text`.
std::string stored_bytes(std::string_view text, Unstorable unstorable);

// The bytes stored for one of the program's fixed Japanese messages: on
// Windows always those of code page 932, whatever the system's code page.
std::string stored_message_bytes(std::string_view message);

// The text of stored bytes: UTF-8 when they start with a byte-order mark
// (which is dropped), else the stored encoding.
std::string text_of_stored(std::string_view bytes);

}  // namespace platform
