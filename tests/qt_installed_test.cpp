/*
 * Tests the settings window of a program installed under a temporary usr/bin, with usr/share/tarvo
 * beside it. The fixture points HOME and XDG_CONFIG_HOME into the temporary folder and fixes the
 * clock at 2004-05-10. The test stores settings in the config folder, opens the form with
 * --settings, and waits for it to start. It then checks that the fields show the stored values,
 * saves a changed destination, and checks what the file now holds and that nothing was backed up.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <string>

#include "app/unit1.h"
#include "platform/qt/qt_window.h"
#include "support/fake_clock.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedVariable;
using testing_support::TempDir;

// The real window of a program installed in <tmp>/usr/bin (share/tarvo
// beside its bin), with the user's folders in <tmp>/home, opened with
// --settings under the offscreen platform.
class InstalledWindow : public testing::Test {
protected:
    // BackupSettings and ExeDir are cleared first so that the wait on ExeDir below sees this form
    // start, not a value left by an earlier test.
    InstalledWindow() {
        BackupSettings = {};
        ExeDir.clear();
        fs::create_directories(dir / "usr/bin");
        fs::create_directories(dir / "usr/share/tarvo");
        testing_support::write_file(src + "/a.txt", "a");
    }

    // Gives nullptr when no top-level widget is named Form1.
    template <typename W>
    static W* control(const char* name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "Form1") return w->findChild<W*>(QString::fromLatin1(name));
        return nullptr;
    }

    TempDir dir;
    std::string home = dir / "home";
    std::string src = dir / "src";
    std::string dst = dir / "bk";
    ScopedVariable home_variable{"HOME", home};
    ScopedVariable config{"XDG_CONFIG_HOME", home + "/cfg"};
    testing_support::FakeClock clock{{2004, 5, 10}};
};

TEST_F(InstalledWindow, SettingsOptionShowsStoredValuesAndSaveWritesTheConfigFolder) {
    const std::string stored = home + "/cfg/tarvo/Tarvo.txt";
    testing_support::write_file(stored, src + "\r\n" + dst + "\r\n2004/05/03\r\n1\r\n0\r\n1\r\n");
    platform::qt::QtWindow window(platform::kShowNormal);
    TForm1 form(window, clock, testing_support::kYearFirst, dir / "usr/bin/tarvo");
    form.open_for_settings();
    window.attach(form);
    window.start();
    // Waits up to 5000 ms for the form to start and fill ExeDir.
    ASSERT_TRUE(QTest::qWaitFor([] { return !ExeDir.empty(); }, 5000));
    EXPECT_EQ(control<QLineEdit>("Edit1")->text().toStdString(), src);
    EXPECT_FALSE(fs::exists(dst));  // nothing ran

    control<QLineEdit>("Edit2")->setText(QString::fromStdString(dst + "2"));
    control<QPushButton>("Button6")->click();  // Save
    // Only the date line changes, from 2004/05/03 to the fake clock's 2004/05/10.
    EXPECT_EQ(read_file(stored), src + "\r\n" + dst + "2\r\n2004/05/10\r\n1\r\n0\r\n1\r\n");
    // Saving writes nothing beside the installed program.
    EXPECT_TRUE(fs::is_empty(dir / "usr/bin"));
    EXPECT_FALSE(fs::exists(dst));
}

}  // namespace
