/*
 * Converts path bytes to QString and back without losing any byte. Valid UTF-8 sequences become
 * their UTF-16 code units; each byte that starts no valid sequence becomes the lone low surrogate
 * 0xDC00 plus that byte, and path_bytes turns such a unit back into that byte, so a file name that
 * is not UTF-8 comes back as its own bytes.
 */
#include "platform/qt/path_text.h"

#include <cstddef>
#include <cstdint>

#include "platform/utf8.h"

namespace platform::qt {
namespace {

// Only bytes 0x80 to 0xFF are ever escaped, since decode accepts every byte below 0x80, so escapes
// fall in DC80 to DCFF.
constexpr char16_t kEscapeBase = 0xDC00;  // + a byte from 0x80 to 0xFF

// The code point of the valid UTF-8 sequence at `at`, and its length; 0
// when the bytes there are no valid sequence (overlong, a surrogate, too
// large, cut short).
std::size_t decode(const std::string& bytes, std::size_t at, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string counts as invalid instead of being read past the
    // end.
    if (at + length > bytes.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    // least rejects overlong forms, e.g. E0 80 80 decodes to 0, below 0x800; the other checks
    // reject values above U+10FFFF and the surrogate range.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

QString path_text(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t code = 0;
        if (const std::size_t length = decode(bytes, at, code)) {
            if (code < 0x10000) {
                text += QChar(static_cast<char16_t>(code));
            } else {
                text += QChar(QChar::highSurrogate(code));
                text += QChar(QChar::lowSurrogate(code));
            }
            at += length;
        } else {
            text += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[at])));
            ++at;
        }
    }
    return text;
}

std::string path_bytes(const QString& text) {
    std::string bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            append_utf8(bytes, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            bytes += static_cast<char>(unit - kEscapeBase);
        } else if (QChar::isSurrogate(unit)) {
            append_utf8(bytes, 0xFFFD);  // a lone surrogate typed or pasted: no byte stands for it
        } else {
            append_utf8(bytes, unit);
        }
    }
    return bytes;
}

}  // namespace platform::qt
