#include <cstdio>
#include <string>

namespace base {

std::FILE* OpenAppend(const std::string& utf8_path) { return std::fopen(utf8_path.c_str(), "ab"); }

}  // namespace base
