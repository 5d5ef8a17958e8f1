#include "pkg/jsondb/fields.hpp"

#include <gtest/gtest.h>

namespace jsondb {
namespace {

struct Rec {
  std::string TsNum = "-";
  std::string Req = "-";
  int64_t Offset = -1;
  int Level = -1;
  bool Sub = false;
  double Ratio = -1;
};

void JsonFields(Fields& f, Rec& r) {
  f.Text("TsNum", &r.TsNum).Text("Req", &r.Req).Int("Offset", &r.Offset).Int("Level", &r.Level);
  f.Bool("Sub", &r.Sub).Number("Ratio", &r.Ratio);
}

Rec Decode(std::string_view json, bool* ok = nullptr) {
  Rec r;
  Fields f;
  JsonFields(f, r);
  bool good = f.Decode(json);
  if (ok) *ok = good;
  return r;
}

TEST(Fields, MembersMatchWithoutCaseAndSkipWhatDoesNotFit) {
  Rec r = Decode(R"({"tsnum":"850","REQ":"M","offset":120,"Level":2,"sub":true,"ratio":1})");
  EXPECT_EQ(r.TsNum, "850");
  EXPECT_EQ(r.Req, "M");
  EXPECT_EQ(r.Offset, 120);
  EXPECT_EQ(r.Level, 2);
  EXPECT_TRUE(r.Sub);
  EXPECT_EQ(r.Ratio, 1.0);

  // Wrong types, fractions for whole numbers, numbers too big, nulls and
  // nested values leave the fields as they were; unknown members are skipped.
  r = Decode(R"({"TsNum":850,"Req":null,"Offset":1.5,"Level":9999999999,"Sub":"true",
                 "Other":{"TsNum":"inner","Req":["x"]},"Ratio":[2]})");
  EXPECT_EQ(r.TsNum, "-");
  EXPECT_EQ(r.Req, "-");
  EXPECT_EQ(r.Offset, -1);
  EXPECT_EQ(r.Level, -1);
  EXPECT_FALSE(r.Sub);
  EXPECT_EQ(r.Ratio, -1);

  // The last of several members wins, an exact name included.
  r = Decode(R"({"TsNum":"a","tsnum":"b","Offset":18446744073709551615})");
  EXPECT_EQ(r.TsNum, "b");
  EXPECT_EQ(r.Offset, -1);
  // A member after a nested object still counts.
  r = Decode(R"({"x":{"y":[1,{"z":2}]},"Req":"O"})");
  EXPECT_EQ(r.Req, "O");
  // Something other than an object fills nothing.
  r = Decode(R"(["TsNum","850"])");
  EXPECT_EQ(r.TsNum, "-");
}

TEST(Fields, BadJsonKeepsWhatCameBefore) {
  bool ok = true;
  Rec r = Decode(R"({"TsNum":"850","Req":"M",oops)", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r.TsNum, "850");
  EXPECT_EQ(r.Req, "M");
  r = Decode("", &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace jsondb
