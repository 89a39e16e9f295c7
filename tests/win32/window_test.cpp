// The main window on the system's own controls, driven through its interface
// and read back with the system's calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/unit1.h"
#include "messages/messages.h"
#include "platform/filesystem.h"
#include "platform/folder.h"
#include "platform/os_error.h"
#include "platform/window_layout.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_window.h"
#include "support/fake_clock.h"
#include "support/scoped_language.h"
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
        const layout::Font want = c.face == layout::Face::Fixed ? layout::fixed_font() : layout::window_font();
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

// Handles messages until `done` holds or `milliseconds` have passed.
bool pump_until(const std::function<bool()>& done, int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
    return true;
}

// The program's temporaries anywhere below `folder`.
std::vector<std::string> temporaries_below(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
        if (const std::string name = to_utf8(entry.path().filename().wstring()); name.starts_with(".tarvo-part-"))
            found.push_back(name);
    return found;
}

// What a stopped run leaves of the new folder it cut: one partial tree under
// a temporary name in the destination, which the lock file's note names for
// the next run to finish, and no other temporary.
void expect_one_partial_tree(const std::string& dst) {
    const std::vector<std::string> left = temporaries_below(dst);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(dst + "\\" + left[0]));
    EXPECT_EQ(testing_support::read_file(dst + "\\.tarvo-lock"), "ended cleanly\npartial " + left[0] + "\n");
}

// A message box that `owner` shows, as another thread finds it: its caption,
// its text and whether its icon is the warning one; then its OK is pressed.
struct AnsweredBox {
    std::string caption, text;
    bool warning_icon = false;
};

BOOL CALLBACK take_icon(HWND child, LPARAM param) {
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        *reinterpret_cast<HICON*>(param) = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    return TRUE;
}

class BoxAnswerer {
public:
    explicit BoxAnswerer(HWND owner)
        : thread_([this, owner] {
              while (!stop_) {
                  HWND box = FindWindowW(L"#32770", nullptr);
                  std::string text;
                  if (box && GetWindow(box, GW_OWNER) == owner &&
                      !(text = text_of(GetDlgItem(box, 0xFFFF))).empty()) {
                      HICON icon = nullptr;
                      EnumChildWindows(box, &take_icon, reinterpret_cast<LPARAM>(&icon));
                      answered.caption = text_of(box);
                      answered.text = text;
                      answered.warning_icon = icon && icon == LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_WARNING));
                      PostMessageW(box, WM_COMMAND, IDOK, 0);
                      return;
                  }
                  Sleep(10);
              }
          }) {}
    ~BoxAnswerer() {
        stop_ = true;
        thread_.join();
    }
    AnsweredBox answered;  // read once the window is gone

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Passes the window's reports on to the form, and keeps the title the window
// had when its close was asked for.
class TitleAtClose final : public platform::WindowEvents {
public:
    TitleAtClose(platform::WindowEvents& next, const Win32Window& window) : next_(next), window_(window) {}
    void on_first_activation() override { next_.on_first_activation(); }
    void on_click(int button) override { next_.on_click(button); }
    void on_tick() override { next_.on_tick(); }
    bool on_close_request() override {
        title = text_of(window_.handle());
        return next_.on_close_request();
    }
    std::string title;

private:
    platform::WindowEvents& next_;
    const Win32Window& window_;
};

// Copies held until the test lets them go, so that a run lasts as long as a
// test needs.
std::atomic<int> files_let_go{0};
std::atomic<int> files_reached{0};

// The form on the real window, its program file in a folder of its own,
// backing up 40 files of src into bk with History 1 (the folder 0000).
class HeldRun : public testing::Test {
protected:
    HeldRun() {
        BackupSettings = {};
        ExeDir.clear();
        files_let_go = 0;
        files_reached = 0;
        platform::set_data_copied_hook([](const std::string&) {
            const int number = files_reached++;
            while (number >= files_let_go) Sleep(1);
        });
        for (int file = 0; file < 40; ++file) testing_support::write_file(src + "\\f" + std::to_string(file), "data");
        window.attach(events);
        form.handle(&TForm1::FormCreate);
    }
    ~HeldRun() override {
        files_let_go = 1 << 30;
        pump_until([this] { return !form.running(); }, 5000);
        platform::set_data_copied_hook(nullptr);
    }

    void start_and_back_up() {
        window.start();
        ASSERT_TRUE(pump_until([] { return !ExeDir.empty(); }, 5000));
        window.edit(1).set_text(src);
        window.edit(2).set_text(dst);
        window.edit(3).set_text("01");
        window.edit(4).set_text(" 0");
        SendMessageW(window.control("Button9"), BM_CLICK, 0, 0);
        ASSERT_TRUE(form.running());
    }
    bool window_gone() const { return window.handle() == nullptr; }

    testing_support::TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "bk";
    const testing_support::FakeClock clock{{2004, 5, 10}};
    Win32Window window{GetModuleHandleW(nullptr), platform::kShowNormal};
    TForm1 form{window, clock, testing_support::kYearFirst, dir / "tarvo.exe"};
    TitleAtClose events{form, window};
    const ScopedLanguage english{"en"};  // the texts checked below
};

