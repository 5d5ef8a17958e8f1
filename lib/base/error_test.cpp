/*
 * Checks that an empty Error means success, that sentinels match by identity through any depth of
 * wrapping, that Result carries a value or an error, and that Crash records the stack where it is
 * thrown.
 */
#include "lib/base/error.hpp"

#include <gtest/gtest.h>

#include "lib/base/crash.hpp"

namespace base {
namespace {

const Error kSentinel = Error::Sentinel("canceled");

TEST(Error, EmptyMeansNone) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.message(), "");
  EXPECT_FALSE(none.cause());
  Error e("boom");
  EXPECT_TRUE(e);
  EXPECT_EQ(e.message(), "boom");
  EXPECT_EQ(fmt::format("{}", e), "boom");
  EXPECT_EQ(fmt::sprintf("x %s", e), "x boom");
}

TEST(Error, SentinelsCompareByIdentityThroughWraps) {
  Error same_text("canceled");
  EXPECT_TRUE(Is(kSentinel, kSentinel));
  EXPECT_FALSE(Is(same_text, kSentinel));
  Error once = Wrapf(kSentinel, "task: %s", kSentinel.message());
  Error twice = Wrapf(once, "job: %s", once.message());
  EXPECT_EQ(twice.message(), "job: task: canceled");
  EXPECT_TRUE(Is(twice, kSentinel));
  // Each wrap holds the wrapped record, so the chain from twice is twice, once, kSentinel. The
  // chain from once stops at kSentinel and never reaches twice.
  EXPECT_TRUE(Is(twice, once));
  EXPECT_FALSE(Is(once, twice));
  EXPECT_FALSE(Is(Error(), kSentinel));
  EXPECT_TRUE(Is(Error(), Error()));
  // A copy is the same error.
  Error copy = kSentinel;
  EXPECT_TRUE(Is(copy, kSentinel));
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return Fail(Errorf("odd value %d", v));
    return v / 2;
  };
  ASSERT_TRUE(half(4).has_value());
  EXPECT_EQ(*half(4), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().message(), "odd value 3");
}

// Kept out of line so the throw runs in a frame of its own beneath the test's frame, matching the
// check for at least two frames.
[[gnu::noinline]] void ThrowCrash() { throw Crash("deliberate"); }

TEST(Crash, CapturesTheStackWhereThrown) {
  try {
    ThrowCrash();
    FAIL() << "no crash";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "deliberate");
    auto* crash = dynamic_cast<const Crash*>(&e);
    ASSERT_NE(crash, nullptr);
    EXPECT_GE(crash->frames().size(), 2u);
    EXPECT_NE(crash->Trace().find("#0 "), std::string::npos);
  }
}

}  // namespace
}  // namespace base
