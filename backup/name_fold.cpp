#include "backup/name_fold.h"

#include "platform/utf8.h"

namespace backup {
namespace {

// The lower case of an upper-case letter of the ranges named, else `code`.
char32_t lower(char32_t code) {
    if (code >= 'A' && code <= 'Z') return code + 0x20;
    if (code >= 0xC0 && code <= 0xDE && code != 0xD7) return code + 0x20;  // Latin-1
    if (code == 0x178) return 0xFF;                                        // Ÿ
    if (code >= 0x100 && code <= 0x17F && code != 0x130 && code != 0x131 && code != 0x138 && code != 0x149 &&
        code != 0x17F) {
        // Latin Extended-A pairs: even upper and odd lower, but for the run
        // from 0x139 to 0x148 and from 0x179 to 0x17E, odd upper and even lower.
        const bool odd_upper = (code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E);
        if (odd_upper ? code % 2 == 1 : code % 2 == 0) return code + 1;
        return code;
    }
    if (code >= 0x391 && code <= 0x3AB && code != 0x3A2) return code + 0x20;  // Greek
    if (code >= 0x410 && code <= 0x42F) return code + 0x20;                  // Cyrillic
    if (code >= 0x400 && code <= 0x40F) return code + 0x50;
    return code;
}

}  // namespace

std::string folded_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(name[i + k]); };
        // Two-byte sequences hold every letter folded here but ASCII.
        if (byte(0) >= 0xC2 && byte(0) <= 0xDF && i + 1 < name.size() && (byte(1) & 0xC0) == 0x80) {
            platform::append_utf8(out, lower(static_cast<char32_t>((byte(0) & 0x1F) << 6 | (byte(1) & 0x3F))));
            i += 2;
        } else {
            out += static_cast<char>(lower(byte(0)) < 0x80 ? lower(byte(0)) : byte(0));
            ++i;
        }
    }
    return out;
}

}  // namespace backup
