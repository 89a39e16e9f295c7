#include "platform/stored_text.h"

namespace platform {

namespace {
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
}  // namespace

// Stored files are UTF-8 as they are.
std::string stored_bytes(std::string_view text, Unstorable) { return std::string(text); }

std::string stored_message_bytes(std::string_view message) { return std::string(message); }

std::string text_of_stored(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Mark)) bytes.remove_prefix(kUtf8Mark.size());
    return std::string(bytes);
}

}  // namespace platform
