/*
 * Reports a file copy's progress chunk by chunk to an optional CopyChunks target, first calling a
 * process-wide hook that set_chunk_copied_hook installs.
 */
#include "platform/copy_chunks.h"

#include <atomic>
#include <utility>

namespace platform {

namespace {
std::atomic<void (*)()> chunk_copied_hook{nullptr};
}  // namespace

bool ChunkCounter::add(std::int64_t bytes) {
    if (const auto hook = chunk_copied_hook.load(std::memory_order_relaxed)) hook();
    return !to_ || to_->copied(bytes);
}

bool ChunkCounter::flush() {
    const std::int64_t bytes = std::exchange(pending_, 0);
    // A zero remainder skips add, so neither the hook nor the target hears of it.
    return bytes == 0 || add(bytes);
}

void set_chunk_copied_hook(void (*hook)()) { chunk_copied_hook.store(hook); }

}  // namespace platform
