#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace platform {

// The names of the program's temporary files and folders in a destination:
// ".tarvo-part-<process id>-<number>". A folder so named is the program's own
// (the copy makes no folder whose name begins with "."); a run that holds the
// destination's lock removes those it finds. Files so named may be the
// user's: only those a journal lists are ever removed.
inline constexpr std::string_view kTemporaryPrefix = ".tarvo-part-";

// A new temporary name of the process `self`, unique within it.
inline std::string temporary_name(unsigned long self) {
    static std::atomic<unsigned long> counter{0};
    return std::string(kTemporaryPrefix) + std::to_string(self) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace platform
