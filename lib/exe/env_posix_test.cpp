#include <cstdlib>
#include <string>

namespace exe {

// An empty value unsets the variable; any other value overwrites it.
void SetEnvForTest(const char* name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value.c_str(), 1);
  }
}

}  // namespace exe
