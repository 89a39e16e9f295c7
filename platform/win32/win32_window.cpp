/*
 * Builds the program's main window from the shared layout table, scaled to its font's height, and
 * passes clicks, ticks, the first activation and close requests to the attached WindowEvents. A
 * run's work goes to one worker thread at a time; the thread posts kRunDone as it ends, and the
 * window procedure joins it before calling done on the window's thread. Boxes and waits ask
 * person_can_see_boxes first: where no person sees the screen they record to Tarvo.err, set
 * error_unseen_ or wait_unseen_ and close the window instead. events_ stays null until attach, and
 * each use of it checks for null.
 */
#include "platform/win32/win32_window.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/stored_text.h"
#include "platform/window_layout.h"
#include "platform/win32/folder_dialog.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

constexpr wchar_t kClassName[] = L"TForm1";
constexpr int kFirstControlId = 100;  // clear of IDOK and IDCANCEL, which the dialog keys send
constexpr COLORREF kLabelGrey = RGB(0x80, 0x80, 0x80);
constexpr UINT kRunDone = WM_APP + 1;  // posted by the run's thread as it ends
constexpr UINT kStartUnseen = WM_APP + 2;  // the first activation of a window no person sees
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMilliseconds = 500;
// How long the end of the session waits for a stopping run to clean up.
constexpr DWORD kEndSessionWait = 5000;

// GetWindowTextLengthW may report more than there is, so the string is cut to the count
// GetWindowTextW copied; the +1 leaves room for its terminator.
std::wstring window_text(HWND control) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The language's face in its character set; without one, the system's dialog
// face ("MS Shell Dlg", which the system maps to its own) or, for the fixed
// one, whichever fixed-pitch face the system prefers.
HFONT create_font(const window_layout::Font& font, bool fixed) {
    // The character set follows the current messages, so the face picked is one of their language.
    const auto charset = static_cast<DWORD>(messages::current().windows_charset);
    if (*font.face)
        return CreateFontW(-font.pixel_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                           to_wide(font.face).c_str());
    // The negative height asks for that character height rather than a cell height.
    return CreateFontW(-font.pixel_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, fixed ? FIXED_PITCH | FF_MODERN : DEFAULT_PITCH | FF_SWISS,
                       fixed ? L"" : L"MS Shell Dlg");
}

// The height of a line of text in `font` on the screen.
int text_height(HFONT font) {
    HDC screen = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    // This height over the design height becomes the scale of the whole layout.
    return metrics.tmHeight;
}

// Lets the logic read and set an EDIT control's text in UTF-8.
class Edit final : public EditBox {
public:
    explicit Edit(HWND control) : control_(control) {}
    std::string text() const override { return to_utf8(window_text(control_)); }
    void set_text(const std::string& text) override { SetWindowTextW(control_, to_wide(text).c_str()); }

private:
    HWND control_;
};

