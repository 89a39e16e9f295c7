#pragma once

#include <functional>
#include <string>

#include "backup/progress.h"

namespace backup {
struct PassBooks;
struct PassOutcome;
}

namespace backup {

// A file a copy pass could not copy, or a source folder it could not read:
// the source path and the system's error number, or the reason in the
// program's own words where no system error says it. Once a full destination
// has stopped the copy, one failure with no source stands for the files left
// without a line of their own: `unlisted` of them, and `reason` says why.
struct Failure {
    std::string source;
    int os_error = 0;
    std::string reason;
    int unlisted = 0;
};

// The line a person reads for a failure (without the program's name).
std::string failure_text(const Failure& failure);

using FailureSink = std::function<void(const Failure& failure)>;

// Creates `path` with its missing ancestors. An empty path raises
// CreateDirectoryError; a path that has no parent part left to create (a
// relative one whose first folder is missing) raises it too, unless it is
// shorter than three characters. Returns false when a creation failed.
bool force_directories(std::string path);

// Copies every file below `src` to the same relative path below `dst`,
// raising `file_count` for every file handed to the copy. Directories whose
// names begin with "." are skipped with all below them; files of any name are
// copied. A destination folder is made only when a file is copied into it.
// The folder part of `dst` is taken as typed (it may be or pass through a
// link); below it no link is ever followed, so nothing is written outside.
// A file that cannot be copied is counted, reported and passed over; its
// target keeps its earlier content.
// The files are copied by this many threads, those of several folders at
// once; the walk itself is one thread, and failures are reported in its
// order, whatever the number of threads.
inline constexpr int kCopyThreads = 8;

// With `progress`, the files and bytes are added to it as they are copied,
// and a stop asked of it ends the pass early: no new file is begun, copies
// under way are dropped at their next chunk, the pass's temporaries are
// removed (a new `dst` that `books` say to keep stays as a partial tree), new
// folders that are not whole are never put in place, and every earlier copy
// stays as it was. Returns false when the pass was stopped.
// With `sweep`, the folder `dst` is first cleared of what a pass cut short
// left there, and the destination root of what a run cut short left in it.
// `books`, given by the run that holds the destination's lock, say where the
// pass writes down its temporaries and what becomes of a new `dst` when the
// pass is stopped; `outcome` is told what the pass left. Without `books` the
// pass keeps its own journal in the root and removes a stopped new folder.
bool copy_sub(const std::string& src, const std::string& dst, int& file_count, const FailureSink& report = {},
              int threads = kCopyThreads, Progress* progress = nullptr, bool sweep = true,
              const PassBooks* books = nullptr, PassOutcome* outcome = nullptr);

}  // namespace backup
