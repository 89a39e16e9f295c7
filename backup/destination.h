#pragma once

#include <optional>
#include <string>

namespace backup {

// Why a run must not write into the destination `to_dir`, or nullopt: the
// disk it belongs on is not there, and the run would fill the disk below in
// its place. Checked before anything is made.
std::optional<std::string> destination_refusal(const std::string& to_dir);

}  // namespace backup
