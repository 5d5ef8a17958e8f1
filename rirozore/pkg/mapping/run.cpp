// The translation run: every input file that a pattern matches, one after
// the other, into an output file named by the output-name macros.
#include <memory>
#include <streambuf>
#include <utility>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "lib/base/log.hpp"
#include "lib/base/quote.hpp"
#include "lib/files/input.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/parser/source_buf.hpp"
#include "lib/parser/x12.hpp"
#include "lib/sys/copy.hpp"
#include "rirozore/pkg/macro/macro.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"
#include "rirozore/pkg/mapping/translate.hpp"

namespace mapping {

namespace {

constexpr std::size_t kInputBuffer = 256u << 10;

// The output of one input file: written to a temporary that no listing
// shows, and given its name only once the file has been translated.
class PublishOut : public Writer {
 public:
  explicit PublishOut(files::PublishWriter& w) : w_(&w) {}
  base::Error Write(std::string_view bytes) override { return w_->Write(bytes); }

 private:
  files::PublishWriter* w_;
};

std::string FileError(std::string_view path, const base::Error& err) {
  return fmt::sprintf("file: %s, %s", base::Quote(path), err.message());
}

// The folder a pattern's matches must lie in: its folder elements up to the
// first that holds a wildcard; empty for the working folder.
std::string FixedFolder(std::string_view pattern) {
  std::string_view dir = files::Split(pattern).first;
  for (;;) {
    const std::size_t vol = files::VolumeName(dir).size();
    if (!files::HasMeta(dir.substr(vol))) break;
    while (dir.size() > vol && files::IsSeparator(dir.back())) dir.remove_suffix(1);
    dir = files::Split(dir).first;
  }
  const std::size_t vol = files::VolumeName(dir).size();
  while (dir.size() > vol + 1 && files::IsSeparator(dir.back())) dir.remove_suffix(1);
  return std::string(dir);
}

// The longest output name made: a folder takes names of 255 (bytes, or
// UTF-16 units on Windows, never more than the bytes), and a taken name gets
// a "_2" up to "_10000" before its extension.
constexpr std::size_t kMostName = 255 - 6;

// `s` cut to at most `n` bytes, at a character's start.
void CutTo(std::string& s, std::size_t n) {
  if (s.size() <= n) return;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

// `file` (a name without folder) cut so that a folder takes it: a long
// input name in "$inputfile" would otherwise fail its input at every pass,
// and the job's later tasks with it. The part before the extension gives
// way; the extension keeps the output's type, and loses its own end only
// when it alone is too long.
std::string Fitting(std::string_view file) {
  std::string name(file);
  if (name.size() <= kMostName) return name;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  std::string stem = name.substr(0, dot), ext = name.substr(dot);
  CutTo(ext, kMostName);
  CutTo(stem, kMostName - ext.size());
  return stem + ext;
}

}  // namespace

RunResult Map::Run(std::string_view input, std::string_view output, RunOptions options) {
  RunResult res;
  macro::macro names = macro::New(std::string(output));
  auto matches = files::GlobPath(input);
  if (!matches) {
    res.Err = matches.error();
    return res;
  }
  // A folder that is not there is a setting gone wrong, not "nothing to do".
  if (const std::string folder = FixedFolder(input); !folder.empty()) {
    auto info = sys::StatPath(folder);
    if (info && info->kind == sys::FileKind::kMissing) {
      res.Err = base::Errorf("input folder %s does not exist", base::Quote(folder));
      return res;
    }
    if (info && info->kind != sys::FileKind::kFolder) {
      res.Err = base::Errorf("input folder %s is not a folder", base::Quote(folder));
      return res;
    }
  }
  const bool names_input = output.find("$inputfile") != std::string_view::npos;
  for (const std::string& path : *matches) {
    // A name that would make "$inputfile" name a folder (".." from
    // "...edi") could put the output outside the folder the pattern names.
    if (const std::string base = macro::BaseName(path); names_input && !macro::PlainName(base)) {
      auto info = sys::StatPath(path);
      if (!info || info->link || info->kind != sys::FileKind::kFolder) {
        res.Skipped.push_back({path, fmt::sprintf("its name gives $inputfile the text %s, which names no file; "
                                                  "rename it to have it translated",
                                                  base::Quote(base))});
        continue;
      }
    }
    // Only the folder's own regular files are translated: a folder that the
    // pattern matches is not an input, a pipe or device could hang the job
    // or never end, and a link is never read through.
    files::OpenedInput opened = files::OpenInput(path);
    if (!opened.skip.empty()) {
      res.Skipped.push_back({path, opened.skip});
      continue;
    }
    if (opened.err) {
      res.Err = base::Wrapf(opened.err, "%s", FileError(path, opened.err));
      return res;
    }
    parser::SourceBuf buf(std::move(opened.file), kInputBuffer);
    std::istream in(&buf);

    std::string name = names.GenerateName(path);
    if (const auto [folder, file] = files::Split(name); file.size() > kMostName) {
      name = files::Join(folder, Fitting(file));
    }
    // A folder is no output name: the output would otherwise go beside it
    // under a "_2" name, where nobody looks for it.
    if (auto at = sys::StatPath(name); at && at->kind == sys::FileKind::kFolder) {
      res.Err = base::Errorf("%s", FileError(name, base::Error("it is a folder, not a file name")));
      return res;
    }
    auto [folder, file] = files::Split(name);
    files::PublishWriter pub;
    if (base::Error err = pub.Open(folder, file, {.sync = options.sync_each, .sync_folder = false})) {
      res.Err = base::Wrapf(err, "%s", FileError(name, err));
      return res;
    }
    PublishOut out(pub);

    base::Error err;
    std::vector<std::string> warnings;
    if (Direction == "output") {
      auto edi = NewEDIOutput(*this, out);
      FlatMatcher m;
      err = m.Run(*this, in, *edi);
      warnings = std::move(m.Warnings);
    } else {
      auto flat = NewFlatOutput(*this, out);
      if (!flat) {
        // A map error, the same for every file.
        res.Err = flat.error();
        return res;
      }
      EDIMatcher m;
      err = m.Run(*this, in, **flat);
      warnings = std::move(m.Warnings);
    }
    // A read that failed ends the CSV and XML readers as the end of the
    // input would: the file was not read whole.
    if (base::Error read = buf.ReadError(); read && (!err || base::Is(err, ErrDuringProcessing()))) {
      err = base::Wrapf(read, "read: %s", read.message());
    }
    // A file that ends with warnings was still translated to its end, and
    // its output is complete; any other failure leaves no output.
    const bool complete = !err || base::Is(err, ErrDuringProcessing());
    if (complete) {
      // The control numbers are stored already: an output published after
      // a failed store could repeat its numbers in the next one.
      auto got = pub.Commit();
      if (!got) {
        err = got.error();
      } else {
        res.Published.push_back(files::MadeAt(*got));
        if (!err) base::Logf("translated %s to %s\n", path, *got);
      }
    } else {
      pub.Abandon();
    }
    if (err) {
      res.Err = base::Wrapf(err, "%s", FileError(path, err));
      res.Warnings = std::move(warnings);
      return res;
    }
  }
  return res;
}

}  // namespace mapping
