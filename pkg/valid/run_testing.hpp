// Test helpers of whole runs: a folder of input files, a fixed clock, a
// settings folder of its own and the outputs of the run read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/clock.hpp"
#include "lib/base/testing.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/files/testing.hpp"
#include "lib/parser/x12.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/validation.hpp"

namespace valid::testing {

// Records what a run notifies.
class KeepNotes : public Notifier {
 public:
  void Done() override { ++done; }
  void Notify(std::string_view format, fmt::printf_args values) override {
    notes.push_back(fmt::vsprintf(format, values));
  }
  int done = 0;
  std::vector<std::string> notes;
};

// An interchange of one purchase order that draws no item.
inline const std::string kGood =
    "ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*000000101*0*P*>~"
    "GS*PO*BUYERID*SELLERID*20260314*1200*101*X*004010~ST*850*0001~BEG*00*SA*PO-1**20260314~"
    "PO1*1*10*EA*9.95**VP*ABC-100~CTT*1~SE*5*0001~GE*1*101~IEA*1*000000101~";

// A run in a folder of its own: inputs in "in", outputs in "out", the
// success and failure folders "ok" and "bad", the control numbers in
// "ctrl", on a clock that stands at 14 December 2026 16:05:09 UTC.
class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    base::testing::PinTZ("UTC");
    clock_ = std::make_unique<base::FakeClock>(base::testing::Utc(2026, 12, 14, 16, 5, 9));
    base::SetClock(clock_.get());
    SetStdDir(VN_X12_DIR);
    std::filesystem::create_directories(files::Path(Path("ctrl")));
    SetCtrlDir(Path("ctrl"));
    v = NewValidation();
    v.InputGlob = files::Join(Path("in"), "*.edi");
    v.OutputDir = Path("out");
    std::filesystem::create_directories(files::Path(Path("out")));
  }
  void TearDown() override { base::SetClock(nullptr); }

  std::string Path(std::string_view name) const { return files::Join(dir.path(), name); }
  std::string Input(const std::string& name, const std::string& bytes) { return dir.Write("in/" + name, bytes); }

  // The names in a folder of the run (sorted), and a file's bytes. Names of
  // the reserved form of publishing temporaries (the runs' claims and
  // locks) are left to Reserved.
  std::vector<std::string> Names(std::string_view sub) const { return Listed(sub, false); }
  std::vector<std::string> Reserved(std::string_view sub) const { return Listed(sub, true); }
  std::vector<std::string> Listed(std::string_view sub, bool reserved) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(files::Path(Path(sub)), ec)) {
      std::string name = files::Utf8(e.path().filename());
      if (files::IsPublishTemp(name) == reserved) out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Read(std::string_view sub, std::string_view name) const {
    return files::testing::ReadAll(files::Join({dir.path(), sub, name}));
  }

  std::pair<Stats, base::Error> Execute() { return v.Execute(notes); }

  files::testing::TempDir dir;
  std::unique_ptr<base::FakeClock> clock_;
  Validation v;
  KeepNotes notes;
};

// The segments of an acknowledgement, split at its terminator "~" (line
// ends dropped).
inline std::vector<std::string> Segments(const std::string& ack) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < ack.size()) {
    while (start < ack.size() && (ack[start] == '\r' || ack[start] == '\n')) ++start;
    size_t end = ack.find('~', start);
    if (end == std::string::npos) {
      if (start < ack.size()) out.push_back(ack.substr(start));
      break;
    }
    out.push_back(ack.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The segments of an acknowledgement as the project's X12 reader reads
// them, written again with "*" and ":" whatever its separators were; a
// reader error fails the test.
inline std::vector<std::string> ReadBack(const std::string& ack) {
  std::istringstream in(ack);
  parser::X12 reader(in);
  std::vector<std::string> out;
  while (reader.Scan()) {
    std::string line;
    if (reader.Segment().Text == "ISA") {
      // A later ISA's component separator is no separator there.
      line = reader.Segment().Raw;
      for (char& c : line) {
        if (c == reader.Separators().element) c = '*';
      }
      out.push_back(line);
      continue;
    }
    int last = -1;
    for (const parser::Element& e : reader.Segment().Elems) {
      const int element = std::stoi(e.Name.substr(0, e.Name.find(':')));
      if (element > 0) line += element == last ? ":" : "*";
      line += e.Text;
      last = element;
    }
    out.push_back(line);
  }
  EXPECT_FALSE(reader.Err()) << reader.Err().message() << "\n" << ack;
  return out;
}

}  // namespace valid::testing
