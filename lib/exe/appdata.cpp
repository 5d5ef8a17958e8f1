/*
 * Returns the `company`/`product` folder under the user's settings folder, creating it through the
 * platform's MakeFolders. Failures are wrapped in a fixed message.
 */
#include "lib/exe/appdata.hpp"

#include "lib/files/path.hpp"

namespace exe {

std::pair<std::string, base::Error> EnsureAppDataPath(std::string_view company, std::string_view product) {
  std::string base_dir = internal::SettingsBase();
  // An empty base means no variable named a settings folder, so no path is built.
  if (base_dir.empty()) return {"", base::Error("no APPDATA environment variable")};
  std::string path = files::Join({base_dir, company, product});
  if (base::Error err = internal::MakeFolders(path); err) {
    // The path still comes back with the error, so callers can report which folder failed.
    return {path, base::Error("create folder for configuration files under APPDATA", err)};
  }
  return {path, {}};
}

}  // namespace exe
