#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/folder.h"

namespace platform {

// The most copied between two looks at a stop, and between two moves of the
// progress.
inline constexpr std::int64_t kCopyChunk = 8 << 20;

// The bytes copied so far of one file, told to CopyChunks a chunk at a time.
class ChunkCounter {
public:
    explicit ChunkCounter(CopyChunks* to) : to_(to) {}

    // A whole chunk copied (one in-kernel copy); false when the copy is to stop.
    bool add(std::int64_t bytes);
    // Bytes copied in small pieces, told once they make a chunk.
    bool wrote(std::int64_t bytes) { return (pending_ += bytes) < kCopyChunk || flush(); }
    // Tells what is left of the last chunk.
    bool flush();

private:
    CopyChunks* const to_;
    std::int64_t pending_ = 0;
};

}  // namespace platform
