#include "backup/destination.h"

#include "platform/mounts.h"

namespace backup {

std::optional<std::string> destination_refusal(const std::string& to_dir) {
    if (const auto disk = platform::missing_disk_of(to_dir)) return "the destination's disk is not mounted: " + *disk;
    return std::nullopt;
}

}  // namespace backup
