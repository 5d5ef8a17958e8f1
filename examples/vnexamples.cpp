// vnexamples: lays out the example jobs in a folder of the operator's choice.
//
//   vnexamples <examples folder> <target folder>
//
// Every folder inside the examples folder is copied into the target folder
// with what it holds (the files at the top of the examples folder, such as
// this program's source and the README, are not). In the job files (*.json)
// every "@BASE@" becomes the target folder's absolute path, written as a
// JSON text, so that the jobs find their folders wherever they were laid
// out. The ".keep" files that hold empty folders in the repository are not
// copied; their folders are made.
//
// Nothing is ever replaced: when any file to be written stands in the
// target already, nothing is written and the program ends with status 1.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/file.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlaceholder = "@BASE@";

// The folder as a JSON string's content: a Windows path keeps its
// backslashes as such.
std::string JsonText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string Fill(std::string_view bytes, std::string_view folder) {
  std::string out;
  const std::string value = JsonText(folder);
  size_t at = 0;
  for (size_t hit; (hit = bytes.find(kPlaceholder, at)) != std::string_view::npos; at = hit + kPlaceholder.size()) {
    out.append(bytes.substr(at, hit - at));
    out += value;
  }
  out.append(bytes.substr(at));
  return out;
}

struct Entry {
  fs::path from;
  fs::path to;
  bool folder = false;
};

base::Error Plan(const fs::path& source, const fs::path& target, std::vector<Entry>* plan) {
  std::error_code ec;
  for (fs::directory_iterator top(source, ec), end; !ec && top != end; top.increment(ec)) {
    if (!top->is_directory(ec)) continue;
    plan->push_back({top->path(), target / top->path().filename(), true});
    for (fs::recursive_directory_iterator it(top->path(), ec), stop; !ec && it != stop; it.increment(ec)) {
      const fs::path rel = fs::relative(it->path(), source, ec);
      if (ec) break;
      if (it->is_directory(ec)) {
        plan->push_back({it->path(), target / rel, true});
      } else if (it->path().filename() != ".keep") {
        plan->push_back({it->path(), target / rel, false});
      }
    }
    if (ec) break;
  }
  if (ec) return base::Errorf("cannot read %s: %s", files::Utf8(source), ec.message());
  return {};
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "vnexamples: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "Usage: vnexamples <examples folder> <target folder>\n"
                 "Copies the example jobs and their folders into the target folder and\n"
                 "fills in the target folder's path where the job files say @BASE@.\n");
    return 2;
  }
  // The arguments are in the platform's own encoding, as a path takes them.
  std::error_code ec;
  const fs::path source = fs::absolute(fs::path(argv[1]), ec);
  if (ec) return Fail(std::string("bad examples folder: ") + ec.message());
  const fs::path target = fs::absolute(fs::path(argv[2]), ec).lexically_normal();
  if (ec) return Fail(std::string("bad target folder: ") + ec.message());
  if (!fs::is_directory(source / "Documents" / "vnserver", ec)) {
    return Fail(files::Utf8(source) + " is not an examples folder: it has no Documents/vnserver");
  }
  std::string base = files::Utf8(target);
  // No separator at the end, except for a root such as "/" or "C:\".
  while (base.size() > files::VolumeName(base).size() + 1 && files::IsSeparator(base.back())) base.pop_back();

  std::vector<Entry> plan;
  if (base::Error err = Plan(source, target, &plan)) return Fail(err.message());
  for (const Entry& e : plan) {
    if (!e.folder && fs::exists(fs::symlink_status(e.to, ec))) {
      return Fail(files::Utf8(e.to) + " is there already; nothing was written (no file is ever replaced)");
    }
  }
  fs::create_directories(target, ec);
  if (ec) return Fail("cannot make " + base + ": " + ec.message());
  for (const Entry& e : plan) {
    if (e.folder) {
      fs::create_directories(e.to, ec);
      if (ec) return Fail("cannot make " + files::Utf8(e.to) + ": " + ec.message());
      continue;
    }
    auto bytes = base::ReadWholeFile(files::Utf8(e.from));
    if (!bytes) return Fail(bytes.error().message());
    const bool job_file = e.from.extension() == ".json";
    files::PublishWriter w;
    base::Error err = w.Open(files::Utf8(e.to.parent_path()), files::Utf8(e.to.filename()));
    if (!err) err = w.Write(job_file ? Fill(*bytes, base) : *bytes);
    if (err) return Fail(err.message());
    auto got = w.Commit();
    if (!got) return Fail(got.error().message());
  }
  const std::string jobs = files::Join({base, "Documents", "vnserver"});
  const std::string appdata = files::Join(base, "AppData");
  std::printf("Laid out in %s:\n", base.c_str());
  std::printf("  the job folder %s, with the demo jobs\n", jobs.c_str());
  std::printf("  one example job per task type in %s\n", files::Join(base, "jobs").c_str());
  std::printf("Run the demo jobs with:\n");
  if (files::kNativeStyle == files::Style::kWindows) {
    std::printf("  set DODUDOVADER=%s\n  set APPDATA=%s\n  vnrun.exe\n", base.c_str(), appdata.c_str());
  } else {
    std::printf("  DODUDOVADER=%s APPDATA=%s vnrun\n", base.c_str(), appdata.c_str());
  }
  return 0;
}
