// The per-user settings folder of the programs.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.hpp"

namespace exe {

// The folder `company`/`product` inside the user's settings folder, created
// with its parents when missing. The settings folder is the one that APPDATA
// names; where that is unset (POSIX) it is XDG_CONFIG_HOME, else ".config"
// in HOME. Without any of them: an empty path and "no APPDATA environment
// variable". When the folder cannot be created the path comes back with the
// error "create folder for configuration files under APPDATA".
std::pair<std::string, base::Error> EnsureAppDataPath(std::string_view company, std::string_view product);

namespace internal {
// The user's settings folder as the environment names it; empty when it
// does not.
std::string SettingsBase();
// Creates `path` and its missing parents (not writable by others).
base::Error MakeFolders(const std::string& path);
}  // namespace internal

}  // namespace exe
