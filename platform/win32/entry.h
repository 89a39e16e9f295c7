#pragma once

#include <windows.h>

#include <string>

// One entry of a folder reached by its full system path, never through a
// link: what the file and folder layers share (defined in folder.cpp).
namespace platform::win32 {

// ERROR_STOPPED_ON_SYMLINK, which MinGW's headers lack: a link on the way.
inline constexpr int kStoppedOnLink = 681;

// A reparse point that names another place (a junction, a symbolic link) is
// a link, and so is one whose kind cannot be told. Other kinds (cloud
// placeholders, deduplicated or compressed files) hold their own data and
// are taken for what they are.
bool is_link_tag(DWORD tag);

// Where an open entry is, links resolved; `typed` where the system cannot
// tell. Without a trailing separator, so that names join with one.
std::wstring final_path(HANDLE entry, std::wstring typed);

// Whether `entry`, opened by `path` with FILE_FLAG_OPEN_REPARSE_POINT, is the
// entry at `path` itself. Wine opens what a link of the host system leads to
// even then, and shows no reparse point on the handle: only the place it
// reached tells. True where the system cannot tell.
bool is_itself(HANDLE entry, const std::wstring& path);

// Removes the entry at `path` itself (a file, a link, an empty folder), never
// what a link there leads to; a read-only one is made writable first. 0 when
// it is gone, else the error. A link of the host system under Wine is
// replaced by an empty file, which then goes; one to a folder cannot be, and
// stays (kStoppedOnLink).
int remove_itself(const std::wstring& path);

}  // namespace platform::win32
