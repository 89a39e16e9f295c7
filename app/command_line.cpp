/*
 * Turns the arguments after the program name into Options, or into nullopt for anything unknown,
 * repeated or malformed, so the caller can print the usage text. Each argument sets one field, and
 * the pairings of options are checked only after the whole list is read.
 */
#include "app/command_line.h"

#include <algorithm>

namespace app {
namespace {

// A name and its number give the same constant, so "--show=3" equals "--show=maximized"; any other
// value, empty included, gives nullopt.
std::optional<int> show_value(const std::string& value) {
    static const struct {
        const char* name;
        const char* number;
        int show;
    } kValues[] = {
        {"normal", "1", platform::kShowNormal},
        {"minimized", "2", platform::kShowMinimized},
        {"minimized-noactivate", "7", platform::kShowMinimizedNoActivate},
        {"maximized", "3", platform::kShowMaximized},
    };
    for (const auto& v : kValues)
        if (value == v.name || value == v.number) return v.show;
    return std::nullopt;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args) {
    Options options;
    // --help is searched for first and anywhere, so "--bogus --help" still prints help.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        options.help = true;
        return options;
    }
    bool show_given = false;
    for (const std::string& arg : args) {
        // Each option is taken only while its field is unset; a second --settings falls to the
        // final else and fails the parse.
        if (arg == "--settings" && !options.settings) {
            options.settings = true;
        } else if (arg == "--status" && !options.status) {
            options.status = true;
        } else if (arg.starts_with("--max-age=") && !options.max_age_days) {
            const std::string days = arg.substr(10);
            // Six digits at most keep stoi within int; "--max-age=" and "--max-age=-1" fail.
            if (days.empty() || days.size() > 6 || !std::all_of(days.begin(), days.end(), [](char c) {
                    return c >= '0' && c <= '9';
                }))
                return std::nullopt;
            options.max_age_days = std::stoi(days);
        } else if (arg.starts_with("--show=") && !show_given) {
            const auto value = show_value(arg.substr(7));
            if (!value) return std::nullopt;
            options.show_value = *value;
            show_given = true;
        } else {
            return std::nullopt;
        }
    }
    if (options.max_age_days && !options.status) return std::nullopt;
    if (options.status && (options.settings || show_given)) return std::nullopt;
    return options;
}

}  // namespace app
