// The file operation task's table of display names and its watch period.
// The task record itself (FileOp) is in tasks.hpp.
#pragma once

#include <chrono>
#include <string_view>

#include "lib/base/wait.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

// How long a watch waits for its folder to change before it looks again.
inline constexpr base::Duration kWatchTick = std::chrono::seconds(120);

// The watch period of every file operation in the process (kWatchTick
// unless changed); tests shorten it.
base::Duration WatchTick();
void SetWatchTick(base::Duration tick);

// The display name of an action: "copy", "delete", "move", "move
// sequential", "polling", "watch"; empty for a value outside the table.
std::string_view fopName(Op op);

}  // namespace serv
