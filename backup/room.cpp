#include "backup/room.h"

namespace backup {

bool Room::take(std::int64_t bytes) {
    const std::lock_guard lock(mutex_);
    if (in_hand_ == 0) {
        free_ = measure_();
    } else if (free_ && in_hand_ + bytes > *free_ - margin(*free_)) {
        return false;
    }
    in_hand_ += bytes;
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
    const std::optional<std::int64_t> free = measure_();
    return !free || bytes + kSlack <= *free;
}

}  // namespace backup
