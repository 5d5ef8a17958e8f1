/*
 * Checks the layout file through its public functions: the exact bytes EncodeLayout writes, the
 * round trip of FormatWindowState through ParseWindowState and that parser's error messages, how
 * RestorablePlacement repairs show commands, flags and normal rectangles, and how DecodeLayout
 * reads names loosely but types and nesting strictly. Every test starts from the same placement
 * constant, and none of them depends on another having run first.
 */
#include "lib/fenra/layout_file.hpp"

#include <gtest/gtest.h>

namespace fenra {
namespace {

// Fields in declaration order: flags 0, show command 1, minimised position (-1,-1), maximised
// position (-8,-31) and normal rectangle 90,212 to 1190,812. The negative values check that signs
// survive the text form.
const Placement kPlaced{0, 1, -1, -1, -8, -31, 90, 212, 1190, 812};

TEST(LayoutFile, EncodesExactBytes) {
  EXPECT_EQ(EncodeLayout(kPlaced, {{0, 0, 1084, 28}, {0, 28, 340, 513}}),
            "{\"WindowState\":\"0 1 -1 -1 -8 -31 90 212 1190 812\",\"Controls\":"
            "[{\"X\":0,\"Y\":0,\"Width\":1084,\"Height\":28},{\"X\":0,\"Y\":28,\"Width\":340,\"Height\":513}]}\n");
  // The extreme values of both field types: flags at the largest uint32_t and minY at the least
  // int32_t. An empty controls vector is written as null, not as an empty array.
  Placement big{4294967295u, 3, -2147483647 - 1, 2147483647, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(EncodeLayout(big, {}),
            "{\"WindowState\":\"4294967295 3 -2147483648 2147483647 0 0 0 0 0 0\",\"Controls\":null}\n");
}

TEST(LayoutFile, WindowStateNumbers) {
  auto back = ParseWindowState(FormatWindowState(kPlaced));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kPlaced);
  // Tabs, doubled blanks, a line feed, a leading plus sign and text after the tenth number are all
  // accepted, and the result must still equal kPlaced.
  auto spaced = ParseWindowState("\t0  1\n-1 -1 -8 -31 90 212 +1190 812 trailing text");
  ASSERT_TRUE(spaced) << spaced.error().message();
  EXPECT_EQ(*spaced, kPlaced);

  // Numbers are counted from 1. In "1190,812" the two values form a single malformed ninth token,
  // and the message names number 9 rather than the count of nine, so a bad number is reported
  // before the count is. A flags value of -1 is out of range because flags are unsigned, and a
  // lone minus sign is not a number.
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {"0 1 -1 -1 -8 -31 90 212 1190", "window state: 9 numbers instead of 10"},
      {"", "window state: 0 numbers instead of 10"},
      {"0 1 -1 -1 -8 x 90 212 1190 812", "window state: number 6 is not a decimal number"},
      {"0 1 -1 -1 -8 -31 90 212 1190,812", "window state: number 9 is not a decimal number"},
      {"-1 1 -1 -1 -8 -31 90 212 1190 812", "window state: number 1 is out of range"},
      {"0 1 -1 -1 -8 -31 90 212 2147483648 812", "window state: number 9 is out of range"},
      {"0 99999999999999999999999 -1 -1 -8 -31 90 212 1190 812", "window state: number 2 is out of range"},
      {"0 1 - -1 -8 -31 90 212 1190 812", "window state: number 3 is not a decimal number"},
  };
  for (const auto& b : bad) {
    auto r = ParseWindowState(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().message(), b.error) << b.text;
  }
}

// The window currently stands at 10,20 to 510,420 on a 1280 by 1024 screen, and the helper puts
// that rectangle back whenever the saved one is unusable.
TEST(LayoutFile, RestoredPlacementIsNeverInvisible) {
  Placement current{0, 1, 0, 0, 0, 0, 10, 20, 510, 420};
  ScreenRect screen{0, 0, 1280, 1024};
  // Show commands 1 (normal) and 3 (maximised) are kept, and every other command here becomes 1.
  // Flags 0xFF come back as 3, keeping only the known bits. The saved normal rectangle is sound in
  // every case, so its right edge stays 1190.
  struct Case {
    uint32_t flags, show;
    uint32_t want_flags, want_show;
  } cases[] = {
      {0, 1, 0, 1},  // normal
      {0, 3, 0, 3},  // maximised stays
      {2, 2, 2, 1},  // minimised
      {0, 0, 0, 1},  // hidden
      {0, 6, 0, 1},  {0, 7, 0, 1}, {0, 11, 0, 1},
      {0xFF, 99, 3, 1},  // damaged
  };
  for (const auto& c : cases) {
    Placement saved = kPlaced;
    saved.flags = c.flags;
    saved.showCmd = c.show;
    Placement p = RestorablePlacement(saved, current, screen);
    EXPECT_EQ(p.flags, c.want_flags) << c.show;
    EXPECT_EQ(p.showCmd, c.want_show) << c.show;
    EXPECT_EQ(p.right, 1190);
  }
  // A damaged normal rectangle: the window keeps where it is.
  struct Rect4 {
    int32_t l, t, r, b;
    bool kept;
  } rects[] = {
      {90, 212, 1190, 90, true},              // no area
      {-2147483647, 0, 2147483647, 600, true},  // beyond the window system's coordinates
      {2000, 100, 2600, 500, true},           // wholly off the screen
      {-600, -400, -100, -50, true},
      {1200, 1000, 1900, 1500, false},        // partly on the screen
      {-8, -8, 1288, 1032, false},            // maximised-like
  };
  for (const auto& r : rects) {
    Placement saved = kPlaced;
    saved.left = r.l, saved.top = r.t, saved.right = r.r, saved.bottom = r.b;
    Placement p = RestorablePlacement(saved, current, screen);
    auto got = std::vector<int32_t>{p.left, p.top, p.right, p.bottom};
    auto want = r.kept ? std::vector<int32_t>{10, 20, 510, 420} : std::vector<int32_t>{r.l, r.t, r.r, r.b};
    EXPECT_EQ(got, want) << r.l << " " << r.t;
    EXPECT_EQ(p.minX, -1);
  }
}

// An empty control list is written as null and so decodes to no controls at all, not to an empty
// vector.
TEST(LayoutFile, DecodesWhatItWrites) {
  auto st = DecodeLayout(EncodeLayout(kPlaced, {{1, 2, 3, 4}, {-5, 6, 7, 8}}));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->WindowState, FormatWindowState(kPlaced));
  ASSERT_TRUE(st->Controls);
  EXPECT_EQ(*st->Controls, (std::vector<std::optional<CtlState>>{CtlState{1, 2, 3, 4}, CtlState{-5, 6, 7, 8}}));
  auto empty = DecodeLayout(EncodeLayout(kPlaced, {}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Controls);
}

// The later of the two WindowState spellings wins. In the first control, x and HEIGHT fill X and
// Height while the unknown Z is skipped. The null entry becomes none, and a member holding null,
// like Y, leaves its field at zero. The leading blank is accepted, and nothing after the closing
// brace is read.
TEST(LayoutFile, DecodingIsLenientAboutNamesAndStrictAboutTypes) {
  // Names in any case, the last of two that match, unknown members, missing
  // fields, nulls and what follows the object.
  auto st = DecodeLayout(
      " {\"windowstate\":\"x\",\"WINDOWSTATE\":\"1 2\",\"Extra\":[1,{}],"
      "\"controls\":[{\"x\":3,\"HEIGHT\":9,\"Z\":\"q\"},null,{\"Y\":null}]} trailing {");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->WindowState, "1 2");
  ASSERT_TRUE(st->Controls);
  EXPECT_EQ(*st->Controls,
            (std::vector<std::optional<CtlState>>{CtlState{3, 0, 0, 9}, std::nullopt, CtlState{0, 0, 0, 0}}));
  auto none = DecodeLayout("{}");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->WindowState, "");
  EXPECT_FALSE(none->Controls);

  // CtlState holds 64-bit fields, yet a value just beyond either end of the 32-bit range is
  // refused. A fraction, a numeric string, an object where Controls expects an array, and a number
  // where an entry expects an object are all refused as well.
  const char* bad[] = {
      "",
      "{\"WindowState\":",
      "[1,2]",
      "{\"WindowState\":5}",
      "{\"Controls\":{}}",
      "{\"Controls\":[5]}",
      "{\"Controls\":[{\"X\":1.5}]}",
      "{\"Controls\":[{\"Width\":\"10\"}]}",
      "{\"Controls\":[{\"X\":2147483648}]}",
      "{\"Controls\":[{\"X\":-2147483649}]}",
  };
  for (const char* b : bad) EXPECT_FALSE(DecodeLayout(b)) << b;
  EXPECT_EQ(DecodeLayout("{\"Controls\":[{\"X\":1.5}]}").error().message(),
            "layout file: X is not a 32-bit integer");

  // Nesting: 64 levels are read, the 65th is refused (also in a file of
  // nothing else, which is not read to its end).
  const std::string deep64 = "{\"Extra\":" + std::string(63, '[') + std::string(63, ']') + "}";
  EXPECT_TRUE(DecodeLayout(deep64)) << DecodeLayout(deep64).error().message();
  for (const std::string& b : {"{\"Extra\":" + std::string(64, '[') + std::string(64, ']') + "}",
                               std::string(size_t{1} << 20, '[')}) {
    auto got = DecodeLayout(b);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "layout file: nested deeper than 64 levels");
  }
}

}  // namespace
}  // namespace fenra
