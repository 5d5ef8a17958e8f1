#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

#include "lib/base/testing.hpp"
#include "lib/files/testing.hpp"
#include "lib/sys/filelock.hpp"
#include "lib/sys/process.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"
#include "rirozore/pkg/mapping/testdata/controlnum_steps.hpp"

namespace mapping {
namespace {

using files::testing::ReadAll;
using files::testing::TempDir;
using testing::kEnvelopeMap;
using testing::OneInterchange;

std::string WriteMap(const TempDir& dir, const std::string& name, const std::string& text = kEnvelopeMap) {
  return dir.Write(name, text);
}

std::string Numbers(int64_t isa, int64_t gs, int64_t st) {
  return "{\n    \"ISAControl\": " + std::to_string(isa) + ",\n    \"GSControl\": " + std::to_string(gs) +
         ",\n    \"STControl\": " + std::to_string(st) + "\n}\n";
}

bool Exists(const std::string& path) { return std::filesystem::exists(files::Path(path)); }

TEST(ControlNum, FileBesideTheMap) {
  TempDir dir;
  struct Case {
    const char* map;
    const char* file;
  } cases[] = {{"orders.vnmap", "controlnum-orders.json"},
               {"orders.map", "controlnum-orders.map.json"},
               {"a.b.vnmap", "controlnum-a.b.json"}};
  for (const auto& c : cases) {
    auto m = LoadFile(WriteMap(dir, c.map));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ControlNumFile(), dir.At(c.file));
  }
  // A map never loaded or saved keeps its numbers in the working folder.
  EXPECT_EQ(Map().ControlNumFile(), "controlnum-.json");
}

TEST(ControlNum, ReadAtTheStartOfEachFile) {
  TempDir dir;
  std::string map = WriteMap(dir, "orders.vnmap");
  std::string file = dir.At("controlnum-orders.json");
  struct Case {
    const char* bytes;  // null: no file
    tscript::ControlNums want;
    const char* error;  // null: no error
  } cases[] = {
      {nullptr, {1, 1, 1}, nullptr},
      {"{\"ISAControl\": 5}", {5, 1, 1}, nullptr},
      {"{\"STControl\": 7, \"GSControl\": 6, \"ISAControl\": 5, \"Other\": \"x\"}", {5, 6, 7}, nullptr},
      // Numbers that no longer fit nine digits start again at 1.
      {"{\"ISAControl\": 100000000, \"GSControl\": 0, \"STControl\": -4}", {1, 1, 1}, nullptr},
      {"{\"ISAControl\": 99999999}", {99999999, 1, 1}, nullptr},
      // A file that is there but cannot be decoded stops the run.
      {"", {}, "decode "},
      {"{\"ISAControl\": 5", {}, "decode "},
      {"{\"ISAControl\": \"5\"}", {}, "ISAControl is not an integer"},
      {"{\"ISAControl\": 5.5}", {}, "ISAControl is not an integer"},
      {"{\"ISAControl\": 99999999999999999999}", {}, "ISAControl is not an integer"},
      {"[1, 2, 3]", {}, "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes ? c.bytes : "(no file)");
    std::filesystem::remove(files::Path(file));
    if (c.bytes) dir.Write("controlnum-orders.json", c.bytes);
    auto m = LoadFile(map);
    ASSERT_TRUE(m);
    base::Error err = m->CompileScripts();
    if (c.error) {
      ASSERT_TRUE(err);
      EXPECT_NE(err.message().find(c.error), std::string::npos) << err.message();
      EXPECT_NE(err.message().find(file), std::string::npos) << err.message();
      // The lock is let go on the way out.
      auto lock = sys::TryLockFile(file + ".lock");
      ASSERT_TRUE(lock);
      EXPECT_TRUE(lock->Held());
      continue;
    }
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(m->scripts()->ControlNum, c.want);
  }
  // A folder where the file should be is no file to read.
  std::filesystem::remove(files::Path(file));
  dir.Mkdir("controlnum-orders.json");
  auto m = LoadFile(map);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->CompileScripts());
}

TEST(ControlNum, WrittenBackOnlyAfterAControlNumberOperation) {
  TempDir dir;
  auto m = LoadFile(WriteMap(dir, "orders.vnmap"));
  ASSERT_TRUE(m);
  std::string file = dir.At("controlnum-orders.json");
  dir.Write("controlnum-orders.json", "{\"ISAControl\": 41, \"GSControl\": 7}");

  // A file that went well writes the advanced numbers.
  auto isa = OneInterchange(*m);
  ASSERT_TRUE(isa) << isa.error().message();
  EXPECT_EQ(*isa, "100000041");
  EXPECT_EQ(ReadAll(file), Numbers(42, 8, 2));

  // A file that failed leaves them, so the next one gets the same numbers.
  ASSERT_FALSE(m->CompileScripts());
  EXPECT_EQ(m->scripts()->Execute(2, "").value(), "100000042");
  m->ReleaseControlNum();
  EXPECT_EQ(ReadAll(file), Numbers(42, 8, 2));
  EXPECT_EQ(OneInterchange(*m).value(), "100000042");

  // Counting alone (no control-number script ran) writes nothing.
  ASSERT_FALSE(m->CompileScripts());
  m->scripts()->RegisterSegment("IEA");
  ASSERT_FALSE(m->SaveControlNum());
  EXPECT_EQ(ReadAll(file), Numbers(43, 9, 3));

  // A map without control-number scripts reads the numbers but never locks
  // or writes: its folder may well be read-only.
  TempDir other;
  auto plain = LoadFile(other.Write("plain.vnmap", "u,n,output,X12,csv,,,false,,~,*,>,\n1,S,ST,ST,Fixed_15,0,,\n"));
  ASSERT_TRUE(plain);
  ASSERT_FALSE(plain->CompileScripts());
  ASSERT_FALSE(plain->SaveControlNum());
  EXPECT_FALSE(Exists(other.At("controlnum-plain.json")));
  EXPECT_FALSE(Exists(other.At("controlnum-plain.json.lock")));
}

TEST(ControlNum, ScriptsCompileOncePerMap) {
  TempDir dir;
  auto m = LoadFile(WriteMap(dir, "orders.vnmap"));
  ASSERT_TRUE(m);
  ASSERT_FALSE(m->CompileScripts());
  auto first = m->scripts()->Compiled(2)->tmpl;
  m->ReleaseControlNum();
  ASSERT_FALSE(m->CompileScripts());
  EXPECT_EQ(m->scripts()->Compiled(2)->tmpl, first);
  EXPECT_EQ(m->scripts()->List().size(), 3u);
  m->ReleaseControlNum();

  // A changed script is compiled again; one that does not parse names its
  // item and stops the file.
  m->Items[1]->Function = "{{ .ISAControlNumber .Input | .TrimSpace }}";
  ASSERT_FALSE(m->CompileScripts());
  EXPECT_NE(m->scripts()->Compiled(2)->tmpl, first);
  m->Items[3]->Function = "{{ .GSControlNumber .Input";
  base::Error err = m->CompileScripts();
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, tscript::ErrParse()));
  EXPECT_EQ(err.message(), "script of item 4, line 1: unclosed action");
}

