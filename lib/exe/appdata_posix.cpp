#include <cerrno>
#include <sys/stat.h>

#include "lib/exe/appdata.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/env.hpp"
#include "lib/sys/oserror.hpp"

namespace exe::internal {

namespace {

std::string Env(const char* name) { return sys::Getenv(name).value_or(""); }

}  // namespace

std::string SettingsBase() {
  // APPDATA wins where it is set, as on Windows; otherwise the folder that
  // this platform keeps per-user settings in.
  if (std::string v = Env("APPDATA"); !v.empty()) return v;
  // A relative XDG_CONFIG_HOME does not count.
  if (std::string v = Env("XDG_CONFIG_HOME"); !v.empty() && v[0] == '/') return v;
  if (std::string v = Env("HOME"); !v.empty()) return files::Join(v, ".config");
  return "";
}

base::Error MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), 0775) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return sys::OsPathError("mkdir", prefix, err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

}  // namespace exe::internal
