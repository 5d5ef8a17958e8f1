#include "lib/files/path.hpp"

namespace files {

const Style kNativeStyle = Style::kPosix;

// Names on POSIX are bytes: UTF-8 passes through unchanged.
std::filesystem::path Path(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string Utf8(const std::filesystem::path& path) { return path.native(); }

}  // namespace files
