#pragma once

#include <string>

namespace testing_support {

// The bytes of the run log's refusal message: on Windows always those of
// code page 932, as the log has always held them.
#ifdef _WIN32
inline const std::string kRefusalInLog =
    "\x83t\x83H\x83\x8B\x83_\x96\xBC\x82\xAA\x95s\x93K\x90\xD8\x82\xC5\x82\xB7";
#else
inline const std::string kRefusalInLog = "フォルダ名が不適切です";
#endif

}  // namespace testing_support
