/*
 * Turns the program's UTF-8 text into the bytes kept in files and back: the system's ANSI code
 * page for stored text, code page 932 for stored messages. Text the ANSI page cannot hold is
 * either stored with substitutes or, when asked, kept whole as UTF-8 behind a leading mark, which
 * text_of_stored strips before falling back to the ANSI page.
 */
#include "platform/stored_text.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr UINT kJapaneseCodePage = 932;

// `text` in `code_page`; `lossless` tells whether every character was held.
std::string encoded(std::string_view text, UINT code_page, bool* lossless) {
    const std::wstring wide = win32::to_wide(text);
    if (lossless) *lossless = true;
    if (wide.empty()) return {};
    BOOL substituted = FALSE;
    // No best fit: a character the code page lacks becomes its substitute,
    // never a look-alike. The UTF code pages take neither flag.
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL* used_default = utf8 ? nullptr : &substituted;
    const int size = static_cast<int>(wide.size());
    // The first call, with no buffer, measures the output; the second fills it.
    std::string out(static_cast<std::size_t>(
                        WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, used_default)),
                    '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), size, out.data(), static_cast<int>(out.size()), nullptr,
                        used_default);
    // For CP_UTF8 used_default is null, so substituted stays FALSE and the text counts as
    // lossless.
    if (lossless) *lossless = !substituted;
    return out;
}

}  // namespace

std::string stored_bytes(std::string_view text, Unstorable unstorable) {
    bool lossless = true;
    std::string bytes = encoded(text, GetACP(), &lossless);
    // One lost character makes the whole text go out as UTF-8, not just that character.
    if (!lossless && unstorable == Unstorable::WholeAsUtf8) return std::string(kUtf8Mark) + std::string(text);
    return bytes;
}

std::string stored_message_bytes(std::string_view message) { return encoded(message, kJapaneseCodePage, nullptr); }

std::string text_of_stored(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Mark)) return std::string(bytes.substr(kUtf8Mark.size()));
    if (bytes.empty()) return {};
    const UINT code_page = GetACP();
    const int size = static_cast<int>(bytes.size());
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0)),
                      L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), static_cast<int>(wide.size()));
    return win32::to_utf8(wide);
}

}  // namespace platform