TEST(ControlNum, DistinctAcrossThreadsAndKeptAcrossRuns) {
  TempDir dir;
  std::string map = WriteMap(dir, "orders.vnmap");
  constexpr int kThreads = 8, kFiles = 50;
  std::vector<std::vector<std::string>> got(kThreads);
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        // Every run of a task loads its own map.
        auto m = LoadFile(map);
        if (!m) return;
        for (int f = 0; f < kFiles; ++f) {
          auto isa = OneInterchange(*m);
          got[t].push_back(isa ? *isa : "error: " + isa.error().message());
        }
      });
    }
  }
  std::set<std::string> all;
  for (const auto& g : got) {
    ASSERT_EQ(g.size(), static_cast<std::size_t>(kFiles));
    all.insert(g.begin(), g.end());
  }
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kFiles)) << *all.rbegin();
  EXPECT_EQ(*all.begin(), "100000001");
  EXPECT_EQ(*all.rbegin(), "100000400");
  EXPECT_EQ(ReadAll(dir.At("controlnum-orders.json")), Numbers(401, 401, 401));

  // A later run goes on from there.
  auto m = LoadFile(map);
  ASSERT_TRUE(m);
  EXPECT_EQ(OneInterchange(*m).value(), "100000401");
}

// The numbers among the lines of a helper's output (its log lines about
// waiting for the other program come with them).
std::vector<std::string> Numbers(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() == 9 && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      out.push_back(line);
    }
  }
  return out;
}

TEST(ControlNum, DistinctAcrossProcesses) {
  TempDir dir;
  std::string map = WriteMap(dir, "orders.vnmap");
  constexpr int kFiles = 40;
  base::Result<sys::ProcessStatus> runs[2];
  {
    std::vector<std::jthread> ts;
    for (auto& r : runs) {
      ts.emplace_back([&] {
        r = sys::RunProcess({}, {"mapping_controlnum_helper", {map, std::to_string(kFiles)}, 1 << 16});
      });
    }
    // This process takes part too.
    auto m = LoadFile(map);
    ASSERT_TRUE(m);
    for (int f = 0; f < kFiles; ++f) ASSERT_TRUE(OneInterchange(*m));
  }
  std::set<std::string> all;
  for (auto& r : runs) {
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->ok()) << r->output;
    auto lines = Numbers(r->output);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFiles)) << r->output;
    all.insert(lines.begin(), lines.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(2 * kFiles));
  EXPECT_EQ(ReadAll(dir.At("controlnum-orders.json")), Numbers(3 * kFiles + 1, 3 * kFiles + 1, 3 * kFiles + 1));
}

TEST(ControlNum, LockGoesWithAKilledProcess) {
  TempDir dir;
  std::string map = WriteMap(dir, "orders.vnmap");
  std::string lock_file = dir.At("controlnum-orders.json.lock");
  std::stop_source stop;
  base::Result<sys::ProcessStatus> run;
  std::jthread holder([&] { run = sys::RunProcess(stop.get_token(), {"mapping_controlnum_helper", {map, "hold"}}); });
  // Wait (boundedly) until the other program holds the lock.
  bool held_elsewhere = false;
  for (int i = 0; i < 1000 && !held_elsewhere; ++i) {
    auto l = sys::TryLockFile(lock_file);
    held_elsewhere = Exists(lock_file) && l && !l->Held();
    if (!held_elsewhere) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held_elsewhere);
  stop.request_stop();
  holder.join();
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->killed);
  auto m = LoadFile(map);
  ASSERT_TRUE(m);
  EXPECT_EQ(OneInterchange(*m).value(), "100000001");
}

}  // namespace
}  // namespace mapping
