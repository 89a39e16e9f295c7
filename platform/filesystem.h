#pragma once

#include <string>

namespace platform {

bool directory_exists(const std::string& path);
// An entry of that name exists and is not a directory.
bool file_exists(const std::string& path);
// A file without the owner's write permission: the program never replaces it.
bool is_read_only_file(const std::string& path);

// Each returns 0 or the operating system's error number.
int create_directory(const std::string& path);
int rename_file(const std::string& from, const std::string& to);
int remove_file(const std::string& path);
// Creates a new empty file, readable by all as the umask allows, with a
// unique name starting with prefix in dir.
int create_temp_file(const std::string& dir, const std::string& prefix, std::string& path);

// Whether the folder `inner`, taken to its real location (its nearest
// existing ancestor while it does not exist), is the folder `outer` or lies
// inside it, however either is spelled: links, "..", doubled separators and
// bind mounts all count. False when `outer` does not exist.
bool lies_within(const std::string& inner, const std::string& outer);

// The running program's own full file name, or the one use_program_file set.
std::string program_file();
// Where one program runs for another (the window's for the program), the
// other's file name, which decides where its files are.
void use_program_file(const std::string& path);

}  // namespace platform
