// Internal to the job file reader and writer.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace serv {

class Job;

// What a protected value begins with inside its JSON text; the rest is the
// protected bytes in base64. A value without it is a plain text (an older
// file's) and is read as it stands.
inline constexpr std::string_view kProtectedMarker = "vnprot1:";

// The job file's bytes (rebuilds the job's TaskTypes).
base::Result<std::string> Encode(Job& job);

}  // namespace serv
