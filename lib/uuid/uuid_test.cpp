#include "lib/uuid/uuid.hpp"
#include "lib/base/testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace uuid {
namespace {

using namespace std::chrono;

using base::testing::Utc;

// The version-1 example of RFC 9562, Appendix A.1.
TEST(UUID, RfcExample) {
  base::TimePoint t = Utc(2022, 2, 22, 19, 22, 22);
  EXPECT_EQ(Timestamp(t), 0x1EC9414C232AB00u);
  UUID u = Make(Timestamp(t), 0x33C8, {0x9F, 0x6B, 0xDE, 0xCE, 0xD8, 0x46});
  EXPECT_EQ(u.String(), "c232ab00-9414-11ec-b3c8-9f6bdeced846");
  EXPECT_EQ(u.Short(), "c232ab00-9414-11ec");
  EXPECT_EQ(FromTime(t).Short(), "c232ab00-9414-11ec");
}

TEST(UUID, GregorianEpochAndSubIntervalTimes) {
  // The clock's nanosecond time points cannot reach back to 1582, so the
  // epoch is checked through the layout and the Unix epoch's offset.
  EXPECT_EQ(Make(0, 1, {}).String().substr(0, 15), "00000000-0000-1");
  base::TimePoint unix_epoch{};
  EXPECT_EQ(Timestamp(unix_epoch), 12219292800ull * 10'000'000);
  // Nanoseconds below 100 are dropped, not rounded.
  EXPECT_EQ(Timestamp(unix_epoch + nanoseconds(199)), 12219292800ull * 10'000'000 + 1);
  EXPECT_EQ(Timestamp(unix_epoch - nanoseconds(1)), 12219292800ull * 10'000'000 - 1);
}

TEST(UUID, ClockSequenceCountsAndKeepsFourteenBits) {
  std::array<uint8_t, 6> node{};
  UUID u = Make(0, 0x12345, node);  // bit 16 and bits 14, 15 are lost
  EXPECT_EQ(u.bytes[8], 0x80 | 0x23);
  EXPECT_EQ(u.bytes[9], 0x45);
  // Two UUIDs for one instant differ in the sequence.
  base::TimePoint t = Utc(2020, 1, 1, 0, 0, 0);
  UUID a = FromTime(t), b = FromTime(t);
  EXPECT_EQ(a.Short(), b.Short());
  EXPECT_NE(a.String().substr(19, 4), b.String().substr(19, 4));
}

TEST(UUID, TextForm) {
  for (int i = 0; i < 200; ++i) {
    std::string s = New().String();
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s[8], '-');
    EXPECT_EQ(s[13], '-');
    EXPECT_EQ(s[18], '-');
    EXPECT_EQ(s[23], '-');
    EXPECT_EQ(s[14], '1');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef-"), std::string::npos) << s;
  }
}

// A million UUIDs from eight threads: no two alike, and no two Short texts
// alike either (names built from Short must not collide within a process).
TEST(UUID, MillionFromEightThreadsAreDistinct) {
  constexpr int kThreads = 8, kEach = 125000;
  std::vector<std::vector<UUID>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      got[t].reserve(kEach);
      for (int i = 0; i < kEach; ++i) got[t].push_back(New());
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::array<uint8_t, 16>> all;
  std::vector<std::array<uint8_t, 8>> shorts;
  for (auto& v : got) {
    for (auto& u : v) {
      all.push_back(u.bytes);
      std::array<uint8_t, 8> s;
      std::copy_n(u.bytes.begin(), 8, s.begin());
      shorts.push_back(s);
    }
  }
  ASSERT_EQ(all.size(), size_t{kThreads * kEach});
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  std::sort(shorts.begin(), shorts.end());
  EXPECT_EQ(std::adjacent_find(shorts.begin(), shorts.end()), shorts.end());
}

}  // namespace
}  // namespace uuid
