/*
 * Checks app::parse_options against a table of argument lists: a refused list yields no value, and
 * an accepted one yields the show value, the settings, help and status flags and an optional
 * maximum age. The rows fix the rules: each option may appear at most once and bare arguments are
 * refused. --show takes a name or the numbers 2, 3 or 7. --max-age needs --status and a
 * non-negative decimal, and --status excludes --settings and --show. --help is accepted amid
 * anything else.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/window.h"

namespace {

struct OptionsRow {
    const char* name;
    std::vector<std::string> args;
    bool accepted;
    // Left at their defaults, these fields mean no --show, no flag set and no --max-age.
    int show_value = platform::kShowDefault;
    bool settings = false;
    bool help = false;
    bool status = false;
    std::optional<int> max_age_days = std::nullopt;
};

void PrintTo(const OptionsRow& row, std::ostream* os) { *os << row.name; }

class CommandLine : public testing::TestWithParam<OptionsRow> {};

TEST_P(CommandLine, OptionsOrRefusal) {
    const OptionsRow& row = GetParam();
    const auto options = app::parse_options(row.args);
    // A refusal is checked only by the missing value; the other fields are compared only for
    // accepted rows.
    ASSERT_EQ(options.has_value(), row.accepted);
    if (!options) return;
    EXPECT_EQ(options->show_value, row.show_value);
    EXPECT_EQ(options->settings, row.settings);
    EXPECT_EQ(options->help, row.help);
    EXPECT_EQ(options->status, row.status);
    EXPECT_EQ(options->max_age_days, row.max_age_days);
}

// Each row gives fields in declaration order only up to the last one that differs from its
// default, so in StatusMaxAge true is the seventh field, status, and 3 the eighth, max_age_days.
const OptionsRow kRows[] = {
    {"None", {}, true},
    {"ShowNormal", {"--show=normal"}, true, platform::kShowNormal},
    {"ShowMinimized", {"--show=minimized"}, true, platform::kShowMinimized},
    {"ShowTwo", {"--show=2"}, true, platform::kShowMinimized},
    {"ShowNoActivate", {"--show=minimized-noactivate"}, true, platform::kShowMinimizedNoActivate},
    {"ShowSeven", {"--show=7"}, true, platform::kShowMinimizedNoActivate},
    {"ShowMaximized", {"--show=maximized"}, true, platform::kShowMaximized},
    {"ShowThree", {"--show=3"}, true, platform::kShowMaximized},
    {"ShowTen", {"--show=10"}, false},
    {"ShowWithoutValue", {"--show"}, false},
    {"Path", {"/data"}, false},
    {"ShowTwice", {"--show=normal", "--show=normal"}, false},
    {"Settings", {"--settings"}, true, platform::kShowDefault, true},
    {"SettingsThenShow", {"--settings", "--show=3"}, true, platform::kShowMaximized, true},
    {"ShowThenSettings", {"--show=minimized", "--settings"}, true, platform::kShowMinimized, true},
    {"SettingsTwice", {"--settings", "--settings"}, false},
    {"SettingsWithValue", {"--settings=x"}, false},
    {"Help", {"--help"}, true, platform::kShowDefault, false, true},
    {"HelpAmongOthers", {"--settings", "--help", "x"}, true, platform::kShowDefault, false, true},
    {"Status", {"--status"}, true, platform::kShowDefault, false, false, true},
    {"StatusMaxAge", {"--status", "--max-age=3"}, true, platform::kShowDefault, false, false, true, 3},
    {"MaxAgeFirst", {"--max-age=0", "--status"}, true, platform::kShowDefault, false, false, true, 0},
    {"MaxAgeWithoutStatus", {"--max-age=3"}, false},
    {"MaxAgeNotANumber", {"--status", "--max-age=3d"}, false},
    {"MaxAgeNegative", {"--status", "--max-age=-1"}, false},
    {"MaxAgeEmpty", {"--status", "--max-age="}, false},
    {"MaxAgeTwice", {"--status", "--max-age=1", "--max-age=2"}, false},
    {"StatusTwice", {"--status", "--status"}, false},
    {"StatusWithSettings", {"--status", "--settings"}, false},
    {"StatusWithShow", {"--status", "--show=2"}, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
