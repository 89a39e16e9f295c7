#include "backup/folder_pair.h"

#include "messages/messages.h"
#include "platform/filesystem.h"

namespace backup {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string> pair_refusal(const std::string& from_dir, const std::string& to_dir) {
    using messages::Text;
    if (from_dir.empty()) return messages::text(Text::NoSourceFolder);
    if (to_dir.empty()) return messages::text(Text::NoDestinationFolder);
    if (ascii_lower(to_dir).find(ascii_lower(from_dir)) != std::string::npos)
        return messages::text(Text::SourceNameInDestination);
    // Otherwise a run would copy the backup into its own source, again on every run.
    if (platform::lies_within(to_dir, from_dir)) return messages::text(Text::DestinationInsideSource);
    return std::nullopt;
}

}  // namespace backup
