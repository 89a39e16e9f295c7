#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "messages/messages.h"
#include "support/form_fixture.h"
#include "support/scoped_variable.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedVariable;

// The form of a program installed in <tmp>/usr/bin, with share/tarvo beside
// its bin and the user's XDG folders in <tmp>/home.
class InstalledStart : public testing_support::FormTest {
protected:
    InstalledStart() {
        prog = dir / "usr/bin";
        fs::create_directories(prog);
        fs::create_directories(dir / "usr/share/tarvo");
    }

    std::string home = dir / "home";
    ScopedVariable home_variable{"HOME", home};
    ScopedVariable config{"XDG_CONFIG_HOME", home + "/cfg"};
    ScopedVariable state{"XDG_STATE_HOME", home + "/state"};
    ScopedVariable data{"XDG_DATA_HOME", home + "/data"};
};

TEST_F(InstalledStart, SaveLogAndDefaultDestinationAreTheUsers) {
    activate();
    EXPECT_EQ(form->Edit2.text(), home + "/data/tarvo/Backup");
    EXPECT_FALSE(fs::exists(home));  // nothing is made before it is written

    form->Edit1.set_text(src);
    form->Edit2.set_text(dst);
    form->on_click(6);  // Save
    EXPECT_EQ(window->error_count(), 0);
    EXPECT_EQ(read_file(home + "/cfg/tarvo/Tarvo.txt"), src + "\r\n" + dst + "\r\n2004/05/10\r\n7\r\n32\r\n1\r\n");

    activate();  // a new start backs up with the saved settings
    EXPECT_EQ(window->close_requests(), 1);
    EXPECT_EQ(read_file(dst + "/0001/a.txt"), "a");
    EXPECT_NE(read_file(home + "/state/tarvo/Tarvo.log").find(src + "  " + dst + "/0001\r\n"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(prog));
    EXPECT_TRUE(fs::is_empty(dir / "usr/share/tarvo"));
    EXPECT_FALSE(fs::exists(home + "/data"));
}

// A Tarvo.txt left in the current folder (the home folder, where the menu
// and the timer start the program) is read only while there is no config
// file, and saying so; once Save has written one, that one wins.
TEST_F(InstalledStart, StrayFileInTheCurrentFolderGivesWayToSavedSettings) {
    const std::string old_dst = dst + "-old";
    testing_support::write_file(cwd + "/Tarvo.txt", src + "\r\n" + old_dst + "\r\n2004/05/03\r\n7\r\n0\r\n1\r\n");
    testing::internal::CaptureStderr();
    activate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarvo: " + messages::text(messages::Text::SettingsFromCurrentDirectory, {home + "/cfg/tarvo/"}) + "\n");
    EXPECT_EQ(window->close_requests(), 1);
    EXPECT_EQ(read_file(old_dst + "/0001/a.txt"), "a");

    activate_holding_shift();
    EXPECT_EQ(form->Edit2.text(), old_dst);
    form->Edit2.set_text(dst);
    form->on_click(6);  // Save
    ASSERT_EQ(window->error_count(), 0);

    testing::internal::CaptureStderr();
    activate();  // from the same folder, with the stray file still there
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarvo: " +
                  messages::text(messages::Text::CurrentDirectorySettingsIgnored, {home + "/cfg/tarvo/Tarvo.txt"}) +
                  "\n");
    EXPECT_EQ(window->close_requests(), 1);
    EXPECT_EQ(read_file(dst + "/0001/a.txt"), "a");
    EXPECT_EQ(read_file(cwd + "/Tarvo.txt").find(dst + "\r\n"), std::string::npos);  // the stray stays as it was
}

TEST_F(InstalledStart, FileInPlaceOfAFolderIsAnIoError) {
    testing_support::write_file(home + "/cfg", "");
    testing_support::write_file(home + "/state", "");
    activate();
    form->Edit1.set_text(src);
    form->Edit2.set_text(dst);
    form->on_click(6);  // Save
    EXPECT_EQ(window->last_error(), "不正なﾌｧｲﾙ名です.");
    EXPECT_FALSE(fs::exists(dst));

    testing_support::write_file(cwd + "/Tarvo.txt", src + "\r\n" + dst + "\r\n2004/05/10\r\n7\r\n0\r\n1\r\n");
    activate();  // the log cannot be written: the run stops there
    EXPECT_EQ(window->last_error(), "不正なﾌｧｲﾙ名です.");
    EXPECT_EQ(window->close_requests(), 0);
}

}  // namespace
