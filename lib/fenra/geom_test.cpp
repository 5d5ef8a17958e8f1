/*
 * Tests the geometry and number helpers against values worked out by hand: color byte order,
 * rectangle arithmetic, the file-dialog filter text and a set of small conversions. Each test
 * builds a value with the helper under test and compares it with the expected numbers.
 */
#include "lib/fenra/geom.hpp"

#include <gtest/gtest.h>

namespace fenra {
namespace {

TEST(Color, BytesInOrder) {
  // Red goes in the lowest byte and blue in the third, so RGB(1, 2, 3) reads 0x030201. In hex, 220
  // and 140 are DC and 8C.
  Color c = RGB(1, 2, 3);
  EXPECT_EQ(c.Value(), 0x030201u);
  EXPECT_EQ(c.R(), 1);
  EXPECT_EQ(c.G(), 2);
  EXPECT_EQ(c.B(), 3);
  EXPECT_EQ(RGB(140, 140, 220).Value(), 0xDC8C8Cu);
}

TEST(Rect, SizesAndOperations) {
  // NewRect takes left, top, right, bottom, so the rect is 30 - 10 = 20 wide and 25 - 20 = 5 high.
  Rect r = NewRect(10, 20, 30, 25);
  EXPECT_EQ(r.Width(), 20);
  EXPECT_EQ(r.Height(), 5);
  // Inflate(1, 1) pushes every edge out by one. Offset then moves the corner back to the origin,
  // which leaves a rect 22 wide and 7 high.
  r.Inflate(1, 1);
  EXPECT_TRUE(r.IsEqual(NewRect(9, 19, 31, 26)));
  r.Offset(-9, -19);
  EXPECT_TRUE(r.IsEqual(NewRect(0, 0, 22, 7)));
  EXPECT_TRUE(r.IsPointIn(0, 0));
  EXPECT_FALSE(r.IsPointIn(22, 3));  // the right edge lies outside
  // Equal left and right give zero width, so the rect is empty whatever its height.
  EXPECT_TRUE(NewRect(5, 5, 5, 9).IsEmpty());

  Rect i = NewRect(0, 0, 10, 10);
  i.Intersect(NewRect(5, 5, 20, 20));
  EXPECT_TRUE(i.IsEqual(NewRect(5, 5, 10, 10)));
  // Rects that do not meet leave all four edges at zero, not a negative size.
  i.Intersect(NewRect(50, 50, 60, 60));
  EXPECT_TRUE(i.IsEqual(NewRect(0, 0, 0, 0)));

  Rect u = NewRect(0, 0, 0, 0);
  // An empty rect takes the other rect whole. The second union spans the outer edges of both: left
  // 2 to right 12, top 0 to bottom 5.
  u.Union(NewRect(2, 3, 4, 5));
  EXPECT_TRUE(u.IsEqual(NewRect(2, 3, 4, 5)));
  u.Union(NewRect(10, 0, 12, 1));
  EXPECT_TRUE(u.IsEqual(NewRect(2, 0, 12, 5)));
}

// Subtract removes a cut only when the cut spans a whole side of the rect. A cut in the middle
// leaves the rect as it is.
TEST(Rect, SubtractCutsOnlyWholeStrips) {
  struct Case {
    Rect cut;
    Rect want;
  } cases[] = {
      {NewRect(0, 0, 10, 4), NewRect(0, 4, 10, 10)},    // top strip
      {NewRect(-1, 6, 11, 20), NewRect(0, 0, 10, 6)},   // bottom strip
      {NewRect(0, 0, 3, 10), NewRect(3, 0, 10, 10)},    // left strip
      {NewRect(2, 2, 5, 5), NewRect(0, 0, 10, 10)},     // a hole: unchanged
      {NewRect(-5, -5, 50, 50), NewRect(0, 0, 0, 0)},   // covered
      {NewRect(20, 20, 30, 30), NewRect(0, 0, 10, 10)}, // apart
  };
  for (const auto& c : cases) {
    Rect r = NewRect(0, 0, 10, 10);
    r.Substract(c.cut);
    auto d = r.Data();
    EXPECT_TRUE(r.IsEqual(c.want)) << d.left << "," << d.top << "," << d.right << "," << d.bottom;
  }
}

TEST(OpenFileFilter, PairsBecomeZeroSeparatedList) {
  // The expected strings carry their lengths because they hold zeros. Each "|" becomes a zero and
  // a second zero ends the list, so 15 + 1 + 3 + 2 = 21.
  EXPECT_EQ(OpenFileFilter("All files (*.*)|*.*"), std::u16string(u"All files (*.*)\0*.*\0\0", 21));
  EXPECT_EQ(OpenFileFilter("Maps|*.map|All|*.*"), std::u16string(u"Maps\0*.map\0All\0*.*\0\0", 20));
  // The two UTF-8 bytes become the single UTF-16 unit U+00E9.
  EXPECT_EQ(OpenFileFilter("\xC3\xA9|*"), std::u16string(u"\u00e9\0*\0\0", 5));
}

TEST(Numbers, FontHeightCenterMoveStyleLine) {
  // The heights match the point size times dots per inch over 72, rounded and negated. For
  // example, 8 × 120 / 72 = 13.3 gives -13, and 8 × 96 / 72 = 10.7 gives -11.
  EXPECT_EQ(FontHeight(8, 96), -11);
  EXPECT_EQ(FontHeight(8, 120), -13);
  EXPECT_EQ(FontHeight(8, 144), -16);
  EXPECT_EQ(FontHeight(8, 192), -21);
  // -1.5 rounds to -2, and a zero divisor gives -1.
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  // (1920 - 200) / 2 = 860 and (1040 - 100) / 2 = 470. One pixel more of width and height still
  // gives the same corner.
  EXPECT_EQ(CenterPos(1920, 1040, 200, 100), (std::pair<int64_t, int64_t>{860, 470}));
  EXPECT_EQ(CenterPos(1920, 1040, 201, 101), (std::pair<int64_t, int64_t>{860, 470}));
  // A zero width or height becomes 100 or 25, and a nonzero width is kept.
  EXPECT_EQ(SizeForMove(0, 0), (std::pair<int64_t, int64_t>{100, 25}));
  EXPECT_EQ(SizeForMove(30, 0), (std::pair<int64_t, int64_t>{30, 25}));
  EXPECT_EQ(StyleBits(0, 1, 1), 1u);
  // With 0 as the second argument, the bits of the third argument are cleared from the first:
  // 0x50010000 loses 0x10000.
  EXPECT_EQ(StyleBits(0x50010000, 0, 0x10000), 0x50000000u);
  EXPECT_EQ(AddLineText("", "a"), "a");
  EXPECT_EQ(AddLineText("a", "b"), "a\r\nb");
  // The low 16 bits are x and the high 16 bits are y, both read unsigned, so 0x00140010 is x 16, y
  // 20.
  EXPECT_EQ(GenPoint(0xFFFFFFFF), (std::pair<int64_t, int64_t>{65535, 65535}));
  EXPECT_EQ(GenPoint(0x00140010), (std::pair<int64_t, int64_t>{16, 20}));
}

}  // namespace
}  // namespace fenra
