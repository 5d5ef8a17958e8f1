// TEMPORARY stand-in for the project's publishing helper until it lands on
// this branch; the same interface, so the code that uses it stays as it is.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/files/path.hpp"

namespace files {

inline const base::Error& ErrSourceChanged() {
  static const base::Error err = base::Error::Sentinel("source changed while it was copied");
  return err;
}

// Gives the name for attempt n, with the number placed before the last extension: ("report.csv",
// 3) gives "report_3.csv", (".bashrc", 2) gives ".bashrc_2", and n of 1 or below gives the name
// unchanged.
inline std::string NumberedName(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + "_" + std::to_string(n);
  return std::string(name.substr(0, dot)) + "_" + std::to_string(n) + std::string(name.substr(dot));
}

// Call Open, then Write any number of times, then Commit or Abandon; the destructor abandons
// whatever was not committed.
class PublishWriter {
 public:
  ~PublishWriter() { Abandon(); }
  base::Error Open(std::string_view folder, std::string_view name) {
    folder_ = std::string(folder);
    name_ = std::string(name);
    std::random_device rd;
    // Bytes go to a randomly named hidden file in the same folder, so the final name appears only
    // once Commit links it.
    temp_ = files::Join(folder_, ".vnpub-" + std::to_string(rd()) + ".tmp");
    out_.open(files::Path(temp_), std::ios::binary | std::ios::trunc);
    if (!out_) return base::Errorf("create %s: cannot open", files::Join(folder_, name_));
    return {};
  }
  base::Error Write(std::string_view bytes) {
    if (!out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      return base::Errorf("write %s: failed", files::Join(folder_, name_));
    }
    return {};
  }
  base::Result<std::string> Commit() {
    out_.close();
    if (out_.fail()) return base::Fail(base::Errorf("close %s: failed", files::Join(folder_, name_)));
    // A hard link fails when its target already exists, so no existing file is overwritten; each
    // later n is tried in turn.
    for (int n = 1; n <= 10000; ++n) {
      std::string path = files::Join(folder_, NumberedName(name_, n));
      std::error_code ec;
      std::filesystem::create_hard_link(files::Path(temp_), files::Path(path), ec);
      if (!ec) {
        std::filesystem::remove(files::Path(temp_), ec);
        temp_.clear();
        return path;
      }
      // A failure that left no file at that name is a real error and not a name clash, so the
      // search stops.
      if (!std::filesystem::exists(files::Path(path))) return base::Fail(base::Errorf("link %s: %s", path, ec.message()));
    }
    return base::Fail(base::Error("no free name"));
  }
  void Abandon() {
    if (out_.is_open()) out_.close();
    if (!temp_.empty()) {
      std::error_code ec;
      std::filesystem::remove(files::Path(temp_), ec);
      temp_.clear();
    }
  }

 private:
  std::string folder_, name_, temp_;
  std::ofstream out_;
};

}  // namespace files
