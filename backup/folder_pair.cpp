#include "backup/folder_pair.h"

#include "platform/filesystem.h"

namespace backup {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const char* pair_refusal(const std::string& from_dir, const std::string& to_dir) {
    if (from_dir.empty()) return "no source folder is set";
    if (to_dir.empty()) return "no destination folder is set";
    if (ascii_lower(to_dir).find(ascii_lower(from_dir)) != std::string::npos)
        return "the source folder's name stands inside the destination folder's";
    // Otherwise a run would copy the backup into its own source, again on every run.
    if (platform::lies_within(to_dir, from_dir)) return "the destination folder lies inside the source folder";
    return nullptr;
}

}  // namespace backup
