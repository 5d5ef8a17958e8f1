#include "lib/base/utf.hpp"
#include "lib/files/path.hpp"

namespace files {

const Style kNativeStyle = Style::kWindows;

// The native form is UTF-16 (wchar_t); a path made from a plain std::string
// would be read in the ANSI code page.
std::filesystem::path Path(std::string_view utf8) {
  std::u16string w = base::Utf16(utf8);
  return std::filesystem::path(std::wstring(w.begin(), w.end()));
}

std::string Utf8(const std::filesystem::path& path) {
  const std::wstring& w = path.native();
  return base::Utf8(std::u16string(w.begin(), w.end()));
}

}  // namespace files