TEST_F(HeldRun, WindowAnswersShowsProgressAndKeepsItsControlsOff) {
    start_and_back_up();
    EXPECT_EQ(text_of(window.control("Edit1")), src);
    EXPECT_EQ(text_of(window.control("Edit2")), dst);
    const struct {
        const char* name;
        bool enabled;
    } controls[] = {
        {"Edit1", false},   {"Edit2", false},   {"Edit3", false},   {"Edit4", false},     {"Button2", false},
        {"Button3", false}, {"Button4", false}, {"Button5", false}, {"Button6", false},   {"Button7", false},
        {"Button8", false}, {"Button9", false}, {"Label3", true},   {"CheckBox1", false},
    };
    for (const auto& c : controls) EXPECT_EQ(IsWindowEnabled(window.control(c.name)) != FALSE, c.enabled) << c.name;
    // Asked from another thread, as the system asks a window whether it hangs.
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        DWORD_PTR result = 0;
        answered = SendMessageTimeoutW(window.handle(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
    });
    EXPECT_TRUE(pump_until([&] { return answered.load(); }, 2000));
    asker.join();

    files_let_go = 5;
    EXPECT_TRUE(pump_until(
        [this] { return text_of(window.handle()) == "Tarvo: history folder 0000: 5 files, 0.0 MiB copied"; }, 3000))
        << text_of(window.handle());
    files_let_go = 1 << 30;
    EXPECT_TRUE(pump_until([this] { return window_gone(); }, 5000));
    EXPECT_EQ(events.title, TForm1::kTitle);
    EXPECT_EQ(form.exit_code(), 0);
    EXPECT_TRUE(std::filesystem::exists(dst + "\\0000\\f39"));
}

// Closed while a run goes on: the window stays until the run has stopped,
// then ends with 1; the new folder is not placed and nothing is logged.
TEST_F(HeldRun, CloseStopsTheRunThenEndsWithOne) {
    start_and_back_up();
    files_let_go = 3;
    ASSERT_TRUE(pump_until([] { return files_reached > 3; }, 3000));
    PostMessageW(window.handle(), WM_CLOSE, 0, 0);
    pump_until([] { return false; }, 200);
    EXPECT_FALSE(window_gone());
    EXPECT_TRUE(form.running());
    files_let_go = 1 << 30;
    EXPECT_TRUE(pump_until([this] { return window_gone(); }, 5000));
    EXPECT_EQ(form.exit_code(), 1);
    EXPECT_LT(files_reached.load(), 40);
    expect_one_partial_tree(dst);
    EXPECT_FALSE(std::filesystem::exists(dst + "\\0000"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Tarvo.log"));
}

// The session ends during a run: the run is asked to stop, and the end waits
// for it, handling no other message, so that nothing but the partial tree is
// left behind.
TEST_F(HeldRun, EndOfSessionWaitsForTheRunToStop) {
    start_and_back_up();
    files_let_go = 3;
    ASSERT_TRUE(pump_until([] { return files_reached > 3; }, 3000));
    EXPECT_EQ(SendMessageW(window.handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
    std::thread let_go([] {
        Sleep(300);
        files_let_go = 1 << 30;
    });
    SendMessageW(window.handle(), WM_ENDSESSION, TRUE, 0);
    let_go.join();
    EXPECT_LT(files_reached.load(), 40);
    expect_one_partial_tree(dst);
    EXPECT_FALSE(std::filesystem::exists(dst + "\\0000"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Tarvo.log"));
}

// A file whose copy cannot be made: the warning box names it under its
// pass, and the last good backup, eight days old; then the window ends with 3.
TEST_F(HeldRun, FailuresShowAWarningBoxThenEndWithThree) {
    files_let_go = 1 << 30;
    backup::RunRecord record;
    record.add_run(dst, platform::encode({2004, 5, 1}, {21, 30, 0}), 0, {}, {});
    ASSERT_EQ(backup::write_record(dir / "", record), 0);
    std::filesystem::create_directories(dst + "\\0000\\f7\\kept");  // a folder where a file goes
    BoxAnswerer answerer(window.handle());
    start_and_back_up();
    EXPECT_TRUE(pump_until([this] { return window_gone(); }, 10000));
    EXPECT_EQ(answerer.answered.caption, "tarvo");
    EXPECT_TRUE(answerer.answered.warning_icon);
    EXPECT_EQ(answerer.answered.text, "1 file could not be copied:\n\nhistory folder 0000: 1 not copied\ncannot copy " +
                                          src + "\\f7: " + messages::error_text(ERROR_ACCESS_DENIED) +
                                          "\n\nThe last good backup was made 2004-05-01 21:30:00, 8 days ago.");
    EXPECT_EQ(form.exit_code(), 3);
}

// Sets the seam that says no person can see this process's boxes.
class HiddenStation {
public:
    HiddenStation() { SetEnvironmentVariableW(L"TARVO_TEST_HIDDEN_STATION", L"1"); }
    ~HiddenStation() { SetEnvironmentVariableW(L"TARVO_TEST_HIDDEN_STATION", nullptr); }
};

TEST(PersonCanSeeBoxes, OnWinesVisibleStationAndNotWithTheSeam) {
    EXPECT_TRUE(platform::win32::person_can_see_boxes());
    const HiddenStation hidden;
    EXPECT_FALSE(platform::win32::person_can_see_boxes());
}

// Where no person can see a box, an error closes the window at once instead
// of waiting for an answer, and says so for the exit code.
TEST_F(Win32WindowTest, UnseenErrorClosesTheWindowWithoutABox) {
    const HiddenStation hidden;
    Win32Window& w = make();
    w.start();
    pump();
    bool box_shown = false;
    std::thread watcher([&] {
        for (int tries = 0; tries < 50 && !box_shown; ++tries, Sleep(10))
            if (HWND box = FindWindowW(L"#32770", nullptr); box && GetWindow(box, GW_OWNER) == w.handle()) {
                box_shown = true;
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
    });
    w.show_error("Tarvo", "something failed.");
    watcher.join();
    EXPECT_FALSE(box_shown);
    EXPECT_TRUE(w.error_unseen());
    w.show_warning("Tarvo", "1 file could not be copied");
    w.run();  // returns once the window is gone
    EXPECT_EQ(w.handle(), nullptr);
}

}  // namespace
