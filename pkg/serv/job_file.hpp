// Internal to the job file reader and writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace serv {

class Job;

// What a protected value begins with inside its JSON text; the rest is the
// protected bytes in base64. A value without it is a plain text (an older
// file's) and is read as it stands.
inline constexpr std::string_view kProtectedMarker = "vnprot1:";

// The job file's bytes (rebuilds the job's TaskTypes).
base::Result<std::string> Encode(Job& job);

// Load, with what the load did not understand or doubts in `notes` (a
// member that the record does not have, a task whose Name says another type
// than TaskTypes, a path that holds control characters or is not written in
// full, a cron text that cannot be read or has five fields), each naming
// the task or the options; and, for a load that fails, what to change when
// the error does not say it, in `hint`.
base::Result<Job> LoadWithNotes(std::string_view bytes, std::vector<std::string>& notes, std::string* hint = nullptr);

// What a cron text's six fields are, for the messages of a text that
// cannot be read.
std::string CronFieldsHint();

}  // namespace serv
