// Small JSON files: settings and counters that the system keeps between
// runs. A file holds one JSON value; it is written whole through an atomic
// replace, so a crash or a full disk leaves the old file, never a truncated
// one.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/error.hpp"

namespace settlet {

using Json = nlohmann::ordered_json;

// Files larger than this are refused: these are small files.
inline constexpr std::size_t kMaxFileSize = 16 << 20;

// What Load returns (wrapped) when the file does not exist.
const base::Error& ErrNotExist();

// Reads the first JSON value of the file `file` (UTF-8 path). Fails when the
// file cannot be opened or read (a missing file wraps ErrNotExist()), is not
// a regular file, or does not start with a JSON value.
base::Result<Json> LoadValue(const std::string& file);

// The value as it is written: indented by four spaces, the characters <, >
// and & as \u003c, \u003e and \u0026, text that is not UTF-8 with U+FFFD in
// place of the bad bytes, and a final line feed.
std::string Encode(const Json& value);

// Writes `value` as the whole new content of `file` (permissions 0666 less
// the umask).
base::Error SaveValue(const std::string& file, const Json& value);

namespace detail {
// "<op> <file>: <reason>" for an error of the JSON library.
base::Error Failed(const char* op, const std::string& file, const std::exception& e);
}  // namespace detail

// Decodes the file into *conf with the from_json of its type; a value of the
// wrong form is an error naming the file.
template <typename T>
base::Error Load(const std::string& file, T* conf) {
  auto value = LoadValue(file);
  if (!value) return value.error();
  try {
    value->get_to(*conf);
  } catch (const nlohmann::json::exception& e) {
    return detail::Failed("decode", file, e);
  }
  return {};
}

// Writes `conf` with the to_json of its type.
template <typename T>
base::Error Save(const std::string& file, const T& conf) {
  Json value;
  try {
    value = conf;
  } catch (const nlohmann::json::exception& e) {
    return detail::Failed("encode", file, e);
  }
  return SaveValue(file, value);
}

}  // namespace settlet
