/*
 * Drives the backup form's Qt window under the offscreen platform and checks its layout, tab
 * order, input limits, message boxes, language, byte-exact folder names, its closing before,
 * during and after a run, and the folder dialog. QtWindowTest builds a fresh form attached to the
 * window for each test. It runs a 10 ms timer that records and dismisses any modal message box, so
 * tests read box_caption, box_text, box_icon and box_buttons after a click. HeldRun adds a copy
 * hook that holds each copied file until files_let_go passes its number, so a test paces a run
 * from the GUI thread. main picks the offscreen platform before the QApplication exists.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/unit1.h"
#include "messages/messages.h"
#include "platform/language.h"
#include "backup/test_hook.h"
#include "platform/folder.h"
#include "platform/lock.h"
#include "platform/qt/folder_dialog.h"
#include "platform/qt/path_text.h"
#include "platform/qt/qt_window.h"
#include "support/fake_clock.h"
#include "support/scoped_language.h"
#include "support/shell.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::qt::QtWindow;
using testing_support::read_file;
using testing_support::TempDir;

// The real window under the offscreen platform. Its error box is answered
// like a person would: read, then closed with its OK button.
class QtWindowTest : public testing::Test {
protected:
    // Resets the globals BackupSettings and ExeDir first, so one test's settings and activation
    // marker cannot leak into the next; a leftover ExeDir would make start_and_wait_for_activation
    // return at once. The window is attached to the form before FormCreate is handled. The
    // box-closing timer starts last and polls every 10 ms, so a box a handler opens is answered
    // while the handler waits in it.
    QtWindowTest() {
        BackupSettings = {};
        ExeDir.clear();
        window.attach(form);
        form.handle(&TForm1::FormCreate);
        box_closer_.setInterval(10);
        QObject::connect(&box_closer_, &QTimer::timeout, [this] { answer_error_box(); });
        box_closer_.start();
    }

    // Blocks in the event loop for up to five seconds until ExeDir is non-empty, which these tests
    // take as the sign that the first activation has run. The ASSERT only returns from this
    // helper, so a caller goes on after a timeout, with the failure recorded.
    void start_and_wait_for_activation() {
        window.start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !ExeDir.empty(); }, 5000));
    }

    // The window's top-level widget.
    static QWidget* main_widget() {
        // Searches every top-level widget by the object name Form1 and returns null when none
        // carries it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "Form1") return w;
        return nullptr;
    }

    template <typename W>
    W* control(const char* name) {
        // findChild searches recursively and returns null when no descendant has both the name and
        // the type W.
        return main_widget()->findChild<W*>(QString::fromLatin1(name));
    }

    TempDir dir;
    // The form is given this fixed clock, so every date it works out comes from one known day.
    testing_support::FakeClock clock{{2004, 5, 10}};
    QtWindow window{platform::kShowNormal};
    // Members are built in declaration order, so dir, clock and window already exist when the form
    // is built from them.
    TForm1 form{window, clock, testing_support::kYearFirst, dir / "tarvo"};
    // Set by answer_error_box from the last box seen. They keep their values after the box closes,
    // and stay empty, NoIcon and 0 when no box appeared.
    std::string box_caption, box_text;
    QMessageBox::Icon box_icon = QMessageBox::NoIcon;
    qsizetype box_buttons = 0;

private:
    // Acts only on a visible QMessageBox that is the active modal widget, so other dialogs and
    // ticks with nothing open are ignored. It copies the title, text, icon and button count before
    // pressing OK, or closes the box when it has no OK button, so that a blocking exec can return.
    void answer_error_box() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        box_caption = box->windowTitle().toStdString();
        box_text = box->text().toStdString();
        box_icon = box->icon();
        box_buttons = box->buttons().size();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->close();
    }

    // Owned by the fixture, so the timer is destroyed with it and cannot fire into a later test.
    QTimer box_closer_;
};

TEST_F(QtWindowTest, LayoutTitleCaptionsAndPlaces) {
    EXPECT_EQ(main_widget()->windowTitle().toStdString(),
              "Quillan BackUp(Tarvo)  Ver1.0  Since:2004/05/03  By:Orvendel");
    // The scale is the font's line height over 12 pixels. For a 15-pixel font it is 1.25, so
    // Edit1's {64, 8, 345, 24} is expected at {80, 10, 431, 30} once each value is rounded.
    const double scale = QFontMetrics(main_widget()->font()).height() / 12.0;
    EXPECT_GE(scale, 1.0);
    const struct {
        const char* name;
        QRect rect;
        const char* caption;
    } rows[] = {
        {"Label3", {8, 72, 73, 25}, "History:"}, {"Label4", {176, 72, 41, 25}, "Day:"},
        {"Edit1", {64, 8, 345, 24}, ""},         {"Edit2", {64, 40, 345, 24}, ""},
        {"Edit3", {88, 72, 25, 24}, "07"},       {"Button2", {120, 72, 17, 25}, "<"},
        {"Button3", {144, 72, 17, 25}, ">"},     {"Edit4", {224, 72, 25, 24}, "32"},
        {"Button4", {256, 72, 17, 25}, "<"},     {"Button5", {280, 72, 17, 25}, ">"},
        {"Button6", {416, 56, 65, 41}, "Save"},  {"CheckBox1", {304, 72, 105, 25}, "BackUp Log"},
        {"Button7", {8, 8, 49, 25}, "From:"},    {"Button8", {8, 40, 49, 25}, "To:"},
        {"Button9", {416, 8, 65, 41}, "BackUp"},
    };
    for (const auto& row : rows) {
        QWidget* w = control<QWidget>(row.name);
        ASSERT_NE(w, nullptr) << row.name;
        // std::lround rounds halves away from zero, so at scale 1.5 a width of 17 gives 25.5 and
        // is expected as 26. The window has to round the same way for the rectangles to match.
        const QRect want(std::lround(row.rect.x() * scale), std::lround(row.rect.y() * scale),
                         std::lround(row.rect.width() * scale), std::lround(row.rect.height() * scale));
        EXPECT_EQ(w->geometry(), want) << row.name;
        // These three classes are distinct, so at most one cast succeeds. A widget that matches
        // none of them keeps an empty caption.
        QString caption;
        if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) caption = e->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
        EXPECT_EQ(caption.toStdString(), row.caption) << row.name;
    }
    EXPECT_TRUE(control<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_EQ(control<QLabel>("Label3")->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_FALSE(main_widget()->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

// Edit1 must hold focus once activation is done, and each control's next widget in the focus chain
// must be the following name. The loop stops one short, so order[i + 1] stays in range.
TEST_F(QtWindowTest, TabOrderAndFirstFocus) {
    start_and_wait_for_activation();
    EXPECT_EQ(QApplication::focusWidget(), control<QWidget>("Edit1"));
    const char* order[] = {"Edit1",   "Edit2",   "Edit3",     "Button2", "Button3", "Edit4",  "Button4",
                           "Button5", "Button6", "CheckBox1", "Button7", "Button8", "Button9"};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(control<QWidget>(order[i])->nextInFocusChain(), control<QWidget>(order[i + 1])) << order[i];
}

// Typing into Edit3 stops at two characters, so 456 leaves 45. Setting the text through the form's
// Edit3 is not held to that limit and keeps all three.
TEST_F(QtWindowTest, TwoCharactersTypedLongerTextSetWhole) {
    auto* edit3 = control<QLineEdit>("Edit3");
    edit3->clear();
    QTest::keyClicks(edit3, "456");
    EXPECT_EQ(edit3->text(), "45");
    form.Edit3.set_text("123");
    EXPECT_EQ(edit3->text(), "123");
}

// Counts the first activations the window reports and passes them on.
class CountingEvents final : public platform::WindowEvents {
public:
    // Passes every event on to next_, so the form still sees its first activation and its clicks
    // while they are counted.
    explicit CountingEvents(platform::WindowEvents& next) : next_(next) {}
    void on_first_activation() override {
        ++first_activations;
        next_.on_first_activation();
    }
    void on_click(int button) override { next_.on_click(button); }
    int first_activations = 0;

private:
    // Held by reference, so the wrapped events object must outlive this one.
    platform::WindowEvents& next_;
};

// Counts the activation events that reach a widget.
class ActivationEvents final : public QObject {
public:
    // Returns false so the event still reaches the widget; only WindowActivate is counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) ++count;
        return false;
    }
    int count = 0;
};

// The window is activated, left for another window, and activated again. Waiting for the second
// WindowActivate proves the return was delivered, and the wrapper must still report exactly one
// first activation.
TEST_F(QtWindowTest, FirstActivationRunsOnce) {
    CountingEvents events(form);
    window.attach(events);
    ActivationEvents activations;
    // Installed before start, so the very first activation is counted too.
    main_widget()->installEventFilter(&activations);
    start_and_wait_for_activation();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 2000));
    main_widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count == 2; }, 2000));
    EXPECT_EQ(events.first_activations, 1);
}

// The box, the folder dialog and the window's faces in the language the
// locale names: Japanese as they always were under Japanese, English under
// every other. The window's own captions stay.
struct LanguageRow {
    const char* name;
    const char* locale;
    const char* box_text;
    std::vector<std::string> dialog_texts;  // caption, labels, buttons
    // Whether the window's font families are expected to include the one font the test checks by
    // name.
    bool japanese_faces;
};

// Its order matches what the test collects: window title, then each QLabel in the order
// findChildren returns them, then the button box's buttons.
const std::vector<std::string> kJapaneseDialog = {"ﾃﾞｨﾚｸﾄﾘの選択", "ﾃﾞｨﾚｸﾄﾘ名(&N):", "ﾃﾞｨﾚｸﾄﾘ(&D):",
                                                  "ﾌｧｲﾙ(&F): (*.*)", "ﾄﾞﾗｲﾌﾞ(&R):", "OK", "ｷｬﾝｾﾙ"};
const std::vector<std::string> kEnglishDialog = {"Select a Folder", "Folder &name:", "Fol&ders:", "&Files: (*.*)",
                                                 "D&rives:", "OK", "Cancel"};

// Each row sets LC_ALL to its locale. The German and C rows expect the same English texts as the
// English row.
const LanguageRow kLanguageRows[] = {
    {"Japanese", "ja_JP.UTF-8", "'x' は整数ではありません.", kJapaneseDialog, true},
    {"English", "en_US.UTF-8", "'x' is not a whole number.", kEnglishDialog, false},
    {"German", "de_DE.UTF-8", "'x' is not a whole number.", kEnglishDialog, false},
    {"C", "C.UTF-8", "'x' is not a whole number.", kEnglishDialog, false},
};

// Chooses the language from LC_ALL as the program does at its start.
class InLanguage {
public:
    // LC_ALL is set in the initialiser list, before the body runs, so user_language reads the new
    // locale.
    explicit InLanguage(const char* locale) : all_("LC_ALL", locale) {
        messages::use_language(platform::user_language());
    }

private:
    // Declared before all_, so it is built first and captures the language in use before the
    // constructor changes it. It is destroyed last, restoring that language after LC_ALL has been
    // put back.
    ScopedLanguage restore_{messages::current().language};
    testing_support::ScopedVariable all_;
};

// Lets gtest print a row by its name in failure messages instead of dumping its bytes.
void PrintTo(const LanguageRow& row, std::ostream* out) { *out << row.name; }

class QtLanguage : public testing::TestWithParam<LanguageRow> {};

// The window has to be built after InLanguage sets the locale. So the fixture is nested as a local
// struct and built inside the test body, not used as this test's fixture.
TEST_P(QtLanguage, BoxDialogAndFacesFollowTheLocale) {
    const LanguageRow& row = GetParam();
    const InLanguage language(row.locale);
    // TestBody is overridden with nothing only to make the abstract fixture constructible. The
    // using declarations open its protected members to this test.
    struct Window : QtWindowTest {
        void TestBody() override {}
        using QtWindowTest::box_text;
        using QtWindowTest::control;
        using QtWindowTest::main_widget;
        using QtWindowTest::start_and_wait_for_activation;
    } w;
    w.start_and_wait_for_activation();
    w.control<QLineEdit>("Edit3")->setText("x");
    w.control<QPushButton>("Button3")->click();
    EXPECT_EQ(w.box_text, row.box_text);
    EXPECT_EQ(w.control<QPushButton>("Button7")->text().toStdString(), "From:");
    EXPECT_EQ(w.main_widget()->font().families().contains(QStringLiteral("IPAPGothic")), row.japanese_faces);

    // Built with an empty start folder and no parent. Only its texts are read, so it is never
    // shown.
    platform::qt::FolderDialog dialog("", nullptr);
    std::vector<std::string> texts{dialog.windowTitle().toStdString()};
    for (QLabel* label : dialog.findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    for (QAbstractButton* b : dialog.findChild<QDialogButtonBox*>()->buttons()) texts.push_back(b->text().toStdString());
    EXPECT_EQ(texts, row.dialog_texts);
}

// Names each instance after its row, so a failure reads as
// Rows/QtLanguage.BoxDialogAndFacesFollowTheLocale/German.
INSTANTIATE_TEST_SUITE_P(Rows, QtLanguage, testing::ValuesIn(kLanguageRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The fields are read right after click returns, so the box must have been shown and answered
// within the click. The window must still be visible after 50 ms more of events.
TEST_F(QtWindowTest, HandlerErrorShownInBoxAndWindowStaysOpen) {
    start_and_wait_for_activation();
    control<QLineEdit>("Edit3")->setText("x");
    control<QPushButton>("Button3")->click();
    EXPECT_EQ(box_caption, "tarvo");
    EXPECT_EQ(box_text, "'x' is not a whole number.");  // under C.UTF-8
    EXPECT_EQ(box_icon, QMessageBox::Critical);
    EXPECT_EQ(box_buttons, 1);  // OK alone
    QTest::qWait(50);
    EXPECT_TRUE(main_widget()->isVisible());
}

// A stick that is not plugged in: the start waits and BackUp says why,
// making nothing and logging nothing. The removable-disk folders are read
// below <tmp>/sys.
TEST_F(QtWindowTest, MissingDiskLeavesTheWindowWaitingAndBackUpSaysWhy) {
    // Builds a fake system tree: an empty media folder for one user and a passwd line for that
    // user. TARVO_MOUNTS_ROOT points the lookups there.
    fs::create_directories(dir / "sys/media/alice");
    testing_support::write_file(dir / "sys/etc/passwd", "alice:x:1000:1000::/home/alice:/bin/sh\n");
    const testing_support::ScopedVariable seam("TARVO_MOUNTS_ROOT", dir / "sys");
    // canonical resolves links in the temporary path, so it matches the path in the expected
    // message. STICK itself is never created.
    const std::string stick = fs::canonical(dir / "sys/media/alice").string() + "/STICK";
    testing_support::write_file(dir / "src/a.txt", "a");
    testing_support::write_file(dir / "Tarvo.txt",
                                dir / "src" + "\r\n" + stick + "/Backup\r\n2004/05/03\r\n1\r\n0\r\n1\r\n");
    const std::string message = "the destination's disk is not mounted: " + stick;

    start_and_wait_for_activation();
    EXPECT_EQ(form.waiting_reason(), message);
    QTest::qWait(50);
    EXPECT_TRUE(main_widget()->isVisible());

    control<QPushButton>("Button9")->click();
    // The box adds a full stop to the waiting reason.
    EXPECT_EQ(box_text, message + ".");
    EXPECT_EQ(box_icon, QMessageBox::Critical);
    EXPECT_TRUE(main_widget()->isVisible());
    EXPECT_FALSE(fs::exists(stick));
    EXPECT_FALSE(fs::exists(dir / "Tarvo.log"));
}

// Folder names are bytes: one that is no UTF-8 (Latin-1 "café") keeps them
// through the edit boxes, is saved as it is, and the run copies into it and
// logs it. Qt's own conversion would put U+FFFD in the byte's place.
TEST_F(QtWindowTest, FolderNamesThatAreNoUtf8KeepTheirBytes) {
    const std::string latin1 = "caf\xe9";
    // Proves the premise: a plain QString round trip changes these bytes, so the equalities below
    // must come from the window's own byte-keeping conversion.
    EXPECT_NE(QString::fromStdString(latin1).toStdString(), latin1);
    const std::string from = dir / ("src-" + latin1), to = dir / ("bk-" + latin1);
    testing_support::write_file(from + "/a.txt", "a");
    testing_support::write_file(dir / "Tarvo.txt", from + "\r\n" + to + "\r\n2004/05/03\r\n1\r\n0\r\n1\r\n");
    form.open_for_settings();
    start_and_wait_for_activation();
    control<QPushButton>("Button9")->click();  // Save, then BackUp
    // Waiting on running() keeps the event loop serving the window until the run finishes.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !form.running(); }, 10000));
    // Compares only the first two lines, from.size() + 2 + to.size() bytes with one CRLF between
    // them, because the later fields may be rewritten on saving.
    EXPECT_EQ(read_file(dir / "Tarvo.txt").substr(0, from.size() + 2 + to.size()), from + "\r\n" + to);
    EXPECT_EQ(read_file(to + "/0000/a.txt"), "a");
    // The whole log is printed on failure, so the line's actual shape can be seen.
    EXPECT_NE(read_file(dir / "Tarvo.log").find("  " + from + "  " + to + "/0000\r\n"), std::string::npos)
        << read_file(dir / "Tarvo.log");
}

// Every byte string comes back whole from the toolkit's text; valid UTF-8
// shows as the text it is.
TEST(PathText, KeepsEveryByteAndShowsValidTextAsItIs) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } rows[] = {
        {"ascii", "/home/u/Backup", true},
        {"two, three and four bytes", "/caf\xc3\xa9/\xe6\x97\xa5/\xf0\x9f\x93\x81", true},
        {"latin-1", "/caf\xe9", false},
        {"lone continuation", "/a\x80" "b", false},
        {"cut short at the end", "/\xe6\x97", false},
        {"overlong slash", "/\xc0\xaf", false},
        {"overlong slash in three bytes", "/\xe0\x80\xaf", false},
        {"encoded surrogate", "/\xed\xa0\x80", false},
        {"beyond U+10FFFF", "/\xf4\x90\x80\x80", false},
        {"an escape's code point written as UTF-8", "/\xed\xb2\x80", false},
    };
    // Every byte string, valid or not, must come back unchanged through path_bytes. Only valid
    // UTF-8 must also equal Qt's plain decoding of it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString text = platform::qt::path_text(row.bytes);
        EXPECT_EQ(platform::qt::path_bytes(text), row.bytes);
        if (row.valid) {
            EXPECT_EQ(text, QString::fromUtf8(row.bytes));
        }
    }
    // Holds every byte from 1 to 255 in one string. A zero byte is left out because a path cannot
    // contain one.
    std::string every;
    for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
    EXPECT_EQ(platform::qt::path_bytes(platform::qt::path_text(every)), every);
}

// A close requested from code must take effect only once control is back in the event loop, and
// within two seconds.
TEST_F(QtWindowTest, CloseRequestEndsAfterTheCaller) {
    start_and_wait_for_activation();
    window.request_close();
    EXPECT_TRUE(main_widget()->isVisible());  // still open until the loop takes the request
    EXPECT_TRUE(QTest::qWaitFor([this] { return !main_widget()->isVisible(); }, 2000));
}

// Copies held until the test lets them go, so that a run lasts as long as a
// test needs, whatever the machine's speed.
std::atomic<int> files_let_go{0};
std::atomic<int> files_reached{0};

class HeldRun : public QtWindowTest {
protected:
    // The hook gives each copied file a ticket: file n, counting from 0, waits until files_let_go
    // exceeds n, so setting it to 5 lets files 0 to 4 finish. The counters are reset first because
    // they are globals shared by every HeldRun test. The waiting happens in the copying thread,
    // which is why the window keeps answering.
    HeldRun() {
        files_let_go = 0;
        files_reached = 0;
        platform::set_data_copied_hook([](const std::string&) {
            const int number = files_reached++;
            while (number >= files_let_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        // Forty files of four bytes each make a full pass of 40 files and 160 bytes, the figures
        // the record in the share test uses.
        for (int file = 0; file < 40; ++file) testing_support::write_file(src + "/f" + std::to_string(file), "data");
    }
    // Releases every held copy first, or a run waiting in the hook would never end. Then it waits
    // for the run and removes the hook. This runs before the base fixture's members, the form
    // among them, are destroyed.
    ~HeldRun() override {
        files_let_go = 1 << 30;
        if (form.running()) (void)QTest::qWaitFor([this] { return !form.running(); }, 5000);
        platform::set_data_copied_hook(nullptr);
    }

    // Saves the folders and History 1 (the folder 0000) and presses BackUp.
    void back_up() {
        control<QLineEdit>("Edit1")->setText(QString::fromStdString(src));
        control<QLineEdit>("Edit2")->setText(QString::fromStdString(dst));
        control<QLineEdit>("Edit3")->setText("01");
        control<QLineEdit>("Edit4")->setText(" 0");
        control<QPushButton>("Button9")->click();
    }

    std::string title() { return main_widget()->windowTitle().toStdString(); }

    // dir is a member of the base class, built before these, so both paths can be derived from it
    // here.
    std::string src = dir / "src";
    std::string dst = dir / "bk";
};

// The run must be going when the click returns. A call queued to the main widget must run within a
// second, showing the copy does not block the event loop.
TEST_F(HeldRun, WindowAnswersAndShowsProgressWhileTheRunGoesOn) {
    start_and_wait_for_activation();
    back_up();
    ASSERT_TRUE(form.running());
    // Painted with its texts, its controls off, and answering.
    EXPECT_EQ(control<QLineEdit>("Edit1")->text().toStdString(), src);
    for (const char* name : {"Edit1", "Edit2", "Button9", "Button6", "Button7", "CheckBox1"})
        EXPECT_FALSE(main_widget()->findChild<QWidget*>(name)->isEnabled()) << name;
    bool answered = false;
    QMetaObject::invokeMethod(main_widget(), [&] { answered = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 1000));
    // The progress in the title, as files are let go.
    files_let_go = 5;
    // Five released files of four bytes each show as 0.0 MiB.
    EXPECT_TRUE(QTest::qWaitFor([this] { return title() == "Tarvo: history folder 0000: 5 files, 0.0 MiB copied"; },
                                3000))
        << title();
    // Releases the rest. The window then closes by itself, puts its title back to kTitle and ends
    // with 0.
    files_let_go = 1 << 30;
    EXPECT_TRUE(QTest::qWaitFor([this] { return !main_widget()->isVisible(); }, 5000));
    EXPECT_EQ(title(), TForm1::kTitle);
    EXPECT_EQ(form.exit_code(), 0);
    EXPECT_TRUE(fs::exists(dst + "/0000/f39"));
}

// Closing the window while a run goes on stops it: the new folder that is not
// whole never appears (it stays as the one partial tree the lock file names,
// for the next run to finish), nothing is logged, and the program ends with 1.
TEST_F(HeldRun, CloseStopsTheRunAndEndsWithOne) {
    start_and_wait_for_activation();
    back_up();
    // With three files let go, waiting until more than three have reached the hook means the
    // fourth copy is being held, so the run is surely in progress when the window is closed.
    files_let_go = 3;
    ASSERT_TRUE(QTest::qWaitFor([] { return files_reached > 3; }, 3000));
    main_widget()->close();
    EXPECT_TRUE(main_widget()->isVisible());  // until the run has stopped
    files_let_go = 1 << 30;
    EXPECT_TRUE(QTest::qWaitFor([this] { return !main_widget()->isVisible(); }, 2000));
    EXPECT_EQ(form.exit_code(), 1);
    // Fewer than 40 files reaching the hook shows the run stopped early instead of finishing after
    // the release.
    EXPECT_LT(files_reached.load(), 40);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dst)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // After sorting, .tarvo-lock comes before .tarvo-part-..., because l sorts before p, so the
    // two names can be checked by position.
    ASSERT_EQ(names.size(), 2u) << "the lock file and the partial tree";
    EXPECT_EQ(names[0], ".tarvo-lock");
    EXPECT_TRUE(names[1].starts_with(".tarvo-part-")) << names[1];
    EXPECT_EQ(read_file(dst + "/.tarvo-lock"), "ended cleanly\npartial " + names[1] + "\n");
    EXPECT_FALSE(fs::exists(dir / "Tarvo.log"));
}

// While another run holds the destination the title says so, and a close
// ends the wait, and the program, at once.
TEST_F(HeldRun, CloseWhileWaitingForAnotherRunEndsAtOnce) {
    // The test takes the destination's lock itself, so the form's run finds it held and has to
    // wait.
    fs::create_directories(dst);
    platform::Folder folder;
    ASSERT_EQ(folder.open(dst), 0);
    platform::Lock other;
    ASSERT_EQ(other.take(folder, ".tarvo-lock", {}), 0);
    files_let_go = 1 << 30;
    start_and_wait_for_activation();
    back_up();
    EXPECT_TRUE(QTest::qWaitFor([this] { return title() == "Tarvo: waiting for another run on " + dst + " to end"; },
                                5000))
        << title();
    // The time is taken just before the close, so the one-second bound covers only how long ending
    // the wait took.
    const auto closed = std::chrono::steady_clock::now();
    main_widget()->close();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !main_widget()->isVisible(); }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(1));
    EXPECT_EQ(form.exit_code(), 1);
    // No history folder exists, so the waiting run never started to copy.
    EXPECT_FALSE(fs::exists(dst + "/0000"));
}

// A close that comes once every pass is done and logged stops nothing: the
// program ends with the outcome the run earned.
std::atomic<bool> held_at_logged{false};
std::atomic<bool> let_go_at_logged{false};

// The backup's test hook stops the run at the point named logged, after all its passes are done,
// so the close arrives only then. The run's exit code of 0 must survive the close.
TEST_F(HeldRun, CloseAfterTheWorkLeavesTheOutcome) {
    held_at_logged = false;
    let_go_at_logged = false;
    backup::set_test_hook([](const char* point) {
        // Every other point passes straight through. Only logged sets the flag and then spins
        // until it is released.
        if (std::string(point) != "logged") return;
        held_at_logged = true;
        while (!let_go_at_logged) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    files_let_go = 1 << 30;
    start_and_wait_for_activation();
    back_up();
    ASSERT_TRUE(QTest::qWaitFor([] { return held_at_logged.load(); }, 5000));
    // Closing first and releasing afterwards makes sure the close arrives while the run is held at
    // logged.
    main_widget()->close();
    let_go_at_logged = true;
    EXPECT_TRUE(QTest::qWaitFor([this] { return !main_widget()->isVisible(); }, 5000));
    // Cleared here because the fixture's destructor removes only the copy hook.
    backup::set_test_hook(nullptr);
    EXPECT_EQ(form.exit_code(), 0);
    EXPECT_TRUE(fs::exists(dst + "/0000/f39"));
}

// Files that could not be copied are shown in a warning box before the
// window ends, and the program ends with 3.
TEST_F(HeldRun, FailuresAreShownInABoxAndEndWithThree) {
    files_let_go = 1 << 30;
    fs::create_directories(dst + "/0000/f7/kept");  // a folder where a file goes
    start_and_wait_for_activation();
    back_up();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !main_widget()->isVisible(); }, 5000));
    EXPECT_EQ(box_icon, QMessageBox::Warning);
    EXPECT_EQ(box_caption, "tarvo");
    // The text gives the total, then a header and the failure lines for each pass.
    EXPECT_EQ(box_text,
              "1 file could not be copied:\n\nhistory folder 0000: 1 not copied\ncannot copy " + src + "/f7: Is a directory");
    EXPECT_EQ(form.exit_code(), 3);
}

// Both passes fail on the same file: the box names each pass with its own
// lines, and, the last good backup being over two days old, says when it was.
TEST_F(HeldRun, FailuresOfBothPassesAreNamedByPassWithAnOldLastGoodBackup) {
    files_let_go = 1 << 30;
    backup::RunRecord record;
    // One clean run recorded for dst, some days before the fake clock's day, gives the box an old
    // last good backup to report.
    record.add_run(dst, platform::encode({2004, 5, 1}, {21, 30, 0}), 0, {}, {});
    ASSERT_EQ(backup::write_record(dir / "", record), 0);
    fs::create_directories(dst + "/0000/f7/kept");  // a folder where a file goes
    // The day folder bears the fake clock's day, so f7 also fails in the day pass.
    fs::create_directories(dst + "/20040510/f7/kept");
    start_and_wait_for_activation();
    control<QLineEdit>("Edit1")->setText(QString::fromStdString(src));
    control<QLineEdit>("Edit2")->setText(QString::fromStdString(dst));
    control<QLineEdit>("Edit3")->setText("01");
    control<QLineEdit>("Edit4")->setText(" 1");  // a day folder every day
    control<QPushButton>("Button9")->click();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !main_widget()->isVisible(); }, 5000));
    const std::string line = "cannot copy " + src + "/f7: Is a directory";
    EXPECT_EQ(box_text, "2 files could not be copied:\n\nhistory folder 0000: 1 not copied\n" + line +
                            "\n\nday folder 20040510: 1 not copied\n" + line +
                            "\n\nThe last good backup was made 2004-05-01 21:30:00, 8 days ago.");
    EXPECT_EQ(form.exit_code(), 3);
}

// A second run knows the size of the first: the title shows the share done.
TEST_F(HeldRun, TitleShowsTheShareDoneOfTheSamePassLastTime) {
    // The record says the same history pass copied 40 files and 160 bytes last time, so 10
    // released files show as 10 of 40, which is 25%.
    backup::RunRecord record;
    record.add_run(dst, platform::encode({2004, 5, 9}, {2, 0, 0}), 0, {},
                   {{false, "0000", platform::encode({2004, 5, 9}, {2, 0, 0}), 40, 40, 0, 160}});
    ASSERT_EQ(backup::write_record(dir / "", record), 0);
    start_and_wait_for_activation();
    back_up();
    files_let_go = 10;
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return title() == "Tarvo: history folder 0000: 10 files, 0.0 MiB copied, 25%"; }, 3000))
        << title();
    // After two seconds at this pace, the rest takes less than a minute.
    QTest::qWait(2100);
    EXPECT_EQ(title(), "Tarvo: history folder 0000: 10 files, 0.0 MiB copied, 25%, less than a minute left");
    files_let_go = 1 << 30;
    EXPECT_TRUE(QTest::qWaitFor([this] { return !main_widget()->isVisible(); }, 5000));
}

// A destination that fills up: the box names the first few files, and its
// last line says that the destination is full and how many files it kept out.
TEST_F(HeldRun, FullDestinationIsSaidInTheBox) {
    // Mounting needs root. A 40 KiB tmpfs over dst makes the destination fill up during the copy.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    fs::create_directories(dst);
    const std::string mounted = testing_support::sh_quoted(dst);
    if (testing_support::shell("mount -t tmpfs -o size=40k tmpfs " + mounted) != 0)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    // A shared_ptr holding null with a custom deleter acts as a scope guard: its deleter still
    // runs at scope exit and lazily unmounts dst. mounted is declared earlier, so it outlives the
    // guard that captures it by reference.
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { testing_support::shell("umount -l " + mounted); });
    files_let_go = 1 << 30;
    start_and_wait_for_activation();
    back_up();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !main_widget()->isVisible(); }, 5000));
    // Counts the files that did not arrive: 40 minus the regular files in 0000. More than five are
    // required, so the box has to cut its list.
    int missing = 40;
    for (const auto& entry : fs::directory_iterator(dst + "/0000")) missing -= entry.is_regular_file() ? 1 : 0;
    ASSERT_GT(missing, 5);
    const std::string count = std::to_string(missing) + " files";
    EXPECT_TRUE(box_text.starts_with(count + " could not be copied:\n\nhistory folder 0000: " + std::to_string(missing) +
                                     " not copied\n"))
        << box_text;
    EXPECT_TRUE(box_text.ends_with("\n...\n" + dst + " is full: " + count + " were not copied")) << box_text;
    std::size_t named = 0;
    // Advancing at by one after each hit stops the same match from being counted twice. Exactly
    // five named files are expected before the "..." and the closing line about the full
    // destination.
    for (std::size_t at = 0; (at = box_text.find("\ncannot copy ", at)) != std::string::npos; ++at) ++named;
    EXPECT_EQ(named, 5U) << box_text;
    EXPECT_EQ(form.exit_code(), 3);
}

// The start is the stored folder when it exists, otherwise the nearest existing folder above it.
// An empty or relative path falls back to the current directory.
TEST(FolderDialog, StartsAtStoredFolderOrNearestAbove) {
    TempDir dir;
    fs::create_directories(dir / "a/b");
    EXPECT_EQ(platform::qt::start_folder_for(dir / "a/b").toStdString(), dir / "a/b");
    EXPECT_EQ(platform::qt::start_folder_for(dir / "a/missing/deeper").toStdString(), dir / "a");
    EXPECT_EQ(platform::qt::start_folder_for("").toStdString(), fs::current_path().string());
    EXPECT_EQ(platform::qt::start_folder_for("rel/x").toStdString(), fs::current_path().string());
}

// The typed text, trailing space and all, must come back exactly as typed. Clicking OK must create
// no folder and must leave the working directory unchanged.
TEST(FolderDialog, ReturnsTypedTextUnchangedAndCreatesNothing) {
    TempDir dir;
    const auto cwd = fs::current_path();
    fs::create_directory(dir / "start");
    platform::qt::FolderDialog dialog(dir / "start", nullptr);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Select a Folder");  // under C.UTF-8
    EXPECT_EQ(dialog.path().toStdString(), dir / "start");
    dialog.findChild<QLineEdit*>("path")->setText("not/there yet ");
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->buttons().size(), 2);
    // OK is found by its text, because a QDialogButtonBox orders its buttons by platform style.
    for (QAbstractButton* b : buttons->buttons())
        if (b->text() == "OK") b->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.path().toStdString(), "not/there yet ");
    EXPECT_FALSE(fs::exists(cwd / "not"));
    EXPECT_EQ(fs::current_path(), cwd);
}

TEST(FolderDialog, TreeShowsTheStartFolder) {
    TempDir dir;
    fs::create_directories(dir / "a/b");
    testing_support::write_file(dir / "a/b/file.txt", "x");
    platform::qt::FolderDialog dialog(dir / "a/b", nullptr);
    dialog.show();
    auto* tree = dialog.findChild<QTreeView*>("folders");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    // QFileSystemModel loads folders in the background, so the current index is polled until it
    // points at the start folder.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->filePath(tree->currentIndex()).toStdString() == dir / "a/b"; }, 5000))
        << model->filePath(tree->currentIndex()).toStdString();
    auto* files = dialog.findChild<QListWidget*>("files");
    ASSERT_EQ(files->count(), 1);
    EXPECT_EQ(files->item(0)->text(), "file.txt");
    EXPECT_FALSE(files->isEnabled());
}

TEST(FolderDialog, CancelIsRejected) {
    // Built with an empty start folder; only the Cancel button's effect is checked.
    platform::qt::FolderDialog dialog("", nullptr);
    for (QAbstractButton* b : dialog.findChild<QDialogButtonBox*>()->buttons())
        if (b->text() == QStringLiteral("Cancel")) b->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace

int main(int argc, char** argv) {
    // Listing the tests at build time needs a platform too.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The QApplication has to exist before any test builds widgets, and it removes Qt's own
    // options from argv before gtest parses the rest.
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
