#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "lib/base/utf.hpp"
#include "lib/exe/appdata.hpp"
#include "lib/files/path.hpp"

namespace exe::internal {

std::string SettingsBase() {
  const wchar_t* v = _wgetenv(L"APPDATA");
  if (!v) return "";
  return base::Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(v)));
}

base::Error MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(files::Path(path), ec);
  if (ec) return base::Errorf("mkdir %s: %s", path, ec.message());
  return {};
}

}  // namespace exe::internal
