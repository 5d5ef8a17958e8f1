// The stored control numbers: values the file must not hold, and a file
// that is a symbolic link.
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/valid/run_testing.hpp"

namespace valid {
namespace {

using Strings = std::vector<std::string>;
using testing::kGood;


class StoredNumbers : public testing::RunFixture {};

TEST_F(StoredNumbers, ANumberOutsideItsRangeIsAnErrorAndStays) {
  // Starting again at 1 would hand out numbers partners have seen.
  struct Case {
    const char* bytes;
    const char* part;
  } cases[] = {
      {"{\"IsaControl\":0,\"GsControl\":1,\"StControl\":1}\n", "IsaControl 0 is outside 1 to 99999999"},
      {"{\"IsaControl\":1,\"GsControl\":-7,\"StControl\":1}\n", "GsControl -7 is outside 1 to 99999999"},
      {"{\"IsaControl\":1,\"GsControl\":1,\"StControl\":100000000}\n", "StControl 100000000 is outside 1 to 99999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    dir.Write("ctrl/controlnum.json", c.bytes);
    auto got = v.nextCtrlNum("ISA");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find(c.part), std::string::npos) << got.error().message();
    EXPECT_EQ(Read("ctrl", "controlnum.json"), c.bytes);
  }
  // A run fails on it with nothing published, and the input stays.
  Input("a.edi", kGood);
  v.SuccessDir = dir.Mkdir("ok");
  v.SetOutputFormat("997");
  auto [stats, err] = Execute();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("is outside 1 to 99999999"), std::string::npos) << err.message();
  EXPECT_EQ(Names("in"), Strings{"a.edi"});
  EXPECT_EQ(Names("out"), Strings{});
  EXPECT_EQ(Reserved("out"), Strings{});
  EXPECT_EQ(Names("ok"), Strings{});
}

// Numbers taken ahead for one input come from one update; those left
// over are skipped, never handed out again, also across the last number.
TEST_F(StoredNumbers, NumbersTakenAheadAreUsedOnceAndTheRestSkipped) {
  dir.Write("ctrl/controlnum.json", "{\"IsaControl\":99999998,\"GsControl\":5,\"StControl\":9}\n");
  ASSERT_FALSE(v.ReserveCtrlNums(3, 1, 0));
  EXPECT_EQ(Read("ctrl", "controlnum.json"), "{\"IsaControl\":2,\"GsControl\":6,\"StControl\":9}\n");
  EXPECT_EQ(*v.nextCtrlNum("ISA"), 99999998);
  EXPECT_EQ(*v.nextCtrlNum("ISA"), 99999999);
  EXPECT_EQ(*v.nextCtrlNum("GS"), 5);
  // More than was taken: one more update each.
  EXPECT_EQ(*v.nextCtrlNum("GS"), 6);
  EXPECT_EQ(*v.nextCtrlNum("ST"), 9);
  v.ClearCtrlNums();
  // The ISA number 1 taken ahead and not used is skipped.
  EXPECT_EQ(*v.nextCtrlNum("ISA"), 2);
  EXPECT_EQ(Read("ctrl", "controlnum.json"), "{\"IsaControl\":3,\"GsControl\":7,\"StControl\":10}\n");
}

// What is taken ahead for the files left stays a small part of the numbers,
// which start again after the last: a large part would come round to the
// numbers just handed out.
TEST_F(StoredNumbers, NumbersTakenAheadStayAFewOfAll) {
  std::string many;
  for (int i = 0; i < 4000; ++i) many += kGood;
  const std::string path = Input("many.edi", many);
  v.SetOutputFormat("997,999");
  v.ctrlFiles = 256;
  auto [items, err] = v.execute(path);
  ASSERT_FALSE(err) << err.message();
  const std::string stored = Read("ctrl", "controlnum.json");
  const int64_t next = std::stoll(stored.substr(stored.find(':') + 1));
  EXPECT_GT(next, 8000);
  EXPECT_LE(next, 1 + 1000000) << stored;
}

#ifndef _WIN32
TEST_F(StoredNumbers, ALinkIsFollowedAndStaysALink) {
  dir.Write("shared/numbers.json", "{\"IsaControl\":41,\"GsControl\":5,\"StControl\":9}\n");
  const auto link = files::Path(Path("ctrl/controlnum.json"));
  std::filesystem::create_symlink(files::Path(Path("shared/numbers.json")), link);
  auto got = v.nextCtrlNum("ISA");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 41);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Read("shared", "numbers.json"), "{\"IsaControl\":42,\"GsControl\":5,\"StControl\":9}\n");
  EXPECT_EQ(Names("shared"), Strings{"numbers.json"});

  // A link that leads nowhere is refused, and stays: the numbers are where
  // it should lead.
  std::filesystem::remove(files::Path(Path("shared/numbers.json")));
  got = v.nextCtrlNum("ISA");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("symbolic link"), std::string::npos) << got.error().message();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Names("shared"), Strings{});
}
#endif

}  // namespace
}  // namespace valid
