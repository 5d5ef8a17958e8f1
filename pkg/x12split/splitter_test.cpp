#include "pkg/x12split/splitter.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "lib/base/clock.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/parser/segment.hpp"

namespace x12split {
namespace {

using files::testing::ReadAll;
using files::testing::TempDir;

// The node-x12 cross-check: why it cannot run here, or empty when it can.
std::string NodeMissing() {
#ifndef VN_NODE
  return "node is not available to this build; the node-x12 cross-check is skipped";
#else
  if (!std::filesystem::exists(files::Path(files::Join({VN_NODE_MODULES, "node-x12", "package.json"})))) {
    return "node-x12 is not installed (run scripts/npm-deps); the node-x12 cross-check is skipped";
  }
  return "";
#endif
}

// Runs the node-x12 check script over `names`; its report goes to `report`.
bool NodeParses(const std::vector<std::string>& names, std::string* report) {
#ifndef VN_NODE
  (void)names;
  (void)report;
  return false;
#else
  TempDir tmp;
  const std::string out = tmp.At("report.txt");
  std::string cmd = std::string("NODE_PATH='") + VN_NODE_MODULES + "' '" + VN_NODE + "' '" + VN_SOURCE_DIR +
                    "/testdata/node_x12_check.js'";
  for (const auto& n : names) cmd += " '" + n + "'";
  cmd += " >'" + out + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  *report = ReadAll(out);
  return rc == 0;
#endif
}

std::string Fixture(const std::string& name) { return files::Join({VN_SOURCE_DIR, "testdata", name}); }

// The files of `dir` ordered by their leading number.
std::vector<std::string> Outputs(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(files::Path(dir))) {
    names.push_back(files::Utf8(e.path()));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(files::Base(a)) < std::stoi(files::Base(b));
  });
  return names;
}

// Splits the segments of a fixture at its terminators, line ends kept with
// the segment before them.
std::vector<std::string> Segments(const std::string& bytes) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    cur.push_back(bytes[i]);
    if (bytes[i] == '~') {
      while (i + 1 < bytes.size() && (bytes[i + 1] == '\r' || bytes[i + 1] == '\n')) cur.push_back(bytes[++i]);
      out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The expected output: the input's segments at the given positions.
std::string Pick(const std::string& input, std::vector<int> at) {
  auto segs = Segments(input);
  std::string out;
  for (int i : at) out += segs[static_cast<std::size_t>(i)];
  return out;
}

// What a split of `fixture` gives: its output files in number order and the
// error.
struct Result {
  std::vector<std::string> outputs;  // bytes of each
  std::vector<std::string> names;
  std::string err;
  std::int64_t count = 0;
};

Result SplitFixture(const std::string& fixture, WaitLimits limits = {}) {
  TempDir out;
  Splitter s(limits);
  Counted got = s.Write({}, Fixture(fixture), out.path());
  Result r;
  r.err = got.err.message();
  r.count = got.count;
  for (const auto& n : Outputs(out.path())) {
    r.outputs.push_back(ReadAll(n));
    r.names.push_back(files::Base(n));
  }
  return r;
}

TEST(SplitterTest, Fixtures) {
  struct Case {
    std::string fixture;
    std::vector<std::vector<int>> outputs;  // segment positions of each output
    std::string err;                        // after the input's name
  };
  // Segment positions in the fixtures: ISA 0, GS 1, then the sets.
  const std::vector<Case> cases = {
      {"one_set.edi", {{0, 1, 2, 3, 4, 5, 6, 7}}, ""},
      // Both sets carry the group's own GE, which still counts two sets.
      {"two_sets.edi", {{0, 1, 2, 3, 4, 5, 10, 11}, {0, 1, 6, 7, 8, 9, 10, 11}}, ""},
      // Each group's set is closed by its own GE and the one IEA.
      {"two_groups.edi", {{0, 1, 2, 3, 4, 5, 6, 13}, {0, 7, 8, 9, 10, 11, 12, 13}}, ""},
      {"two_interchanges.edi", {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}}, ""},
      {"ta1_only.edi", {}, "x12split: \"TA1\" segment before expected ST"},
      {"empty_group.edi", {}, "x12split: \"IEA\" segment before expected ST"},
      // No partial file is left behind, and no set without its trailers.
      {"no_se.edi", {}, "x12split: transaction set \"ST*850*0001\" has no SE"},
      {"no_trailers.edi", {}, "x12split: transaction set \"ST*850*0001\" has no GE after its SE"},
      {"no_iea.edi", {}, "x12split: transaction set \"ST*850*0001\" has no IEA after its SE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Result r = SplitFixture(c.fixture);
    EXPECT_EQ(r.err, c.err.empty() ? "" : Fixture(c.fixture) + ": " + c.err);
    ASSERT_EQ(r.outputs.size(), c.outputs.size());
    const std::string input = ReadAll(Fixture(c.fixture));
    for (std::size_t i = 0; i < r.outputs.size(); ++i) {
      EXPECT_EQ(r.outputs[i], Pick(input, c.outputs[i])) << r.names[i];
      EXPECT_EQ(r.names[i].rfind(std::to_string(i + 1) + "_" + files::Base(c.fixture).substr(0, 4), 0), 0u)
          << r.names[i];
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.count, static_cast<int>(c.outputs.size()));
    }
  }
}

