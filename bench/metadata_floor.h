#pragma once

// The metadata floor of an everyday run: what no run that decides by the
// files' facts alone that nothing needs copying can do without.

#include <string>
#include <vector>

namespace bench {

struct MetadataFloorResult {
    long entries = 0;   // entries whose facts were read
    long failures = 0;  // folders that could not be listed, entries whose facts could not be read
};

// Reads every listing below each of `roots` and every entry's type, mode,
// size and time (one statx, links not followed), on `threads` threads that
// take folders from one shared queue: a thread lists a folder, reads its
// entries' facts, and puts its subfolders on the queue, so that up to
// `threads` listings are read at once. Dot-folders are passed over, as the
// copy passes them over.
MetadataFloorResult metadata_floor(const std::vector<std::string>& roots, int threads = 16);

}  // namespace bench
