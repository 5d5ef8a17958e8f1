/*
 * Tests the process-wide schema cache behind Validation::LoadMetadata against a small standards
 * database written into a temporary folder that SetStdDir points at. The cache is keyed by release
 * and set number and never emptied, so each test writes the set under a number from
 * FreshSetNumber. The tests check that a loaded schema outlives its file and is shared between
 * validations, that failed loads are retried, that a queued stop request wins over a load or a run
 * exactly once, and that concurrent runs keep their items apart.
 */
#include <gtest/gtest.h>

#include <thread>

#include "pkg/valid/errors.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/valid_testing.hpp"
#include "pkg/validstd/testing.hpp"

namespace valid {
namespace {

using validstd::testing::DbWriter;

// Writes a release-6010 database holding only set `num`, made of ST, BEG and SE; the RunsAtOnce
// items show BEG may appear once.
void WriteSet(const std::string& path, const std::string& num) {
  DbWriter w(path, "6010");
  w.Set(num, {{"ST", 0, 0, "M"}, {"BEG", 0, 0, "M"}, {"SE", 0, 0, "M"}});
  w.Segment("ST", {{"143", "M", "ID", 3, 3}, {"329", "M", "AN", 4, 9}});
  w.Segment("BEG", {{"353"}});
  w.Segment("SE", {{"96", "M", "N0", 1, 10}, {"329", "M", "AN", 4, 9}});
}

TEST(SchemaCache, LoadsOncePerProcess) {
  files::testing::TempDir dir;
  const std::string num = testing::FreshSetNumber();
  WriteSet(dir.At("x12_6010.jdb"), num);
  SetStdDir(dir.path());
  Validation a = NewValidation();
  Validation b = NewValidation();
  auto first = a.LoadMetadata("6010", std::stoi(num));
  ASSERT_TRUE(first) << first.error().message();
  // Gone from the disk, the set is still known.
  std::filesystem::remove(files::Path(dir.At("x12_6010.jdb")));
  auto second = b.LoadMetadata("6010", std::stoi(num));
  ASSERT_TRUE(second);
  // The same pointer shows the second load came from the cache, since the file it would read is
  // gone.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->TsNum, num);
}

// A failed load never reaches CacheMeta, so each call here opens the database again and sees what
// is on disk now.
TEST(SchemaCache, FailuresAreNotCached) {
  files::testing::TempDir dir;
  const std::string num = testing::FreshSetNumber();
  SetStdDir(dir.path());
  Validation v = NewValidation();
  // The error names the file it looked for.
  auto missing = v.LoadMetadata("6010", std::stoi(num));
  EXPECT_TRUE(base::Is(missing.error(), ErrNoStandard));
  const std::string message = missing.error().message();
  EXPECT_TRUE(message.starts_with("unable to load EDI standard for this transaction set, contact support: ")) << message;
  EXPECT_NE(message.find(dir.At("x12_6010.jdb")), std::string::npos) << message;
  // A database without the set opens fine but FetchMetadata fails, which gives ErrSetNotInDB
  // instead of ErrNoStandard.
  WriteSet(dir.At("x12_6010.jdb"), "999");
  EXPECT_EQ(v.LoadMetadata("6010", std::stoi(num)).error().message(), "transaction set not in database");
  std::filesystem::remove(files::Path(dir.At("x12_6010.jdb")));
  WriteSet(dir.At("x12_6010.jdb"), num);
  EXPECT_TRUE(v.LoadMetadata("6010", std::stoi(num)));
}

TEST(SchemaCache, StopRequests) {
  files::testing::TempDir dir;
  const std::string num = testing::FreshSetNumber();
  WriteSet(dir.At("x12_6010.jdb"), num);
  SetStdDir(dir.path());
  Validation v = NewValidation();
  std::shared_ptr<StopQueue> q = ReplaceStopSignal();
  // A request that waits in the queue wins over the load, which is then
  // not kept.
  ASSERT_TRUE(q->TryPut());
  // Take finds the request already queued and returns at once, so LoadMetadata returns before its
  // emplace; the detached loader still finishes, but its result is dropped.
  EXPECT_TRUE(base::Is(v.LoadMetadata("6010", std::stoi(num)).error(), ErrInterrupt));
  // The one request was taken by the call above, so this call waits for its loader and succeeds.
  EXPECT_TRUE(v.LoadMetadata("6010", std::stoi(num)));

  // The segment loop looks before every segment.
  testing::Check check;
  const std::string file = testing::Interchange({testing::Set(num, {"BEG*1"})}, "PO", "006010");
  ASSERT_TRUE(q->TryPut());
  // Like the load, the run consumes the single queued request; the next run is left unhindered.
  EXPECT_TRUE(base::Is(check.Run(file), ErrInterrupt));
  EXPECT_FALSE(check.Run(file)) << check.err.message();
  EXPECT_EQ(check.Items(), std::vector<std::string>{});
}

// Several runs check files of one set at once, the first of them loading
// its schema while the others wait for it or load it too; each keeps its
// own repeat counters.
TEST(SchemaCache, RunsAtOnce) {
  files::testing::TempDir dir;
  const std::string num = testing::FreshSetNumber();
  WriteSet(dir.At("x12_6010.jdb"), num);
  SetStdDir(dir.path());
  const std::string good = testing::Interchange({testing::Set(num, {"BEG*1"})}, "PO", "006010");
  const std::string twice = testing::Interchange({testing::Set(num, {"BEG*1", "BEG*1"})}, "PO", "006010");
  constexpr int kRuns = 4;
  std::vector<std::vector<std::string>> items(kRuns);
  std::vector<std::string> errors(kRuns);
  {
    std::vector<std::jthread> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.emplace_back([&, i] {
        testing::Check check;
        for (int round = 0; round < 20; ++round) {
          // Odd runs check the file with BEG twice; only the last error of a run is kept.
          if (base::Error err = check.Run(i % 2 ? twice : good)) errors[i] = err.message();
        }
        items[i] = check.Items();
      });
    }
  }
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(errors[i], "");
    // Each odd run reports the repeat exactly once, so no run's counters leaked into another's.
    EXPECT_EQ(items[i], i % 2 ? std::vector<std::string>{"BEG SR Segment repeat too many times. Max allowed: 1, repeated: 2"}
                              : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace valid