// Terminators written as a multi-byte character, a byte-order mark, an
// indented file, missing line breaks: every output holds the set's segments
// whole, each followed by the terminator and the line end after the ISA.
TEST(SplitterTest, BytesBetweenSegments) {
  for (const char* f : {"ellipsis_crlf", "umlaut_lf", "bom_crlf", "indented", "missing_break",
                        "ellipsis_missing_break"}) {
    SCOPED_TRACE(f);
    const Result r = SplitFixture(std::string(f) + ".edi");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.outputs.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(r.outputs[i], ReadAll(Fixture("want/" + std::string(f) + "." + std::to_string(i + 1))));
    }
  }
}

// Each interchange is read by the separators of its own ISA, and its sets
// are written with them; a later header that cannot be read so fails the
// input, naming the byte where it starts, and the sets before it stay.
TEST(SplitterTest, EachInterchangeByItsOwnSeparators) {
  const Result r = SplitFixture("two_separators.edi");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.count, 2);
  ASSERT_EQ(r.outputs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.outputs[i], ReadAll(Fixture("want/two_separators." + std::to_string(i + 1))));
  }
  const std::string input = ReadAll(Fixture("two_separators.edi"));
  const std::size_t second = input.find("ISA|");
  TempDir dir;
  const std::string cut = dir.Write("cut.edi", input.substr(0, second + 60));
  Counted got = Splitter().Write({}, cut, dir.Mkdir("out"));
  EXPECT_EQ(got.err.message(),
            cut + ": parser: the interchange that starts at byte " + std::to_string(second) +
                " ends within its ISA header");
  const auto names = Outputs(dir.At("out"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(ReadAll(names[0]), ReadAll(Fixture("want/two_separators.1")));
}

// A segment without a tag inside a set is part of the set; before the
// first ST it is the segment out of place.
TEST(SplitterTest, SegmentWithoutTag) {
  const std::string one = ReadAll(Fixture("one_set.edi"));
  TempDir dir;
  std::string with = one;
  with.insert(with.find("PO1*"), "*IC*SUPPORT~");
  Counted got = Splitter().Write({}, dir.Write("in.edi", with), dir.Mkdir("out"));
  EXPECT_EQ(got.err.message(), "");
  const auto names = Outputs(dir.At("out"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(ReadAll(names[0]), with);
  std::string before = one;
  before.insert(before.find("GS*"), "*IC*SUPPORT~");
  const std::string in = dir.Write("before.edi", before);
  got = Splitter().Write({}, in, dir.Mkdir("out2"));
  EXPECT_EQ(got.err.message(), in + ": x12split: \"*IC*SUPPORT\" segment before expected ST");
}

// However few sets may wait in memory and in open files for their trailers,
// the outputs are the same: beyond the limits the trailers are read ahead.
TEST(SplitterTest, WaitLimitsChangeNoOutput) {
  const std::vector<WaitLimits> limits = {
      {0, 0, 0},      // every set read ahead for
      {0, 0, 1},      // to its file at once, one open file
      {100, 1 << 20, 1000},  // to its file once 100 bytes wait
      {1 << 20, 64, 1000},   // written as it is read
  };
  for (const char* f : {"two_sets.edi", "two_groups.edi", "two_interchanges.edi", "two_separators.edi",
                        "ellipsis_crlf.edi",
                        "no_trailers.edi", "no_iea.edi"}) {
    SCOPED_TRACE(f);
    const Result want = SplitFixture(f);
    for (const WaitLimits& l : limits) {
      SCOPED_TRACE(testing::Message() << l.memory << " " << l.set_in_memory << " " << l.open_files);
      const Result got = SplitFixture(f, l);
      EXPECT_EQ(got.outputs, want.outputs);
      EXPECT_EQ(got.err, want.err);
    }
  }
}

TEST(SplitterTest, OutputsParseWithNodeX12) {
  const std::string why = NodeMissing();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir out;
  for (const char* f : {"two_sets.edi", "two_groups.edi", "two_interchanges.edi"}) {
    ASSERT_TRUE(Splitter().Write({}, Fixture(f), out.path()).err.ok());
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(files::Path(out.path()))) {
    names.push_back(files::Utf8(e.path()));
  }
  ASSERT_EQ(names.size(), 6u);
  std::string report;
  EXPECT_TRUE(NodeParses(names, &report)) << report;
}

#ifndef _WIN32
// A process that runs out of open files while sets wait in theirs reads
// the trailers ahead instead, and every set is still written.
TEST(SplitterTest, OutOfOpenFilesReadsAhead) {
#if defined(__SANITIZE_ADDRESS__)
  // The type checks that come with it open a pipe to look at memory, and
  // fail once no file can be opened.
  GTEST_SKIP() << "not under the address sanitizer, whose checks need open files";
#endif
  std::string input = ReadAll(Fixture("one_set.edi")).substr(0, 106) + "GS*PO*S*R*20200101*1253*1*X*004010~";
  for (int i = 0; i < 100; ++i) input += fmt::format("ST*850*{0:04}~BEG*00*SA*PO{0}**20200101~SE*3*{0:04}~", i);
  input += "GE*100*1~IEA*1*000000001~";
  TempDir dir;
  dir.Write("in.edi", input);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 40;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every set goes to its file as it is read; only the open files run out.
  Counted got = Splitter({1 << 20, 64, 1000}).Write({}, dir.At("in.edi"), dir.Mkdir("out"));
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(got.err.ok()) << got.err.message();
  const auto names = Outputs(dir.At("out"));
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(ReadAll(names[57]), input.substr(0, 106) + "GS*PO*S*R*20200101*1253*1*X*004010~" +
                                    "ST*850*0057~BEG*00*SA*PO57**20200101~SE*3*0057~GE*100*1~IEA*1*000000001~");
}
#endif

TEST(SplitterTest, NumberingGoesOnOverInputsAndNamesFollowTheInput) {
  TempDir dir;
  dir.Write("in/a.edi", ReadAll(Fixture("two_sets.edi")));
  dir.Write("in/b", ReadAll(Fixture("one_set.edi")));
  dir.Mkdir("in/c.folder");  // matched by the pattern, not an input
  // A name that is taken is never written over: the set takes the next
  // free one.
  dir.Write("in/1_a2024-01-05-03-04-05_split.edi", "someone else's");
  base::CivilTime when;
  when.year = 2024;
  when.month = 1;
  when.day = 5;
  when.hour = 15;
  when.minute = 4;
  when.second = 5;
  base::FakeClock clock(*base::FromLocal(when));
  base::SetClock(&clock);
  Splitter s;
  // No output folder: the files go next to their input.
  Counted got = s.Write({}, dir.At("in/[a-c]*"), "");
  // A second run in the same second takes further names again.
  Counted again = Splitter().Write({}, dir.At("in/a.edi"), "");
  base::SetClock(nullptr);
  ASSERT_TRUE(got.err.ok()) << got.err.message();
  ASSERT_TRUE(again.err.ok()) << again.err.message();
  // The folder is passed over with a reason.
  ASSERT_EQ(s.skipped().size(), 1u);
  EXPECT_EQ(s.skipped()[0].path, dir.At("in/c.folder"));
  EXPECT_EQ(s.skipped()[0].why, "a folder, not a file");
  EXPECT_EQ(got.count, 3);
  EXPECT_EQ(s.fileCount(), 3);
  auto names = files::Glob(dir.At("in"), "*_split*");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"1_a2024-01-05-03-04-05_split.edi",
                                              "1_a2024-01-05-03-04-05_split_2.edi",
                                              "1_a2024-01-05-03-04-05_split_3.edi",
                                              "2_a2024-01-05-03-04-05_split.edi",
                                              "2_a2024-01-05-03-04-05_split_2.edi",
                                              "3_b2024-01-05-03-04-05_split"}));
  EXPECT_EQ(ReadAll(dir.At("in/1_a2024-01-05-03-04-05_split.edi")), "someone else's");
  EXPECT_EQ(ReadAll(dir.At("in/1_a2024-01-05-03-04-05_split_2.edi")),
            ReadAll(dir.At("in/1_a2024-01-05-03-04-05_split_3.edi")));
  // The same splitter goes on counting.
  TempDir out;
  EXPECT_EQ(s.Write({}, dir.At("in/b"), out.path()).count, 4);
}

