#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace backup {

// Only A-Z become a-z; every other byte, in UTF-8 sequences too, stays.
std::string ascii_lower(std::string_view text);

// Why the pair of folders is refused, in the user's language, or nullopt
// when it is fine. Refused
// when either folder is empty; when the source's text, case folded, stands
// anywhere inside the destination's (a plain substring test on purpose: it
// refuses a destination inside the source and equally one that merely
// contains the source's name, /doc with /docs/bk); and when the destination,
// however spelled, is the source or lies inside it on the disk.
std::optional<std::string> pair_refusal(const std::string& from_dir, const std::string& to_dir);

inline bool is_valid_pair(const std::string& from_dir, const std::string& to_dir) {
    return !pair_refusal(from_dir, to_dir);
}

}  // namespace backup
