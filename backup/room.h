#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace backup {

// The destination's free room as a pass spends it on replacements. A new
// copy of a file that has an earlier one takes the file's size from the
// moment it is begun until it is placed over the earlier one, which gives
// that one's room back. The copies in hand are bounded by the room the disk
// reported when none was in hand, less a margin; the first one always goes,
// so that replacing a file needs at most its own size beyond what the
// earlier copy takes.
class Room {
public:
    // What the disk has free now, and its allocation unit.
    struct Space {
        std::int64_t free = 0;
        std::int64_t unit = 4096;
    };
    // `measure` tells the disk's space now, nullopt when it cannot say (then
    // nothing is bounded).
    explicit Room(std::function<std::optional<Space>()> measure) : measure_(std::move(measure)) {}

    // Takes the room of a file of `bytes` for a copy about to be written: a
    // whole number of allocation units, one at least, so that many small
    // files count what they truly take. False when it must wait until the
    // copies in hand are placed. Returns what it took through `taken`.
    bool take(std::int64_t bytes, std::int64_t& taken);
    // Gives back what a copy took, once it is placed or dropped.
    void give_back(std::int64_t bytes);
    bool empty_handed() const;

    // Once the disk is full: whether a file of `bytes` may still fit, by
    // what the disk reports now.
    bool may_fit(std::int64_t bytes) const;

private:
    // Room kept free for what the file system writes besides the data, and
    // for what is written meanwhile beside the copies in hand.
    static std::int64_t margin(std::int64_t free) { return free / 8; }

    const std::function<std::optional<Space>()> measure_;
    mutable std::mutex mutex_;
    std::int64_t in_hand_ = 0;
    std::optional<std::int64_t> free_;  // when the hand was last empty
    std::int64_t unit_ = 4096;
};

}  // namespace backup
