/*
 * Drives the settings form through its numbered buttons, using the form, window, folders and
 * BackupSettings that FormTest provides. Buttons 2 and 3 step Edit3 down and up, and 4 and 5 step
 * Edit4. Button 6 saves the controls to Tarvo.txt, 7 and 8 pick the source and destination folders
 * through a dialog, and 9 saves and then backs up. Each test reads errors, dialog starts and close
 * requests back from window.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/log_text.h"
#include "support/form_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FormTest;
using testing_support::kSep;
using testing_support::read_file;

// One stepper case: the button clicked, the edit's text before the click and the text expected
// after it; name becomes the test's suffix and is what PrintTo prints.
struct StepRow {
    const char* name;
    int button;
    const char* before;
    const char* after;
};

void PrintTo(const StepRow& row, std::ostream* os) { *os << row.name; }

class Stepper : public FormTest, public testing::WithParamInterface<StepRow> {};

TEST_P(Stepper, StepsAndWraps) {
    const StepRow& row = GetParam();
    activate();
    // Buttons 2 and 3 act on Edit3; every higher button in the table acts on Edit4.
    platform::EditBox& edit = row.button <= 3 ? form->Edit3 : form->Edit4;
    edit.set_text(row.before);
    form->on_click(row.button);
    EXPECT_EQ(edit.text(), row.after);
    EXPECT_EQ(window->error_count(), 0);
}

// Edit3 shows two digits padded with a zero: 1 or less steps down to 32, and 32 or more steps up
// to 01, while a negative number going up only steps (-5 gives -04). Edit4 pads with a blank
// instead: 32 steps up to 0, and 0 or 1 steps down to 32. Leading blanks and a $ hex prefix are
// read, so "$A" is 10 and steps to 11.
const StepRow kStepRows[] = {
    {"HistoryDownFrom01", 2, "01", "32"},
    {"HistoryDownFrom07", 2, "07", "06"},
    {"HistoryDownFromZero", 2, "0", "32"},
    {"HistoryDownFromNegative", 2, "-5", "32"},
    {"HistoryDownFrom99", 2, "99", "98"},
    {"HistoryUpFrom32", 3, "32", "01"},
    {"HistoryUpFrom45", 3, "45", "01"},
    {"HistoryUpFromNegative", 3, "-5", "-04"},
    {"HistoryUpFromBlankPadded", 3, " 9", "10"},
    {"DayDownFrom1", 4, " 1", "32"},
    {"DayDownFrom0", 4, " 0", "32"},
    {"DayDownFrom99", 4, "99", "98"},
    {"DayDownFrom10", 4, "10", " 9"},
    {"DayUpFrom32", 5, "32", " 0"},
    {"DayUpFrom0", 5, " 0", " 1"},
    {"DayUpFromNegative", 5, "-5", "-4"},
    {"DayUpFromHex", 5, "$A", "11"},
};

INSTANTIATE_TEST_SUITE_P(Rows, Stepper, testing::ValuesIn(kStepRows),
                         [](const auto& info) { return std::string(info.param.name); });

using Buttons = FormTest;

// Empty text, a letter, and a trailing blank are each refused; the error quotes the text and the
// edit keeps it unchanged.
TEST_F(Buttons, StepperRefusesNonNumberAndKeepsText) {
    activate();
    for (const char* text : {"", "x", "7 "}) {
        form->Edit3.set_text(text);
        form->on_click(3);
        EXPECT_EQ(window->last_error(), "'" + std::string(text) + "' は整数ではありません.");
        EXPECT_EQ(form->Edit3.text(), text);
    }
}

TEST_F(Buttons, SaveStoresTheControls) {
    activate();
    form->Edit1.set_text(src);
    form->Edit3.set_text("07");
    form->Edit4.set_text(" 7");
    form->CheckBox1.set_checked(false);
    form->on_click(6);
    // One CR LF line each for the source, the destination as the form shows it after activate(),
    // the base date, the two numbers without padding, and the unchecked box as 0.
    EXPECT_EQ(read_file(prog + "/Tarvo.txt"), src + "\r\n" + prog + kSep + "Backup\r\n2004/05/10\r\n7\r\n7\r\n0\r\n");
    EXPECT_EQ(BackupSettings.FromDir, src);
    EXPECT_EQ(window->close_requests(), 0);
}

TEST_F(Buttons, PickedFromDirThenBackUpSavesAndBacksUpTheNewFolder) {
    store_settings(dir / "old", dst, 10, 0);
    activate_holding_shift();
    window->answer_next_dialog(src);
    form->on_click(7);
    // The dialog opens at the stored source, not at src, which is only the answer it returns.
    EXPECT_EQ(window->dialog_starts(), std::vector<std::string>{dir / "old"});
    EXPECT_EQ(form->Edit1.text(), src);
    form->on_click(9);
    EXPECT_EQ(read_file(dst + "/0000/sub/b.txt"), "b");  // BaseDate is today after the Save
    EXPECT_EQ(read_file(prog + "/Tarvo.txt").substr(0, src.size()), src);
    EXPECT_EQ(window->close_requests(), 1);
}

TEST_F(Buttons, DialogStartsAtStoredFolderNotEditText) {
    store_settings(src, dst);
    activate_holding_shift();
    form->Edit2.set_text("/typed/but/not/stored");
    form->on_click(8);
    EXPECT_EQ(window->dialog_starts(), std::vector<std::string>{dst});
}

TEST_F(Buttons, CancelChangesNothing) {
    store_settings(src, dst);
    activate_holding_shift();
    form->Edit1.set_text("typed, not stored");
    window->answer_next_dialog(std::nullopt);
    form->on_click(7);
    EXPECT_EQ(window->dialog_starts(), std::vector<std::string>{src});
    EXPECT_EQ(BackupSettings.FromDir, src);
    EXPECT_EQ(form->Edit1.text(), "typed, not stored");
}

TEST_F(Buttons, PickedFolderAcceptsAnyTextAndIsLostUnlessSaved) {
    store_settings(src, dst);
    activate_holding_shift();
    window->answer_next_dialog("relative/not-there");
    form->on_click(8);
    EXPECT_EQ(BackupSettings.ToDir, "relative/not-there");
    EXPECT_EQ(form->Edit2.text(), "relative/not-there");
    EXPECT_FALSE(fs::exists(cwd + "/relative"));

    // Cleared and shown again, the form shows the stored dst, because the folder picked with
    // button 8 was never saved.
    BackupSettings = {};
    activate_holding_shift();
    EXPECT_EQ(form->Edit2.text(), dst);
}

TEST_F(Buttons, BackUpWithRefusedPairSavesLogsLineCAndCloses) {
    activate();
    form->Edit1.set_text(src);
    form->Edit2.set_text(src + "/bk");
    form->CheckBox1.set_checked(false);
    form->on_click(9);
    EXPECT_TRUE(fs::exists(prog + "/Tarvo.txt"));
    EXPECT_EQ(read_file(prog + "/Tarvo.log"),
              "2004/05/10  08:15:02         0  " + src + "  " + src + "/bk  " + testing_support::kRefusalInLog +
                  "\r\n");
    EXPECT_FALSE(fs::exists(src + "/bk"));
    EXPECT_EQ(window->close_requests(), 1);
}

// The first click fails on the empty Edit4, the second because Tarvo.txt is now a folder. In both
// cases the run never starts: no destination, no log and no close request.
TEST_F(Buttons, FailingSaveStopsBackUpBeforeTheRun) {
    activate();
    form->Edit1.set_text(src);
    form->Edit2.set_text(dst);
    form->Edit4.set_text("");
    form->on_click(9);
    EXPECT_EQ(window->last_error(), "'' は整数ではありません.");
    fs::create_directory(prog + "/Tarvo.txt");
    form->Edit4.set_text("1");
    form->on_click(9);
    EXPECT_EQ(window->last_error(), "ﾌｧｲﾙへのｱｸｾｽが拒否されました.");
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_FALSE(fs::exists(prog + "/Tarvo.log"));
    EXPECT_EQ(window->close_requests(), 0);
}

}  // namespace
