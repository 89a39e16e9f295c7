/*
 * Bounds the room spent by copies in hand. The disk is measured only when nothing is in hand, and
 * that reading holds until the hand empties again. A further copy is refused once the copies in
 * hand would pass that free room less an eighth, but the first always goes.
 */
#include "backup/room.h"

#include <algorithm>

namespace backup {

bool Room::take(std::int64_t bytes, std::int64_t& taken) {
    const std::lock_guard lock(mutex_);
    if (in_hand_ == 0) {
        free_.reset();
        if (const std::optional<Space> space = measure_()) {
            free_ = space->free;
            if (space->unit > 0) unit_ = space->unit;
        }
    }
    // Rounds up to whole units, one at least: 5000 bytes with a 4096 unit takes 8192, and 0 bytes
    // takes 4096.
    taken = (std::max<std::int64_t>(bytes, 1) + unit_ - 1) / unit_ * unit_;
    if (in_hand_ > 0 && free_ && in_hand_ + taken > *free_ - margin(*free_)) return false;
    in_hand_ += taken;
    return true;
}

void Room::give_back(std::int64_t bytes) {
    const std::lock_guard lock(mutex_);
    in_hand_ -= bytes;
}

bool Room::empty_handed() const {
    const std::lock_guard lock(mutex_);
    return in_hand_ == 0;
}

bool Room::may_fit(std::int64_t bytes) const {
    // Tried when it may fit by a little: one that then does not is reported.
    constexpr std::int64_t kSlack = 64 << 10;
    const std::optional<Space> space = measure_();
    return !space || bytes + kSlack <= space->free;
}

}  // namespace backup
