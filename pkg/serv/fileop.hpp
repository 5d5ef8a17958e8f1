// The file operation task's table of display names. The task record itself
// (FileOp) is in tasks.hpp; a watch's period is the job's watchTick, set
// from RuntimeSettings::watch_tick.
#pragma once

#include <string_view>

#include "pkg/serv/tasks.hpp"

namespace serv {

// The display name of an action: "copy", "delete", "move", "move
// sequential", "polling", "watch"; empty for a value outside the table.
std::string_view fopName(Op op);

}  // namespace serv
