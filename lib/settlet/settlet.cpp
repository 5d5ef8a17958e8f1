#include "lib/settlet/settlet.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "lib/base/json_depth.hpp"
#include "lib/base/json_error.hpp"
#include "lib/files/path.hpp"
#include "lib/files/replace.hpp"

namespace settlet {

namespace detail {
base::Error Failed(const char* op, const std::string& file, const std::exception& e) {
  return base::Errorf("%s %s: %s", op, file, base::JsonErrorText(e.what()));
}
}  // namespace detail

namespace {

// The library's document builder, stopped where the nesting passes the
// bound (its parse errors are thrown as before).
struct DepthBound : base::DepthBoundJson<Json> {
  explicit DepthBound(Json& j) : DepthBoundJson(j, true) {}
};

}  // namespace

const base::Error& ErrNotExist() {
  static const base::Error e = base::Error::Sentinel("file does not exist");
  return e;
}

base::Result<Json> LoadValue(const std::string& file) {
  std::error_code ec;
  auto st = std::filesystem::status(files::Path(file), ec);
  if (st.type() == std::filesystem::file_type::not_found) {
    // A link whose target is gone (a share that is not there now) is not a
    // missing file: counters kept there must not start again.
    std::error_code lec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(files::Path(file), lec))) {
      return base::Fail(base::Errorf("open %s: the link's target does not exist", file));
    }
    return base::Fail(base::Error(base::Errorf("open %s: no such file", file).message(), ErrNotExist()));
  }
  if (ec) return base::Fail(base::Errorf("open %s: %s", file, ec.message()));
  // A FIFO or a device would block the read or never end.
  if (st.type() != std::filesystem::file_type::regular) return base::Fail(base::Errorf("open %s: not a regular file", file));
  std::ifstream in(files::Path(file), std::ios::binary);
  if (!in) return base::Fail(base::Errorf("open %s: cannot be opened for reading", file));
  std::string bytes;
  char buf[8192];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxFileSize) return base::Fail(base::Errorf("read %s: larger than %d bytes", file, kMaxFileSize));
  }
  if (in.bad()) return base::Fail(base::Errorf("read %s: read error", file));
  // One value is read; what follows it is not looked at.
  Json value;
  DepthBound reader(value);
  try {
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::json::input_format_t::json, false) &&
        reader.too_deep) {
      return base::Fail(base::Errorf("decode %s: nested deeper than %d levels", file, base::kMaxJsonDepth));
    }
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(detail::Failed("decode", file, e));
  }
  return value;
}

std::string Encode(const Json& value) {
  std::string text = value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
  // These three stand only inside texts in JSON, so every one is escaped.
  std::string out;
  out.reserve(text.size() + 1);
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  out += '\n';
  return out;
}

base::Error SaveValue(const std::string& file, const Json& value) {
  return files::ReplaceFile(file, Encode(value), files::kModeShared);
}

}  // namespace settlet
