#include <gtest/gtest.h>

#include <set>

#include "lib/sys/random.hpp"

namespace sys {
namespace {

TEST(Random, BytesHaveTheLengthAskedAndDiffer) {
  std::set<std::string> seen;
  for (std::size_t n : {0u, 1u, 16u, 16u, 16u, 1000u}) {
    auto r = RandomBytes(n);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->size(), n);
    if (n >= 16) {
      EXPECT_TRUE(seen.insert(*r).second) << "repeated " << n << " bytes";
    }
  }
}

TEST(Random, FillCoversTheWholeBuffer) {
  // Every 4 KiB piece of a large buffer changes: a short read would leave
  // the zeros in place.
  std::string buf(1 << 20, '\0');
  ASSERT_FALSE(RandomFill(buf.data(), buf.size()));
  for (std::size_t at = 0; at < buf.size(); at += 4096) {
    EXPECT_NE(buf.substr(at, 4096), std::string(4096, '\0')) << "at " << at;
  }
}

}  // namespace
}  // namespace sys
