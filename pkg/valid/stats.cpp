/*
 * Formats the run's three counters into one summary line.
 */
#include "pkg/valid/stats.hpp"

namespace valid {

std::string Stats::String() const {
  return fmt::sprintf("Successful files: %d, failed files: %d, total errors: %d", success_, fail_, errCount_);
}

}  // namespace valid
