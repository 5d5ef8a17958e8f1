// Steps of the manager's start-up that need no window.
#pragma once

#include <string>

#include "lib/base/error.hpp"

namespace vngui {

// Creates the job folder (and its parents) when it is missing, so that the
// first job of a fresh machine can be saved.
base::Error EnsureJobFolder(const std::string& folder);

// The layout file inside the settings folder; "layout.json" in the working
// folder when the settings folder is not known.
std::string LayoutFile(const std::string& settings_folder);

}  // namespace vngui
