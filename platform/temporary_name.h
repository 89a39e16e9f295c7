#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace platform {

// The names of the program's temporary files and folders in a destination:
// ".tarvo-part-<process id>-<number>". Anything so named is the program's
// own; it is a leftover, to be removed, unless the process that made it is
// still running (another instance backing up into the same destination).
inline constexpr std::string_view kTemporaryPrefix = ".tarvo-part-";

// A new temporary name of the process `self`, unique within it.
inline std::string temporary_name(unsigned long self) {
    static std::atomic<unsigned long> counter{0};
    return std::string(kTemporaryPrefix) + std::to_string(self) + "-" + std::to_string(counter.fetch_add(1));
}

// The process id in a temporary name; 0 for a name without one.
inline unsigned long temporary_owner(std::string_view name) {
    name.remove_prefix(kTemporaryPrefix.size());
    unsigned long id = 0;
    std::size_t digits = 0;
    for (; digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9'; ++digits)
        id = id * 10 + static_cast<unsigned long>(name[digits] - '0');
    return digits < name.size() && name[digits] == '-' ? id : 0;
}

}  // namespace platform
