#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <process.h>

#include <atomic>
#else
#include <stdlib.h>
#endif

#include "platform/path.h"

namespace testing_support {

// The system's separator, for the texts the program builds from paths.
inline const std::string kSep(1, platform::kPathSeparator);

// A fresh directory under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
#ifdef _WIN32
        static std::atomic<int> made{0};
        do {
            path_ = std::filesystem::temp_directory_path() /
                    ("tarvo-test-" + std::to_string(_getpid()) + "-" + std::to_string(made++));
        } while (!std::filesystem::create_directory(path_));
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
#endif
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    // The directory itself, ending in the separator, or a path below it
    // ("a/b" is taken apart at each "/").
    std::string str() const { return path_.string() + kSep; }
    std::string operator/(const std::string& relative) const {
        return (path_ / relative).make_preferred().string();
    }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testing_support
