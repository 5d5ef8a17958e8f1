#include <fmt/printf.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

namespace {

std::string_view OpName(Op op) {
  static constexpr std::string_view names[] = {"copy", "delete", "move", "move sequential", "polling", "watch"};
  return op >= 0 && op < 6 ? names[op] : std::string_view();
}

}  // namespace

base::Error FileOp::Run(std::stop_token, Job&) { return NotAvailable(Name); }

std::string FileOp::String() const {
  return fmt::sprintf("%s: %s [%s] %s", std::string(OpName(Action)), Dir, FilePattern, DestDir);
}

}  // namespace serv