TEST(SplitterTest, Errors) {
  TempDir dir;
  const std::string input = dir.Write("x.edi", ReadAll(Fixture("two_sets.edi")));
  {
    // Stopped before the call: nothing is handled.
    std::stop_source stop;
    stop.request_stop();
    Counted got = Splitter().Write(stop.get_token(), input, dir.Mkdir("out1"));
    EXPECT_TRUE(base::Is(got.err, ErrCancel));
    EXPECT_EQ(got.err.message(), "x12split: cancelled");
    EXPECT_TRUE(Outputs(dir.At("out1")).empty());
  }
  {
    // The set is counted even though its file cannot be made; the text
    // names the file, then the system's reason.
    Counted got = Splitter().Write({}, input, dir.At("missing/folder"));
    EXPECT_EQ(got.count, 1);
    EXPECT_EQ(got.err.message().rfind(input + ": x12split: ", 0), 0u) << got.err.message();
    EXPECT_NE(got.err.message().find(files::Join(dir.At("missing/folder"), "1_x")), std::string::npos)
        << got.err.message();
  }
  {
    Counted got = Splitter().Write({}, dir.At("x[.edi"), dir.path());
    EXPECT_TRUE(base::Is(got.err, files::ErrBadPattern()));
  }
  {
    // Of several inputs, the one that fails is named, then the reader's
    // text; the sets of the inputs before it stay.
    dir.Write("many/a.edi", ReadAll(Fixture("one_set.edi")));
    const std::string bad = dir.Write("many/b.edi", "GS*not an interchange but long enough to be looked at as "
                                                    "one, more than a hundred and twenty-five bytes of it in "
                                                    "all, to be sure of that.");
    dir.Write("many/c.edi", ReadAll(Fixture("one_set.edi")));
    Counted got = Splitter().Write({}, dir.At("many/*.edi"), dir.Mkdir("out2"));
    EXPECT_EQ(got.err.message(), bad + ": parser: file does not start with ISA");
    EXPECT_TRUE(base::Is(got.err, parser::ErrNoISA));
    EXPECT_EQ(Outputs(dir.At("out2")).size(), 1u);
  }
  {
    // A segment of 20 MB without terminator is quoted by its first 64
    // bytes, in the error as in the job log.
    const std::string isa = ReadAll(Fixture("one_set.edi")).substr(0, 106);
    for (const std::string& at : {std::string(""), std::string("ST*850*")}) {
      SCOPED_TRACE(at);
      const std::size_t size = at.empty() ? 20'000'000 : 1'000'000;
      const std::string big =
          dir.Write("big.edi", isa + "GS*PO*S*R*20200101*1253*1*X*004010~\n" + at + std::string(size, 'x'));
      Counted got = Splitter().Write({}, big, dir.Mkdir("out3"));
      const std::string quoted = "\"" + at + std::string(64 - at.size(), 'x') + "\"\xE2\x80\xA6";
      EXPECT_EQ(got.err.message(), big + (at.empty() ? ": x12split: " + quoted + " segment before expected ST"
                                                     : ": x12split: transaction set " + quoted + " has no SE"));
      EXPECT_TRUE(Outputs(dir.At("out3")).empty());
    }
  }
}