// Any state but BST_CHECKED, such as indeterminate, reads as unchecked.
class Check final : public CheckBox {
public:
    explicit Check(HWND control) : control_(control) {}
    bool checked() const override { return SendMessageW(control_, BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void set_checked(bool checked) override {
        SendMessageW(control_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }

private:
    HWND control_;
};

}  // namespace

// Owns the fonts and brush and the control handles; its destructor deletes the GDI objects, which
// runs after ~Win32Window's body has destroyed the window that used them.
struct Win32Window::Controls {
    HFONT window_font = nullptr;
    HFONT fixed_font = nullptr;
    // Handed back for each label in WM_CTLCOLORSTATIC.
    HBRUSH label_brush = CreateSolidBrush(kLabelGrey);
    // The measured text height over the design height; stays 1.0 until the constructor measures.
    double scale = 1.0;
    std::vector<HWND> handles;  // one per control of the layout, in its order
    std::vector<Edit> edits;    // Edit1 ... Edit4
    std::vector<HWND> labels;
    // Set only when the table holds a CheckBox.
    std::optional<Check> check;

    ~Controls() {
        DeleteObject(window_font);
        DeleteObject(fixed_font);
        DeleteObject(label_brush);
    }
    // Rounds to nearest: with scale 1.25, 13 design pixels become 16.
    int scaled(int pixels) const { return static_cast<int>(std::lround(pixels * scale)); }
};

// Registers the class, makes the fonts, measures the scale, then creates the window and its
// controls; nothing is shown until start.
Win32Window::Win32Window(HINSTANCE instance, int show_value)
    : show_value_(show_value), controls_(std::make_unique<Controls>()) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Window::procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    window_class.lpszClassName = kClassName;
    RegisterClassExW(&window_class);  // fails harmlessly when a second window registers again

    Controls& c = *controls_;
    c.window_font = create_font(window_layout::window_font(), false);
    c.fixed_font = create_font(window_layout::fixed_font(), true);
    // If the font measures 20 pixels and kDesignTextHeight is 16, the scale is 1.25 and every
    // bound grows by a quarter.
    c.scale = text_height(c.window_font) / static_cast<double>(window_layout::kDesignTextHeight);

    const window_layout::Rect& r = window_layout::kWindowBounds;
    // this goes as the creation parameter so that procedure binds the object, and sets window_,
    // during WM_NCCREATE, before CreateWindowExW returns.
    window_ = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                                      WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                              c.scaled(r.left), c.scaled(r.top), c.scaled(r.width), c.scaled(r.height), nullptr,
                              nullptr, instance, this);
    create_controls();
}

// False whenever TARVO_TEST_HIDDEN_STATION is set at all; otherwise whether the process's window
// station has WSF_VISIBLE, which a station without a display a person sees lacks.
bool person_can_see_boxes() {
    if (GetEnvironmentVariableW(L"TARVO_TEST_HIDDEN_STATION", nullptr, 0) > 0) return false;
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    // Unknown: taken as seen, as before this was asked.
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The run is waited for first, since its thread calls work_ on this object; clearing GWLP_USERDATA
// keeps DestroyWindow's messages from reaching the object being destroyed.
Win32Window::~Win32Window() {
    wait_for_work(INFINITE);
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

// Each control's ID counts up from kFirstControlId in table order, so WM_COMMAND maps an ID
// straight back to its table index.
void Win32Window::create_controls() {
    Controls& c = *controls_;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window_, GWLP_HINSTANCE));
    int id = kFirstControlId;
    // Created in the table's order, which is the tab order of those that take the focus.
    for (const window_layout::Control& control : window_layout::kControls) {
        // BUTTON serves push buttons and checkboxes alike; only the style tells them apart.
        const wchar_t* window_class = L"BUTTON";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD ex_style = 0;
        switch (control.kind) {
        case window_layout::Kind::Label:
            window_class = L"STATIC";
            // SS_CENTERIMAGE centres a label's single line vertically in its box.
            style |= SS_RIGHT | SS_CENTERIMAGE;
            break;
        case window_layout::Kind::Edit:
            window_class = L"EDIT";
            style |= WS_TABSTOP | ES_AUTOHSCROLL;
            ex_style = WS_EX_CLIENTEDGE;
            break;
        case window_layout::Kind::Button: style |= WS_TABSTOP | BS_PUSHBUTTON; break;
        case window_layout::Kind::CheckBox: style |= WS_TABSTOP | BS_AUTOCHECKBOX; break;
        }
        const window_layout::Rect& r = control.bounds;
        HWND handle = CreateWindowExW(ex_style, window_class, to_wide(control.text).c_str(), style,
                                      c.scaled(r.left), c.scaled(r.top), c.scaled(r.width), c.scaled(r.height),
                                      window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), instance,
                                      nullptr);
        HFONT font = control.face == window_layout::Face::Fixed ? c.fixed_font : c.window_font;
        SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        c.handles.push_back(handle);
        switch (control.kind) {
        case window_layout::Kind::Label: c.labels.push_back(handle); break;
        case window_layout::Kind::Edit:
            // EM_LIMITTEXT caps what can be typed at two characters.
            if (control.two_characters) SendMessageW(handle, EM_LIMITTEXT, 2, 0);
            c.edits.emplace_back(handle);
            break;
        case window_layout::Kind::CheckBox:
            c.check.emplace(handle);
            c.check->set_checked(true);
            break;
        case window_layout::Kind::Button: break;
        }
    }
}

