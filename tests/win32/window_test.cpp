// The main window on the system's own controls, driven through its interface
// and read back with the system's calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "app/unit1.h"
#include "platform/filesystem.h"
#include "platform/window_layout.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_window.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "win32/window_text.h"

namespace {

namespace layout = platform::window_layout;
using platform::win32::to_utf8;
using platform::win32::Win32Window;
using win32_testing::class_of;
using win32_testing::text_of;

// Handles every message waiting, a few rounds, so that posted work is done.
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

// The logic's side: counts what the window reports and runs what a click asks.
class Recorder final : public platform::WindowEvents {
public:
    void on_first_activation() override { ++activations; }
    void on_click(int button) override {
        clicks.push_back(button);
        if (on_click_do) on_click_do();
    }
    int activations = 0;
    std::vector<int> clicks;
    std::function<void()> on_click_do;
};

class Win32WindowTest : public testing::Test {
protected:
    Win32Window& make(int show_value = platform::kShowDefault) {
        window = std::make_unique<Win32Window>(GetModuleHandleW(nullptr), show_value);
        window->attach(events);
        return *window;
    }
    // The running scale: the window font's text height over 12.
    double scale() const {
        HDC screen = GetDC(nullptr);
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(window->handle(), WM_GETFONT, 0, 0));
        const HGDIOBJ old = SelectObject(screen, font);
        TEXTMETRICW metrics{};
        GetTextMetricsW(screen, &metrics);
        SelectObject(screen, old);
        ReleaseDC(nullptr, screen);
        return metrics.tmHeight / 12.0;
    }
    int scaled(int pixels) const { return static_cast<int>(std::lround(pixels * scale())); }

    Recorder events;
    std::unique_ptr<Win32Window> window;
};

TEST_F(Win32WindowTest, ControlsFrameAndFontsFollowTheLayout) {
    Win32Window& w = make();
    HWND main = w.handle();
    EXPECT_EQ(class_of(main), "TForm1");
    const LONG style = GetWindowLongW(main, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(IsWindowVisible(main));  // created hidden

    RECT outer{};
    GetWindowRect(main, &outer);
    const layout::Rect& bounds = layout::kWindowBounds;
    // The system may move a new window by a pixel to fit its display.
    EXPECT_NEAR(outer.left, scaled(bounds.left), 1);
    EXPECT_NEAR(outer.top, scaled(bounds.top), 1);
    EXPECT_EQ(outer.right - outer.left, scaled(bounds.width));
    EXPECT_EQ(outer.bottom - outer.top, scaled(bounds.height));

    for (const layout::Control& c : layout::kControls) {
        SCOPED_TRACE(c.name);
        HWND control = w.control(c.name);
        ASSERT_NE(control, nullptr);
        const char* expected_class = c.kind == layout::Kind::Label  ? "Static"
                                     : c.kind == layout::Kind::Edit ? "Edit"
                                                                    : "Button";
        EXPECT_STREQ(class_of(control).c_str(), expected_class);
        EXPECT_EQ(text_of(control), c.text);
        RECT r{};
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, scaled(c.bounds.left));
        EXPECT_EQ(r.top, scaled(c.bounds.top));
        EXPECT_EQ(r.right - r.left, scaled(c.bounds.width));
        EXPECT_EQ(r.bottom - r.top, scaled(c.bounds.height));

        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
        const layout::Font& want = c.face == layout::Face::Fixed ? layout::kFixedFont : layout::kWindowFont;
        EXPECT_EQ(to_utf8(font.lfFaceName), want.face);
        EXPECT_EQ(font.lfHeight, -want.pixel_height);

        const LONG control_style = GetWindowLongW(control, GWL_STYLE);
        if (c.kind == layout::Kind::Label) {
            EXPECT_EQ(control_style & SS_TYPEMASK, SS_RIGHT);
        }
        if (c.kind == layout::Kind::Edit) {
            EXPECT_EQ(SendMessageW(control, EM_GETLIMITTEXT, 0, 0) == 2, c.two_characters);
        }
        if (c.kind == layout::Kind::CheckBox) {
            EXPECT_EQ(SendMessageW(control, BM_GETCHECK, 0, 0), BST_CHECKED);
        }
    }
}

TEST_F(Win32WindowTest, TwoCharactersTypedButLongerTextSetStaysWhole) {
    Win32Window& w = make();
    HWND edit3 = w.control("Edit3");
    w.edit(3).set_text("");
    for (const wchar_t c : std::wstring(L"123")) SendMessageW(edit3, WM_CHAR, c, 1);
    EXPECT_EQ(w.edit(3).text(), "12");
    w.edit(3).set_text("12345");
    EXPECT_EQ(w.edit(3).text(), "12345");
    w.edit(1).set_text("C:\\表\\café");
    EXPECT_EQ(w.edit(1).text(), "C:\\表\\café");
}

