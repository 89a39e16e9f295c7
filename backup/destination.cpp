/*
 * Refuses a destination whose disk is not mounted, giving the message that names that disk;
 * otherwise nullopt.
 */
#include "backup/destination.h"

#include "messages/messages.h"
#include "platform/mounts.h"

namespace backup {

std::optional<std::string> destination_refusal(const std::string& to_dir) {
    if (const auto disk = platform::missing_disk_of(to_dir)) return messages::text(messages::Text::DiskNotMounted, {*disk});
    return std::nullopt;
}

}  // namespace backup