// handles and kControls share indexes, so a name found at entry i gives handles[i]; an unknown
// name gives nullptr.
HWND Win32Window::control(const char* name) const {
    for (std::size_t i = 0; i < std::size(window_layout::kControls); ++i)
        if (std::strcmp(window_layout::kControls[i].name, name) == 0) return controls_->handles[i];
    return nullptr;
}

void Win32Window::attach(WindowEvents& events) { events_ = &events; }

// Only the minimised start without activation skips SetForegroundWindow; where no one sees the
// screen it posts kStartUnseen so that first_activation still runs.
void Win32Window::start() {
    switch (show_value_) {
    case kShowMaximized: ShowWindow(window_, SW_SHOWMAXIMIZED); break;
    case kShowMinimizedNoActivate:
        ShowWindow(window_, SW_SHOWMINNOACTIVE);
        // Nobody could restore it: it starts as if restored.
        if (!person_can_see_boxes()) PostMessageW(window_, kStartUnseen, 0, 0);
        return;
    default: ShowWindow(window_, SW_SHOWNORMAL); break;
    }
    SetForegroundWindow(window_);
}

// IsDialogMessageW gives Tab, Enter and Esc their dialog meaning; GetMessageW returns 0 after
// WM_DESTROY's PostQuitMessage and -1 on error, and both end the loop.
void Win32Window::run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (window_ && IsDialogMessageW(window_, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Numbered from 1: edit(1) is the table's first Edit; at throws for a number past the edits made.
EditBox& Win32Window::edit(int number) { return controls_->edits.at(static_cast<std::size_t>(number - 1)); }
CheckBox& Win32Window::check_box() { return *controls_->check; }
void Win32Window::set_title(const std::string& title) { SetWindowTextW(window_, to_wide(title).c_str()); }

// Posted: the caller runs on to its end; the loop closes the window after.
void Win32Window::request_close() { PostMessageW(window_, WM_CLOSE, 0, 0); }

void Win32Window::minimize_application() { ShowWindow(window_, SW_MINIMIZE); }

// MessageBoxW runs its own message loop, so ticks and kRunDone are still handled while the box is
// open.
void Win32Window::show_error(const std::string& caption, const std::string& text) {
    if (!person_can_see_boxes()) {
        // No one could answer the box: end instead of waiting for ever.
        error_unseen_ = true;
        request_close();
        return;
    }
    MessageBoxW(window_, to_wide(text).c_str(), to_wide(caption).c_str(), MB_ICONSTOP | MB_OK);
}

// The high bit of GetKeyState is set while the key is down, as of the message being handled.
bool Win32Window::shift_down() const { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

std::optional<std::string> Win32Window::select_directory(const std::string& start) {
    return select_folder(window_, start);
}

// Acts only where no person could see: the line goes to Tarvo.err and the window closes with
// wait_unseen_ set; where a person can see, nothing is done.
void Win32Window::wait_for_person(const std::string& log_folder, const std::string& line) {
    if (person_can_see_boxes()) return;
    record_failures(log_folder, {line});
    wait_unseen_ = true;
    request_close();
}

// Where a box can be seen nothing is recorded.
void Win32Window::keep_unseen_error(const std::string& log_folder, const std::string& line) {
    if (!person_can_see_boxes()) record_failures(log_folder, {line});
}

// Where no one sees, the warning is dropped; unlike show_error it does not close the window.
void Win32Window::show_warning(const std::string& caption, const std::string& text) {
    if (!person_can_see_boxes()) return;
    MessageBoxW(window_, to_wide(text).c_str(), to_wide(caption).c_str(), MB_ICONWARNING | MB_OK);
}

// Any earlier worker is joined first, so only one thread uses work_ and done_ at a time; work runs
// on the new thread, and done later on the window's thread when kRunDone arrives.
void Win32Window::run_in_background(std::function<void()> work, std::function<void()> done) {
    wait_for_work(INFINITE);
    work_ = std::move(work);
    done_ = std::move(done);
    // The thread posts to this copy, not to window_, which WM_NCDESTROY clears.
    worker_window_ = window_;
    worker_ = CreateThread(nullptr, 0, &Win32Window::run_work, this, 0, nullptr);
    if (!worker_) {  // no thread to be had: the run holds the window until it ends
        // std::exchange leaves work_ and done_ empty, as the kRunDone path does.
        std::exchange(work_, nullptr)();
        std::exchange(done_, nullptr)();
    }
}

// Runs on the worker thread; the destructor's wait keeps the object alive until it returns.
DWORD WINAPI Win32Window::run_work(void* param) {
    auto* self = static_cast<Win32Window*>(param);
    self->work_();
    PostMessageW(self->worker_window_, kRunDone, 0, 0);
    return 0;
}

// True when no worker is left: none ran, or it ended in time and its handle was closed; on a
// timeout the handle is kept so a later wait can still join it.
bool Win32Window::wait_for_work(DWORD milliseconds) {
    if (!worker_) return true;
    if (WaitForSingleObject(worker_, milliseconds) != WAIT_OBJECT_0) return false;
    CloseHandle(worker_);
    worker_ = nullptr;
    return true;
}

void Win32Window::set_controls_enabled(bool enabled) {
    Controls& c = *controls_;
    if (!enabled) {
        // A disabled control would keep the focus and take no keys.
        const HWND focus = GetFocus();
        // The focus is remembered only when it is on one of the layout's controls, and given back
        // to it when the controls are enabled again.
        focus_before_run_ = nullptr;
        for (HWND handle : c.handles)
            if (handle == focus) focus_before_run_ = focus;
        if (focus_before_run_) SetFocus(window_);
    }
    // Labels are left as they are; only the controls that take input change.
    for (std::size_t i = 0; i < c.handles.size(); ++i)
        if (window_layout::kControls[i].kind != window_layout::Kind::Label) EnableWindow(c.handles[i], enabled);
    if (enabled && focus_before_run_) SetFocus(std::exchange(focus_before_run_, nullptr));
}

void Win32Window::set_ticking(bool on) {
    // SetTimer with the same ID replaces the running timer, so turning it on twice still gives one
    // tick every 500 ms.
    if (on) SetTimer(window_, kTickTimer, kTickMilliseconds, nullptr);
    else KillTimer(window_, kTickTimer);
}

// An empty list removes the log, so no old failures remain; otherwise the file is rewritten with
// each line CRLF-ended in the ANSI code page with substitutes, and open or write errors are
// ignored.
void Win32Window::record_failures(const std::string& log_folder, const std::vector<std::string>& lines) {
    // The name is appended as it stands, so log_folder must end in its separator.
    const std::string path = log_folder + "Tarvo.err";
    if (lines.empty()) {
        platform::remove_file(path);
        return;
    }
    std::string bytes;
    for (const std::string& line : lines) bytes += stored_bytes(line, Unstorable::Substitute) + "\r\n";
    File file;
    if (file.open(path, File::Mode::Rewrite) == 0) file.write(bytes.data(), bytes.size());
}

// The STARTUPINFO's show value counts only when STARTF_USESHOWWINDOW is set; otherwise
// kShowDefault.
int Win32Window::process_show_value() {
    STARTUPINFOW info{};
    info.cb = sizeof info;
    GetStartupInfoW(&info);
    return (info.dwFlags & STARTF_USESHOWWINDOW) ? static_cast<int>(info.wShowWindow) : static_cast<int>(kShowDefault);
}

// Until WM_NCCREATE binds the object, and after the destructor clears GWLP_USERDATA, messages go
// to DefWindowProcW.
LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    // Nothing the logic raises leaves the window procedure: the logic shows
    // its own errors, and the system cannot carry an exception through here.
    try {
        return self->handle_message(window, message, wparam, lparam);
    } catch (...) {
        return 0;
    }
}

LRESULT Win32Window::handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Controls& c = *controls_;
    switch (message) {
    case WM_ACTIVATE:
        // Returning 0 on the first activation keeps DefWindowProcW from moving the focus away from
        // the Edit1 just given it; a minimised window is left to WM_SIZE.
        if (LOWORD(wparam) != WA_INACTIVE && !IsIconic(window_) && first_activation()) return 0;
        break;
    case WM_SIZE:
        // Restored from its start minimised: the activation came while it was still an icon.
        if (wparam != SIZE_MINIMIZED && GetActiveWindow() == window_) first_activation();
        break;
    case WM_COMMAND:
        // lparam is the sending control; zero means a menu or accelerator, which goes on to
        // DefWindowProcW.
        if (HIWORD(wparam) == BN_CLICKED && lparam != 0) {
            // ID 100 is table entry 0; a checkbox also sends BN_CLICKED, but only buttons reach
            // on_click.
            const int index = LOWORD(wparam) - kFirstControlId;
            if (index >= 0 && index < static_cast<int>(std::size(window_layout::kControls))) {
                const window_layout::Control& control = window_layout::kControls[index];
                if (control.kind == window_layout::Kind::Button && events_) events_->on_click(control.number);
            }
            return 0;
        }
        break;
    // Labels get the grey background and brush; any other control drawn as static, such as the
    // checkbox, gets the button face colour.
    case WM_CTLCOLORSTATIC: {
        const HWND from = reinterpret_cast<HWND>(lparam);
        const HDC dc = reinterpret_cast<HDC>(wparam);
        for (HWND label : c.labels) {
            if (label != from) continue;
            SetBkColor(dc, kLabelGrey);
            return reinterpret_cast<LRESULT>(c.label_brush);
        }
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(c.window_font);
    case WM_TIMER:
        // Other timer IDs go on to DefWindowProcW.
        if (wparam == kTickTimer) {
            if (events_) events_->on_tick();
            return 0;
        }
        break;
    case kStartUnseen:
        first_activation();
        return 0;
    case kRunDone:
        // Joined first, so that all the run did is seen here.
        wait_for_work(INFINITE);
        work_ = nullptr;
        // done_ is emptied before done is called, so done may start another run.
        if (auto done = std::exchange(done_, nullptr)) done();
        return 0;
    case WM_CLOSE:
        if (events_ && !events_->on_close_request()) return 0;  // a run stops first, then closes it
        break;
    case WM_QUERYENDSESSION:
        // The session may end: the run is asked to stop.
        if (worker_ && events_) events_->on_close_request();
        return TRUE;
    case WM_ENDSESSION:
        // The process ends after this returns: the run gets a little time to
        // finish its stop (earlier copies kept, temporaries removed).
        if (wparam) wait_for_work(kEndSessionWait);
        return 0;
    case WM_DESTROY:
        // Ends run's loop; main then reads error_unseen_, wait_unseen_ and the exit code.
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        // Cleared so that nothing after uses the dead handle; the destructor then skips
        // DestroyWindow.
        window_ = nullptr;
        break;
    default: break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Acts once, from whichever of WM_ACTIVATE, WM_SIZE or kStartUnseen comes first; later calls
// return false and do nothing. It puts the focus in Edit1 before telling the events.
bool Win32Window::first_activation() {
    if (activated_) return false;
    activated_ = true;
    SetFocus(control("Edit1"));
    if (events_) events_->on_first_activation();
    return true;
}

}  // namespace platform::win32
