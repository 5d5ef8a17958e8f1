#include <cstdlib>
#include <string>

#include "lib/base/utf.hpp"

namespace exe {

void SetEnvForTest(const char* name, const std::string& value) {
  std::u16string n = base::Utf16(name);
  std::u16string v = base::Utf16(value);
  // An empty value removes the variable.
  _wputenv_s(reinterpret_cast<const wchar_t*>(n.c_str()), reinterpret_cast<const wchar_t*>(v.c_str()));
}

}  // namespace exe