// A segment far longer than what the split hands on at once reaches its
// set's file whole, first or last in the set, in memory or read ahead for.
TEST(SplitterTest, LongSegmentsGoWhole) {
  const std::string isa = ReadAll(Fixture("one_set.edi")).substr(0, 106) + "\r\n";
  const std::string gs = "GS*PO*S*R*20200101*1253*1*X*004010~\r\n";
  const std::string bin = "BIN*3000000*" + std::string(3'000'000, 'b') + "~\r\n";
  const std::string se = "SE*3*0001~\r\n", trailers = "GE*1*1~\r\nIEA*1*000000001~\r\n";
  for (const std::string& set : {"ST*275*0001~\r\n" + bin + se, "ST*275*" + std::string(400'000, 's') + "~\r\n" + se}) {
    for (const WaitLimits& limits : {WaitLimits{}, WaitLimits{0, 0, 0}}) {
      TempDir dir;
      const std::string input = isa + gs + set + trailers;
      Counted got = Splitter(limits).Write({}, dir.Write("in.edi", input), dir.Mkdir("out"));
      ASSERT_TRUE(got.err.ok()) << got.err.message();
      const auto names = Outputs(dir.At("out"));
      ASSERT_EQ(names.size(), 1u);
      EXPECT_TRUE(ReadAll(names[0]) == input);
    }
  }
}

// An ISA one byte short puts its terminator at byte 104: the file fails,
// named, and no set of it is written.
TEST(SplitterTest, HeaderOfTheWrongLength) {
  TempDir dir;
  std::string input = ReadAll(Fixture("two_sets.edi"));
  input.erase(40, 1);
  const std::string in = dir.Write("short.edi", input);
  Counted got = Splitter().Write({}, in, dir.Mkdir("out"));
  EXPECT_EQ(got.err.message(), in + ": " + parser::ErrBadISA.message());
  EXPECT_TRUE(base::Is(got.err, parser::ErrBadISA));
  EXPECT_EQ(got.count, 0);
  EXPECT_TRUE(Outputs(dir.At("out")).empty());
}

TEST(SplitterTest, SegmentsOutsideSets) {
  // An SE with no open set, and segments between an SE and the next ST, are
  // written nowhere; a set cut off by the next ST, or whose group or
  // interchange ends without its trailer, leaves no file.
  const std::string isa = ReadAll(Fixture("one_set.edi")).substr(0, 106);
  const std::string gs = "GS*PO*S*R*20200101*1253*1*X*004010~";
  struct Case {
    std::string body;
    std::vector<std::string> outputs;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"ST*1*1~SE*2*1~SE*9*9~NTE*x~ST*1*2~SE*2*2~GE*2*1~IEA*1*1~",
       {isa + gs + "ST*1*1~SE*2*1~GE*2*1~IEA*1*1~", isa + gs + "ST*1*2~SE*2*2~GE*2*1~IEA*1*1~"}, ""},
      {"ST*1*1~ST*1*2~SE*2*2~GE*2*1~IEA*1*1~", {}, "x12split: transaction set \"ST*1*1\" has no SE"},
      {"SE*1*1~", {}, "x12split: \"SE\" segment before expected ST"},
      {"ST*1*1~SE*2*1~", {}, "x12split: transaction set \"ST*1*1\" has no GE after its SE"},
      {"ST*1*1~SE*2*1~GE*1*1~", {}, "x12split: transaction set \"ST*1*1\" has no IEA after its SE"},
      {"ST*1*1~SE*2*1~" + gs, {}, "x12split: transaction set \"ST*1*1\" has no GE after its SE"},
      {"ST*1*1~SE*2*1~GE*1*1~" + isa, {}, "x12split: transaction set \"ST*1*1\" has no IEA after its SE"},
      // The sets of an interchange that is whole stay.
      {"ST*1*1~SE*2*1~GE*1*1~IEA*1*1~" + isa + gs + "ST*1*2~SE*2*2~",
       {isa + gs + "ST*1*1~SE*2*1~GE*1*1~IEA*1*1~"}, "x12split: transaction set \"ST*1*2\" has no GE after its SE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TempDir out;
    const std::string bytes = isa + gs + c.body;
    std::istringstream r(bytes);
    const Reopen again = [&bytes](base::Error*) { return std::make_unique<std::istringstream>(bytes); };
    for (const WaitLimits& limits : {WaitLimits{}, WaitLimits{0, 0, 0}}) {
      r.clear();
      r.seekg(0);
      TempDir out;
      Counted got = Splitter(limits).split({}, r, again, "in.edi", out.path());
      EXPECT_EQ(got.err.message(), c.err);
      const auto names = Outputs(out.path());
      ASSERT_EQ(names.size(), c.outputs.size());
      for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadAll(names[i]), c.outputs[i]);
    }
  }
}

// A name that no folder takes gives way at the end of the input's name, at
// a character's start, so that the name fits with room for a "_10000"; the
// extension stays unless it alone is too long.
TEST(SplitterTest, LongInputNamesGiveNamesThatFit) {
  base::CivilTime when;
  when.year = 2024;
  when.month = 1;
  when.day = 5;
  when.hour = 15;
  when.minute = 4;
  when.second = 5;
  base::FakeClock clock(*base::FromLocal(when));
  base::SetClock(&clock);
  const std::string stamp = "2024-01-05-03-04-05_split";
  struct Case {
    std::string input, name;
  } cases[] = {
      {"po.edi", "12_po" + stamp + ".edi"},
      {std::string(251, 'n') + ".edi", "12_" + std::string(249 - 3 - 25 - 4, 'n') + stamp + ".edi"},
      // Two-byte characters: never cut inside one.
      {"\xc3\xa9" + std::string(250, 'e') + ".x12", "12_\xc3\xa9" + std::string(249 - 3 - 2 - 25 - 4, 'e') + stamp + ".x12"},
      {std::string(216, 'e') + "\xc3\xa9" + std::string(40, 'e') + ".edi", "12_" + std::string(216, 'e') + stamp + ".edi"},
      {"\xc3\xa9" + std::string(200, 'e') + ".edi", "12_\xc3\xa9" + std::string(200, 'e') + stamp + ".edi"},
      // An extension that alone is too long.
      {"a." + std::string(253, 'x'), "12_" + stamp + "." + std::string(249 - 3 - 25 - 1, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(mangleFile(c.input, "out", 12), files::Join("out", c.name));
  }
  base::SetClock(nullptr);
}

}  // namespace
}  // namespace x12split
