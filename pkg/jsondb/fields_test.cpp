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

TEST(Fields, TextsAndNumbers) {
  struct Case {
    const char* json;
    std::string text;   // TsNum after decoding
    int64_t offset;     // Offset after decoding
    double ratio;       // Ratio after decoding
  } cases[] = {
      {R"({"TsNum":"a\"b\\c\/d\b\f\n\r\t"})", "a\"b\\c/d\b\f\n\r\t", -1, -1},
      {R"({"TsNum":"\u00e9\ud83d\ude00"})", "\u00e9\U0001F600", -1, -1},
      {R"({"TsNum":"\ud83d x"})", "\uFFFD x", -1, -1},        // lone high surrogate
      {R"({"TsNum":"\ud83d\u0041"})", "\uFFFDA", -1, -1},    // not followed by a low one
      {R"({"TsNum":"\ude00"})", "\uFFFD", -1, -1},            // lone low surrogate
      {"{\"TsNum\":\"a\xff" "b\"}", "a\uFFFDb", -1, -1},    // not UTF-8
      {R"({"Offset":-0,"Ratio":-1.5e2})", "-", 0, -150},
      {R"({"Offset":9223372036854775807,"Ratio":12})", "-", 9223372036854775807, 12},
      {R"({"Offset":1E2,"Ratio":1E2})", "-", -1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    bool ok = false;
    Rec r = Decode(c.json, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.TsNum, c.text);
    EXPECT_EQ(r.Offset, c.offset);
    EXPECT_EQ(r.Ratio, c.ratio);
  }
}

TEST(Fields, RejectsWhatIsNotJson) {
  std::string deep(100000, '[');
  for (const std::string& bad : std::vector<std::string>{
           "{\"TsNum\":\"a\nb\"}",  // a raw control character
           R"({"TsNum":"\x"})", R"({"TsNum":"\u12"})", R"({"Offset":01})", R"({"Offset":1.})", R"({"Offset":-})",
           R"({"Offset":.5})", R"({"Offset":1e})", R"({"a":tru})", R"({"a":[1,]})", R"({"a":[1}})", R"({"a":{"b"}})",
           R"({"a":1,})", R"({"a" 1})", R"({} {})", R"({"a":1)", deep, "[" + deep}) {
    SCOPED_TRACE(bad.substr(0, 40));
    bool ok = true;
    Decode(bad, &ok);
    EXPECT_FALSE(ok);
  }
  bool ok = false;
  Decode(" {\"a\" : [ {} , [ ] , \"x\" , -1.5e+3 , null , true ] , \"b\" : { \"c\" : { } } } \r\n", &ok);
  EXPECT_TRUE(ok);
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
