// Environment variables as UTF-8 on every platform. On Windows the C
// library's getenv answers in the ANSI code page, which cannot hold every
// name a profile folder may have; the wide environment can.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sys {

// The variable's value, or nothing when it is not set.
std::optional<std::string> Getenv(std::string_view name);

}  // namespace sys
