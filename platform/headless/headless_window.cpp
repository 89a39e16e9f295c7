#include "platform/headless/headless_window.h"

namespace platform {

void HeadlessWindow::show_error(const std::string&, const std::string& text) { last_error_ = text; }

// No one is there to pick a folder.
std::optional<std::string> HeadlessWindow::select_directory(const std::string&) { return std::nullopt; }

}  // namespace platform
