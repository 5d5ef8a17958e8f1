/*
 * Tests for the segment and element helpers on one X12-style segment holding a composite element.
 */
#include "lib/parser/segment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parser {
namespace {

using ::testing::ElementsAre;

Segment Sample() {
  // Element 1 is split into components 1:0 and 1:1, both with Sub set.
  return NewSegment(3, "SV1", "SV1", "SV1*HC:99213",
                    {{"0:0", "SV1"}, {"1:0", "HC", true, 0}, {"1:1", "99213", true, 1}});
}

TEST(SegmentTest, Accessors) {
  Segment s = Sample();
  // Index 2 is the third element, the second component, and index 3 is past the end.
  EXPECT_EQ(s.GetDefault(2, "none"), "99213");
  EXPECT_EQ(s.GetDefault(3, "none"), "none");
  EXPECT_THAT(s.ElemsRaw(), ElementsAre("SV1", "HC", "99213"));
  EXPECT_EQ(s.String(), "SV1*HC:99213");
  EXPECT_EQ(s.Elems[0].String(), "0:0*'SV1'");
  EXPECT_EQ(s.Elems[2].String(), "1:1:'99213'");
  EXPECT_EQ((Element{"", "plain"}).String(), "plain");
}

TEST(SegmentTest, CopyLeavesNameAndRawEmpty) {
  Segment s = Sample();
  Segment c = s.Copy();
  EXPECT_EQ(c.Index, 3);
  EXPECT_EQ(c.Text, "SV1");
  EXPECT_EQ(c.Name, "");
  EXPECT_EQ(c.Raw, "");
  EXPECT_EQ(c.Elems, s.Elems);
  // Changing the copy leaves the original untouched, so Elems is copied, not shared.
  c.Elems[0].Text = "changed";
  EXPECT_EQ(s.Elems[0].Text, "SV1");
}

TEST(SegmentTest, Dump) {
  testing::internal::CaptureStdout();
  Sample().Dump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SV1 SV1 0\nSV1 HC 0\nSV1 99213 1\n");
}

}  // namespace
}  // namespace parser
