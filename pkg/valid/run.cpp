// The validation run: the file loop, the outputs of each file and the moves
// to the success and failure folders.
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

#include <fmt/printf.h>

#include "lib/base/clock.hpp"
#include "lib/base/quote.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/sys/copy.hpp"
#include "pkg/valid/acks.hpp"
#include "pkg/valid/reports.hpp"
#include "pkg/valid/runner.hpp"
#include "pkg/valid/state.hpp"

namespace valid {

namespace {

// A stream into a file being published: every write is checked, and the
// first failure is kept (and ends every later write), so that an output
// cut short by a full disk is never published.
class PublishBuf : public std::streambuf {
 public:
  explicit PublishBuf(files::PublishWriter& w) : w_(w) {}
  const base::Error& error() const { return err_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (err_) return 0;
    err_ = w_.Write(std::string_view(s, static_cast<size_t>(n)));
    return err_ ? 0 : n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  files::PublishWriter& w_;
  base::Error err_;
};

// Calls Done of the notifier on every way out of the run.
struct DoneAtEnd {
  Notifier& n;
  ~DoneAtEnd() { n.Done(); }
};

}  // namespace

std::pair<Stats, base::Error> Validation::Execute(Notifier& notifier) {
  DoneAtEnd done{notifier};
  Stats stats;
  ReplaceStopSignal();
  skipped.clear();
  if (InputGlob.empty()) return {stats, base::Errorf("Missing input %s", base::Quote(InputGlob))};
  excl.clear();
  for (size_t start = 0;;) {
    const size_t comma = Exclude.find(',', start);
    excl.insert(Exclude.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  auto names = files::GlobPath(InputGlob);
  if (!names) return {stats, names.error()};
  for (const std::string& name : *names) {
    // Only files are checked: a folder that the pattern matches is no
    // input, and a pipe or a device would hold the run (or never end).
    auto info = sys::StatPath(name);
    if (info && info->kind == sys::FileKind::kFolder) continue;
    // Gone since it was listed: another job on the same folder took it.
    if (info && info->kind == sys::FileKind::kMissing && !info->link) continue;
    if (info && info->kind != sys::FileKind::kRegular) {
      const std::string what = info->kind == sys::FileKind::kMissing
                                   ? "symbolic link to nothing"
                                   : fmt::format("{}{}", info->link ? "symbolic link to a " : "",
                                                 sys::FileKindName(info->kind));
      skipped.push_back({name, fmt::format("not a regular file ({})", what)});
      continue;
    }
    runtime = Runtime();
    runtime.segTerm = Segmsep;
    runtime.eleTerm = Elemsep;
    runtime.subeleTerm = Subelemsep;
    InputDir = files::Dir(name);
    const std::string base = files::Base(name);
    InputFileBase = base.substr(0, base.size() - files::Ext(base).size());
    auto [n, err] = execute(name);
    if (err) {
      Notifyf(notifier, "Input file: %s. Critical error: %s\n", base::Quote(name), err.message());
      return {stats, err};
    }
    Notifyf(notifier, "Input file: %s. Total EDI errors: %d\n", base::Quote(name), n);
    stats.Add(n);
    if (n > 0) stats.Fail();
    else stats.Success();
  }
  const auto [success, fail] = stats.FileCounts();
  if (fail == 0) {
    Notifyf(notifier, "Validation found no errors. Total %d of files.", success);
  } else {
    Notifyf(notifier, "Validation found %d error(s). Failed %d in total %d of file(s).", stats.ErrCount(), fail,
            success + fail);
  }
  return {stats, {}};
}

std::pair<int, base::Error> Validation::execute(const std::string& fileName) {
  std::unique_ptr<Runner> runner = NewRunner(*this);
  if (base::Error err = runner->MainValidate(fileName)) {
    // The run ends with this error either way; a file that cannot be moved
    // stays where it is.
    if (!FailDir.empty()) (void)MoveFile(fileName, FailDir);
    return {0, err};
  }
  // Without all its outputs the file stays, to be checked again.
  if (base::Error err = runner->ProduceOutputs()) return {0, err};
  const int n = ItemsCount();
  if (n == 0 && !SuccessDir.empty()) {
    if (base::Error err = MoveFile(fileName, SuccessDir)) {
      return {n, base::Wrapf(err, "Unable to move input file to success folder\n%s", SuccessDir)};
    }
  } else if (n > 0 && !FailDir.empty()) {
    if (base::Error err = MoveFile(fileName, FailDir)) {
      return {n, base::Wrapf(err, "Unable to move input file to failed folder\n%s", FailDir)};
    }
  }
  return {n, {}};
}

std::string Validation::CreateFileName(std::string_view ext) const {
  const std::string joined = files::Join(OutputDir.empty() ? InputDir : OutputDir, OutputFile);
  const base::CivilTime t = base::LocalTime(base::Now());
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  const std::string date = fmt::sprintf("%04d%02d%02d", t.year, t.month, t.day);
  const std::string time = fmt::sprintf("%02d%02d%02d", hour12, t.minute, t.second);
  const std::string nano = std::to_string(t.nanos);
  const std::pair<std::string_view, const std::string*> macros[] = {
      {"{input}", &InputFileBase}, {"{date}", &date}, {"{time}", &time}, {"{nano}", &nano}};
  // One pass, so that a macro's text inside the input's name stays as it is.
  std::string out;
  for (size_t i = 0; i < joined.size();) {
    bool replaced = false;
    for (const auto& [macro, value] : macros) {
      if (std::string_view(joined).substr(i).starts_with(macro)) {
        out += *value;
        i += macro.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += joined[i++];
  }
  out += '.';
  out += ext;
  return out;
}

base::Error Validation::MoveFile(const std::string& fileName, const std::string& folder) const {
  std::string slashed = fileName;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  const std::string name = files::Base(slashed, files::Style::kPosix);
  auto moved = files::PublishMove(fileName, folder, name);
  if (!moved) return base::Wrapf(moved.error(), "Failed to move file %s\n", files::Join(folder, name));
  return {};
}

base::Error Runner::ProduceOutputs() {
  Validation& v = current_;
  struct Choice {
    bool on;
    std::unique_ptr<ReportProducer> producer;
  };
  Choice choices[] = {
      {v.OutHTML, std::make_unique<OutputHtml>()}, {v.OutCSV, std::make_unique<OutputCsv>()},
      {v.OutTxt, std::make_unique<OutputTxt>()},   {v.Out997, std::make_unique<Output997>()},
      {v.Out999, std::make_unique<Output999>()},   {v.OutTA1, std::make_unique<OutputTa1>()},
      {v.OutCLI, std::make_unique<OutputConsole>()},
  };
  for (Choice& c : choices) {
    if (!c.on) continue;
    const std::string ext = c.producer->Ext();
    // Without a group there is nothing to acknowledge (the reports say
    // so), and an empty file would reach the partner as one.
    if ((ext == "997" || ext == "999") && !HasGroup(v)) continue;
    const std::string name = v.CreateFileName(ext);
    if (ext == "cli") {
      base::Error err = c.producer->Output(std::cout, name, v, v.Trace);
      std::cout.flush();
      if (err) return err;
      continue;
    }
    files::PublishWriter w;
    if (base::Error err = w.Open(files::Dir(name), files::Base(name))) {
      return base::Wrapf(err, "Unable to create output file. Check if path is valid and write enabled for\n%s", name);
    }
    PublishBuf buf(w);
    std::ostream os(&buf);
    base::Error err = c.producer->Output(os, name, v, v.Trace);
    if (!err) err = buf.error();
    if (err) {
      w.Abandon();
      return err;
    }
    auto published = w.Commit();
    if (!published) return published.error();
  }
  return {};
}

}  // namespace valid
