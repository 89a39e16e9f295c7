#pragma once

// Deterministic source trees for the copy benchmark: the same arguments give
// the same names, sizes, bytes, permission bits and times on every machine.

#include <cstdint>
#include <string>

namespace bench {

struct TreeSummary {
    long files = 0;          // regular files in all
    long files_to_copy = 0;  // those outside dot-folders: what a copy of the tree copies
    long folders = 0;        // folders below the root, dot-folders not counted
    std::uint64_t bytes = 0;
    // Outside dot-folders, the links and special files that the program's copy counts beside the files (it copies
    // what a link to a file holds, and passes over the rest); links that lead to folders it does not count.
    long others_counted = 0;
};

// `files` files of 0-8 KiB (sizes log-uniform) over about files/20 folders up
// to six deep, in `root`, which must not exist. A few dot-folders (about 0.5%
// of the files, to be skipped by a copy), dot-files (copied), names with a
// space or non-ASCII letters; mixed permission bits; times with nanoseconds.
TreeSummary make_small_tree(const std::string& root, int files);

// `folders` folders of `files` files of 0-200 bytes each in `root`, which must
// not exist; with one folder, the files stand in `root` itself: 200,000 files
// in 200 folders, or in one.
TreeSummary make_flat_tree(const std::string& root, int folders, int files);

// `count` files of `mib` MiB of pseudo-random bytes in `root`, which must not exist.
TreeSummary make_large_tree(const std::string& root, int count, int mib);

// A copy of the folder `from` in `root`, which must not exist: its files,
// folders, links (as links, leading where they lead), permission bits, and
// access and modification times; special files are left out. The owner keeps
// the right to write every file and to fill every folder, so that the copies
// made over the tree's copies, and their removal, need no more rights.
TreeSummary copy_real_tree(const std::string& from, const std::string& root);

}  // namespace bench
