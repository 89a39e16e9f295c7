#pragma once

// The floor of a tree copy: the system calls no copy of a tree can do
// without, made one after the other, to measure a copy against.

#include <string>

namespace bench {

struct FloorResult {
    long files = 0;     // regular files copied
    long failures = 0;  // files and folders that could not be copied or read
};

// Copies every regular file below `src` to the same relative path below
// `dst`, per file: openat(source) fstat openat(target, O_CREAT|O_TRUNC)
// copy_file_range (read/write where the file systems refuse it) fchmod
// futimens close close. Folders are made as needed (an existing one is used),
// folders whose names begin with "." are skipped with all below them, links and
// special files are passed over. Each folder is listed whole, its files copied,
// and closed before its subfolders are entered.
FloorResult floor_copy(const std::string& src, const std::string& dst);

// The same copy, with the same calls per file and per folder, the files spread
// over `threads` threads: the calling thread walks the tree as above, handing
// each file to a shared queue, and `threads` - 1 others copy from the queue;
// the walking thread copies too while the queue is long, and after the walk
// until it is empty. A folder's two handles are closed by whichever thread
// finishes its last file, so only the folders with files waiting are open.
FloorResult floor_copy(const std::string& src, const std::string& dst, int threads);

}  // namespace bench
