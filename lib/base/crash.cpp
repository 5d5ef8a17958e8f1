/*
 * A Crash captures the throwing stack when built, skipping one frame.
 */
#include "lib/base/crash.hpp"

namespace base {

Crash::Crash(std::string message) : message_(std::move(message)), frames_(CaptureStack(1)) {}

}  // namespace base
