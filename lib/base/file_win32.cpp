#include <cstdio>
#include <string>

#include "lib/base/utf.hpp"

namespace base {

std::FILE* OpenAppend(const std::string& utf8_path) {
  std::u16string w = Utf16(utf8_path);
  return _wfopen(reinterpret_cast<const wchar_t*>(w.c_str()), L"ab");
}

}  // namespace base
