// Inputs that a task's listing passes over because they have the reserved
// name of a file being published.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace serv {

class Job;

// Writes a row for every publishing temporary that `pattern` matches and
// that is not in `told`, then keeps in `told` those found now: a temporary
// that stays is told of once, not at every pass. A publish cut off by a
// crash leaves such a file behind, and an operator may have given one such
// a name; neither is ever taken as an input.
void LogPublishTemps(Job& job, std::set<std::string>* told, std::string_view pattern);

}  // namespace serv
