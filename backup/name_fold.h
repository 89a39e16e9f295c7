#pragma once

#include <string>
#include <string_view>

namespace backup {

// A name with its letters in one case, as disks that fold names may compare
// them: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters are
// taken in lower case; every other byte stays as it is. Two names with the
// same fold may be one entry on such a disk; only ASCII letters surely are.
std::string folded_name(std::string_view name);

}  // namespace backup
