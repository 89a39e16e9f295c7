#pragma once

#include <QString>

#include <string>

namespace platform::qt {

// A path's bytes as a text for the toolkit, and back, keeping every byte: a
// byte that is not part of valid UTF-8 stands as the lone surrogate U+DC80 +
// (byte - 0x80), which no valid text holds. Qt's own conversions put U+FFFD
// in its place and lose it.
QString path_text(const std::string& bytes);
std::string path_bytes(const QString& text);

}  // namespace platform::qt
