// The window, its boxes and its folder dialog in the user's interface
// language, which Wine takes from the host locale: Japanese texts and faces
// under Japanese, English texts on the system's faces under any other; and
// every caption drawn with glyphs of its font, also where no Japanese font
// can be found. TARVO_TEST_LANGUAGE names the language the test is run under.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/unit1.h"
#include "messages/messages.h"
#include "platform/filesystem.h"
#include "platform/language.h"
#include "platform/window_layout.h"
#include "platform/win32/folder_dialog.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_window.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "win32/window_text.h"

namespace {

namespace layout = platform::window_layout;
using platform::win32::to_wide;
using platform::win32::Win32Window;
using win32_testing::class_of;
using win32_testing::text_of;

// True only when TARVO_TEST_LANGUAGE is exactly "ja". An unset variable or any other value counts
// as not Japanese, and every expectation then falls back to English.
bool japanese() {
    const char* language = std::getenv("TARVO_TEST_LANGUAGE");
    return language && std::string(language) == "ja";
}

// Drains this thread's queue 20 times, 5 ms apart (about 100 ms in all). Messages posted by the
// window, the form and the box reader are dispatched here, since nothing else runs a loop on the
// test thread.
void pump() {
    for (int round = 0; round < 20; ++round) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
}

// The characters of `window`'s text that its font has no glyph for.
std::wstring missing_glyphs(HWND window) {
    const std::wstring text = to_wide(text_of(window));
    HDC context = GetDC(window);
    // The window's own font is selected, because the context's default font would answer for a
    // different face.
    const HGDIOBJ old = SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
    std::vector<WORD> glyphs(text.size());
    // With GGI_MARK_NONEXISTING_GLYPHS a character the font lacks gets index 0xFFFF, which the
    // loop below collects.
    GetGlyphIndicesW(context, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                     GGI_MARK_NONEXISTING_GLYPHS);
    // The old font is restored before the context is given back.
    SelectObject(context, old);
    ReleaseDC(window, context);
    std::wstring missing;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (glyphs[i] == 0xFFFF) missing += text[i];
    return missing;
}

// SetUp sets the message language from user_language(), so the texts the window shows follow the
// same language the checks expect.
class Language : public testing::Test {
protected:
    void SetUp() override { messages::use_language(platform::user_language()); }
    Win32Window& make() {
        window = std::make_unique<Win32Window>(GetModuleHandleW(nullptr), platform::kShowDefault);
        return *window;
    }
    std::unique_ptr<Win32Window> window;
};

TEST_F(Language, UserInterfaceLanguageChoosesTheTexts) {
    EXPECT_EQ(platform::user_language(), japanese() ? "ja" : "en");
    EXPECT_STREQ(messages::current().language, japanese() ? "ja" : "en");
}

// Japanese: the layout's faces in Shift-JIS; otherwise the system's dialog
// face and a fixed-pitch one in the default character set.
TEST_F(Language, ControlsAskForTheLanguagesFaces) {
    Win32Window& w = make();
    for (const layout::Control& c : layout::kControls) {
        SCOPED_TRACE(c.name);
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w.control(c.name), WM_GETFONT, 0, 0)), sizeof font, &font);
        const std::string face = platform::win32::to_utf8(font.lfFaceName);
        if (japanese()) {
            EXPECT_EQ(face, c.face == layout::Face::Fixed ? "ＭＳ ゴシック" : "ＭＳ Ｐゴシック");
            EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET);
        } else {
            // Outside Japanese the fixed face is asked for by pitch with no name, so its name is
            // empty and only the FIXED_PITCH bits of lfPitchAndFamily tell it apart.
            EXPECT_EQ(face, c.face == layout::Face::Fixed ? "" : "MS Shell Dlg");
            EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
            if (c.face == layout::Face::Fixed) {
                EXPECT_EQ(font.lfPitchAndFamily & 3, FIXED_PITCH);
            }
        }
        // Negative heights ask for character height: -16 for fixed faces and -12 for the rest,
        // under either language.
        EXPECT_EQ(font.lfHeight, c.face == layout::Face::Fixed ? -16 : -12);
    }
}

// No empty boxes in place of letters: every caption's font has a glyph for
// each of its characters.
TEST_F(Language, EveryCaptionOfTheWindowHasGlyphs) {
    Win32Window& w = make();
    for (const layout::Control& c : layout::kControls) {
        if (c.kind == layout::Kind::Edit) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(w.control(c.name)), c.text);
        EXPECT_EQ(missing_glyphs(w.control(c.name)), L"");
    }
}