TEST_F(Win32WindowTest, TabOrderIsTheLayoutsAndFirstFocusIsEdit1) {
    Win32Window& w = make();
    w.start();
    pump();
    ASSERT_EQ(events.activations, 1);
    EXPECT_EQ(GetFocus(), w.control("Edit1"));
    const char* order[] = {"Edit1", "Edit2", "Edit3", "Button2", "Button3", "Edit4", "Button4",
                           "Button5", "Button6", "CheckBox1", "Button7", "Button8", "Button9", "Edit1"};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_EQ(GetNextDlgTabItem(w.handle(), w.control(order[i]), FALSE), w.control(order[i + 1])) << order[i];
        EXPECT_EQ(GetNextDlgTabItem(w.handle(), w.control(order[i + 1]), TRUE), w.control(order[i])) << order[i + 1];
    }
}

TEST_F(Win32WindowTest, FirstActivationRunsOnceAndClicksReachTheLogic) {
    Win32Window& w = make();
    w.start();
    pump();
    EXPECT_EQ(events.activations, 1);
    // Another window takes the focus and gives it back.
    Win32Window other(GetModuleHandleW(nullptr), platform::kShowDefault);
    other.start();
    pump();
    SetForegroundWindow(w.handle());
    SetActiveWindow(w.handle());
    pump();
    EXPECT_EQ(GetActiveWindow(), w.handle());
    EXPECT_EQ(events.activations, 1);

    SendMessageW(w.control("Button9"), BM_CLICK, 0, 0);
    SendMessageW(w.control("Button2"), BM_CLICK, 0, 0);
    SendMessageW(w.control("CheckBox1"), BM_CLICK, 0, 0);  // no handler of its own
    EXPECT_EQ(events.clicks, (std::vector<int>{9, 2}));
    EXPECT_EQ(w.check_box().checked(), false);
}

TEST_F(Win32WindowTest, MinimisedWithoutActivationWaitsUntilRestored) {
    Win32Window& w = make(platform::kShowMinimizedNoActivate);
    w.start();
    pump();
    EXPECT_TRUE(IsIconic(w.handle()));
    EXPECT_EQ(events.activations, 0);
    ShowWindow(w.handle(), SW_RESTORE);
    SetForegroundWindow(w.handle());
    pump();
    EXPECT_FALSE(IsIconic(w.handle()));
    EXPECT_EQ(events.activations, 1);
}

// The close is a request: the routine that asks runs to its end, and the
// loop ends once it takes the request.
TEST_F(Win32WindowTest, CloseIsQueuedAndEndsTheLoop) {
    Win32Window& w = make();
    bool ran_on = false;
    bool open_after_request = false;
    events.on_click_do = [&] {
        w.request_close();
        open_after_request = IsWindow(w.handle()) && IsWindowVisible(w.handle());
        ran_on = true;
    };
    w.start();
    pump();
    PostMessageW(w.control("Button6"), BM_CLICK, 0, 0);
    w.run();  // returns once the window is gone
    EXPECT_TRUE(ran_on);
    EXPECT_TRUE(open_after_request);
    EXPECT_EQ(w.handle(), nullptr);
}

// A failure in a handler is shown in the error box, whose caption is the
// program's name; the window stays open.
TEST_F(Win32WindowTest, ErrorInAHandlerIsShownAndTheWindowStaysOpen) {
    testing_support::TempDir dir;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.str());
    testing_support::write_file(dir / "Tarvo.txt", "a\r\nb\r\n2004/05/03\r\nseven\r\n7\r\n1\r\n");
    Win32Window& w = make();
    const testing_support::FakeClock clock({2004, 5, 10});
    TForm1 form(w, clock, testing_support::kYearFirst, platform::program_file());
    w.attach(form);
    form.handle(&TForm1::FormCreate);
    EXPECT_EQ(text_of(w.handle()), TForm1::kTitle);

    // The box is modal: read it and press OK from another thread.
    std::string caption, text;
    std::thread dismiss([&] {
        for (int tries = 0; tries < 500; ++tries) {
            HWND box = FindWindowW(L"#32770", nullptr);
            if (box && GetWindow(box, GW_OWNER) == w.handle()) {
                caption = text_of(box);
                text = text_of(GetDlgItem(box, 0xFFFF));
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(10);
        }
    });
    w.start();
    pump();
    dismiss.join();
    std::filesystem::current_path(before);
    EXPECT_EQ(caption, application_title(platform::program_file()));
    EXPECT_EQ(text, "入力値が数値ではありません.");
    EXPECT_TRUE(IsWindow(w.handle()));
    EXPECT_TRUE(IsWindowVisible(w.handle()));
    EXPECT_EQ(form.copy_failures(), 0);
}

}  // namespace
