/*
 * Creates the job folder with its parents, logging and returning an error on failure, and names
 * the layout file.
 */
#include "prod/vnserver/vnrungui/start.hpp"

#include <filesystem>
#include <system_error>

#include "lib/base/log.hpp"
#include "lib/files/path.hpp"

namespace vngui {

base::Error EnsureJobFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(files::Path(folder), ec);
  // The is_directory check reports "not a folder" when no error code is set yet the path is no
  // directory.
  if (ec || !std::filesystem::is_directory(files::Path(folder), ec)) {
    base::Logf("cannot create the job folder %s: %s\n", folder, ec ? ec.message() : std::string("not a folder"));
    return base::Errorf("create job folder %s: %s", folder, ec ? ec.message() : std::string("not a folder"));
  }
  return {};
}

std::string LayoutFile(const std::string& settings_folder) {
  if (settings_folder.empty()) return "layout.json";
  return files::Join(settings_folder, "layout.json");
}

}  // namespace vngui