// A box that `owner` shows, read from another thread and answered with OK.
class BoxReader {
public:
    // The box is modal on the test thread, so another thread reads it. That thread polls up to
    // 1000 times, 10 ms apart (about 10 s), for a dialog-class window owned by `owner` whose
    // static text (id 0xFFFF) is not empty. It copies that text and its missing glyphs, then posts
    // OK so the modal loop ends.
    explicit BoxReader(HWND owner)
        : thread_([this, owner] {
              for (int tries = 0; tries < 1000 && !stop_; ++tries) {
                  HWND box = FindWindowW(L"#32770", nullptr);
                  if (box && GetWindow(box, GW_OWNER) == owner && !text_of(GetDlgItem(box, 0xFFFF)).empty()) {
                      text = text_of(GetDlgItem(box, 0xFFFF));
                      missing = missing_glyphs(GetDlgItem(box, 0xFFFF));
                      PostMessageW(box, WM_COMMAND, IDOK, 0);
                      return;
                  }
                  Sleep(10);
              }
          }) {}
    // Joins, so the thread never writes `text` or `missing` after they are gone.
    ~BoxReader() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::string text;
    // Starts non-empty, so a box that never appeared fails the empty-glyphs check.
    std::wstring missing = L"(no box)";
    std::atomic<bool> stop_{false};

private:
    std::thread thread_;
};

TEST_F(Language, ErrorBoxSpeaksTheLanguage) {
    testing_support::TempDir dir;
    const auto before = std::filesystem::current_path();
    // The working folder is switched to the temporary one that holds the written file, and set
    // back at 313 before the checks.
    std::filesystem::current_path(dir.str());
    testing_support::write_file(dir / "Tarvo.txt", "a\r\nb\r\n2004/05/03\r\n7x\r\n7\r\n1\r\n");
    Win32Window& w = make();
    const testing_support::FakeClock clock({2004, 5, 10});
    TForm1 form(w, clock, testing_support::kYearFirst, platform::program_file());
    w.attach(form);
    form.handle(&TForm1::FormCreate);
    // The reader starts polling before start() so that it is already looking when the box shows;
    // join waits until it has answered or given up.
    BoxReader box(w.handle());
    w.start();
    pump();
    box.join();
    std::filesystem::current_path(before);
    EXPECT_EQ(box.text, japanese() ? "入力値が数値ではありません." : "The input is not a number.");
    EXPECT_EQ(box.missing, L"");
}

// The dialog found on this thread by a timer, read, and cancelled.
struct DialogTexts {
    std::vector<std::string> texts;
    std::wstring missing = L"(no dialog)";
};
// A timer callback takes no context argument here, so it reaches the test's results through this
// pointer, which is set only while the folder test runs.
DialogTexts* reading = nullptr;

BOOL CALLBACK read_child(HWND child, LPARAM) {
    const std::string name = class_of(child);
    if (name == "Static" || name == "Button") {
        reading->texts.push_back(text_of(child));
        reading->missing += missing_glyphs(child);
    }
    return TRUE;
}

// Returning FALSE stops the enumeration at the first visible dialog-class window, whose handle is
// written through `found`.
BOOL CALLBACK find_dialog(HWND window, LPARAM found) {
    wchar_t name[16]{};
    if (GetClassNameW(window, name, 16) && std::wstring_view(name) == L"#32770" && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// Runs every 20 ms inside select_folder's modal loop. It reads the dialog once; later ticks return
// because `texts` is filled. It clears the placeholder so `missing` gathers only real gaps,
// records the caption, then each Static and Button child, and cancels so select_folder returns
// nullopt.
void CALLBACK read_dialog(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_dialog, reinterpret_cast<LPARAM>(&dialog));
    if (!dialog || !reading || !reading->texts.empty()) return;
    reading->missing.clear();
    reading->texts.push_back(text_of(dialog));
    EnumChildWindows(dialog, read_child, 0);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

TEST_F(Language, FolderDialogSpeaksTheLanguageWithGlyphs) {
    DialogTexts texts;
    reading = &texts;
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    // A thread timer with no window is dispatched by whatever loop runs on this thread, here the
    // dialog's own.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, read_dialog);
    EXPECT_EQ(platform::win32::select_folder(owner, ""), std::nullopt);
    KillTimer(nullptr, timer);
    DestroyWindow(owner);
    reading = nullptr;
    // Order: the caption first, then the children in the order EnumChildWindows gives them.
    const std::vector<std::string> expected =
        japanese() ? std::vector<std::string>{"ﾃﾞｨﾚｸﾄﾘの選択", "ﾃﾞｨﾚｸﾄﾘ名(&N):", "ﾃﾞｨﾚｸﾄﾘ(&D):", "ﾌｧｲﾙ(&F): (*.*)",
                                              "ﾄﾞﾗｲﾌﾞ(&R):", "OK", "ｷｬﾝｾﾙ"}
                   : std::vector<std::string>{"Select a Folder", "Folder &name:", "Fol&ders:", "&Files: (*.*)",
                                              "D&rives:", "OK", "Cancel"};
    EXPECT_EQ(texts.texts, expected);
    EXPECT_EQ(texts.missing, L"");
}

}  // namespace
