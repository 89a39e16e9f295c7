#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace testing_support {

// `size` bytes that differ for every seed: a cut or mixed copy never matches.
inline std::string noise(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&bytes[i], &x, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

}  // namespace testing_support
