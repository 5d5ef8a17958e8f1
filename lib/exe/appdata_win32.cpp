/*
 * On Windows the settings folder comes from APPDATA alone, and std::filesystem creates it together
 * with any missing parents.
 */
#include <filesystem>
#include <system_error>

#include "lib/exe/appdata.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/env.hpp"

namespace exe::internal {

std::string SettingsBase() { return sys::Getenv("APPDATA").value_or(""); }

base::Error MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(files::Path(path), ec);
  // create_directories reports no error when the folder already exists.
  if (ec) return base::Errorf("mkdir %s: %s", path, ec.message());
  return {};
}

}  // namespace exe::internal
