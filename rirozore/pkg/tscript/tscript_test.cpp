/*
 * Checks item scripts end to end through Scripts. Each Case is compiled as item 7 on a fresh
 * object, and then either its output or the kind and text of its error is compared. A fake clock
 * and a pinned time zone make the date and time operations give one answer. Further tests cover
 * the nesting limit, the per-item values kept between runs, what Compile stores and CompileAndTest
 * does not, and the segment counters with their wrap-around.
 */
#include "rirozore/pkg/tscript/tscript.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/testing.hpp"

namespace tscript {
namespace {

using base::testing::PinTZ;
using base::testing::Utc;

// The stage a case must end at: text written by a run, a compile failure, or a run failure.
enum Want { kText, kParse, kExec };

struct Case {
  const char* script;
  std::string input;
  Want want;
  std::string out;  // the text, or a part of the error message
};

// Runs `c` as the script of item 7 of a fresh Scripts object.
void Check(const Case& c) {
  // Every failure carries the script and the input, since one test runs many cases through one
  // helper.
  SCOPED_TRACE(std::string("script: ") + c.script + " input: " + c.input);
  // A fresh object per case, so no variable, remembered value or control number carries from one
  // case to the next.
  Scripts s;
  base::Error err = s.Compile(7, c.script);
  if (c.want == kParse) {
    ASSERT_TRUE(err) << "compiled";
    // A parse error must wrap ErrParse() and must not wrap ErrExec(), so callers can tell the two
    // apart.
    EXPECT_TRUE(base::Is(err, ErrParse()));
    EXPECT_FALSE(base::Is(err, ErrExec()));
    // rfind with position 0 can match only at the start, so comparing its result with 0 checks
    // that the message begins with the item prefix.
    EXPECT_EQ(err.message().rfind("script of item 7, line ", 0), 0u) << err.message();
    EXPECT_NE(err.message().find(c.out), std::string::npos) << err.message();
    return;
  }
  // Cases that expect text or a run error must compile first.
  ASSERT_FALSE(err) << err.message();
  auto got = s.Execute(7, c.input);
  if (c.want == kExec) {
    // The streamed *got is built only when the assertion fails, that is, only when got holds text.
    ASSERT_FALSE(got) << "ran: " << *got;
    EXPECT_TRUE(base::Is(got.error(), ErrExec()));
    EXPECT_EQ(got.error().message().rfind("script of item 7, line ", 0), 0u) << got.error().message();
    EXPECT_NE(got.error().message().find(c.out), std::string::npos) << got.error().message();
    return;
  }
  // On failure the error message is printed in place of the text.
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, c.out);
}

TEST(Scripts, Results) {
  // The clock and the UTC0 zone pin what the EDI date and time operations read, so each of those
  // cases has a single expected text.
  base::FakeClock clock(Utc(2024, 3, 5, 17, 7, 9));
  base::SetClock(&clock);
  PinTZ("UTC0");
  // ISA_Control_Number on a fresh object gives 100000001: the control number 1 behind a leading 1,
  // padded to eight digits. The FixedSpaceRight 3 case cuts a two-byte character in half, because
  // widths count bytes. SE_Count gives 0 because no segment has been registered.
  const Case cases[] = {
      // Built-in scripts.
      {"Fixed_15", "ABC", kText, "ABC            "},
      {"Fixed_15", "ABCDEFGHIJKLMNOPQRST", kText, "ABCDEFGHIJKLMNO"},
      {"ISA_Date", "x", kText, "240305"},
      {"GS_Date", "", kText, "20240305"},
      {"ISA_Time", "", kText, "1707"},
      {"GS_Time", "", kText, "1707"},
      {"{{ .EDITimeHHMMSS .Input }}", "", kText, "170709"},
      {"ISA_Control_Number", "", kText, "100000001"},
      {"ISA_Control_Number", "0", kText, "100000001"},
      {"GS_Control_Number", "000000123", kText, "000000123"},
      {"ST_Control_Number", "", kText, "100000001"},
      {"SE_Count", "", kText, "0"},
      // Widths count bytes; a longer value is cut.
      {"{{ .FixedZeroLeft 5 .Input }}", "42", kText, "00042"},
      {"{{ .FixedZeroLeft 5 .Input }}", "1234567", kText, "12345"},
      {"{{ .FixedZeroRight 4 .Input }}", "7", kText, "7000"},
      {"{{ .FixedSpaceLeft 4 .Input }}", "ab", kText, "  ab"},
      {"{{ .FixedSpaceRight 0 .Input }}", "ab", kText, ""},
      {"{{ .FixedSpaceRight 3 .Input }}", "\xC3\xA9\xC3\xA9", kText, "\xC3\xA9\xC3"},
      // Lists of substitutions: exact key, else "*", else the value; the
      // last pair of a key wins; blanks belong to keys and values.
      {"{{ .Substitute \"A=1,B=2,*=0\" .Input }}", "A", kText, "1"},
      {"{{ .Substitute \"A=1,B=2,*=0\" .Input }}", "Q", kText, "0"},
      {"{{ .Substitute \"A=1,B=2\" .Input }}", "Q", kText, "Q"},
      {"{{ .Substitute \"A=1,A=3\" .Input }}", "A", kText, "3"},
      {"{{ .Substitute \" A=1\" .Input }}", "A", kText, "A"},
      {"{{ .Substitute \"A==1,noeq\" .Input }}", "A", kText, "=1"},
      {"{{ .Substitute \"A=1,=E\" .Input }}", "", kText, "E"},
      // Case and white space, Unicode-aware; bytes that are not UTF-8 stay.
      {"{{ .ToUpperCase .Input }}", "m\xC3\xBCller stra\xC3\x9F" "e", kText, "M\xC3\x9CLLER STRA\xC3\x9F" "E"},
      {"{{ .ToLowerCase .Input }}", "\xC3\x80\xC3\x89Z\xCE\xA3", kText, "\xC3\xA0\xC3\xA9z\xCF\x83"},
      {"{{ .ToUpperCase .Input }}", "\xE9t\xE9", kText, "\xE9T\xE9"},
      {"{{ .TrimSpace .Input }}", "\xC2\xA0 x y\t\r\n", kText, "x y"},
      {"{{ .TrimSpace .Input }}", " \xE9 ", kText, "\xE9"},
      {"{{ .TrimPrefix \"00\" .Input }}", "0012", kText, "12"},
      {"{{ .TrimSuffix \"-X\" .Input }}", "AB-X", kText, "AB"},
      {"{{ .TrimSuffix \"-X\" .Input }}", "AB", kText, "AB"},
      {"{{ .Echo .Input }}", "same", kText, "same"},
      // Pipelines hand each value on as the last argument.
      {"{{ .Input | .ToUpperCase | .FixedSpaceRight 6 }}", "ab", kText, "AB    "},
      {"{{ .FixedSpaceLeft 4 (.TrimSpace .Input) }}", " 7 ", kText, "   7"},
      {"{{ .Input | .Set \"k\" }}{{ .Reset .Input }}{{ .Get \"k\" .Input }}|{{ .Set \"k\" \"v\" }}{{ .Get \"k\" \"\" }}",
       "in", kText, "in|vv"},
      // Text around actions, trim markers, fields and constants.
      {"X-{{ .Input }}-Y", "a", kText, "X-a-Y"},
      {"CONST", "ignored", kText, "CONST"},
      {"", "ignored", kText, ""},
      {"a \n {{- .Input -}} \n b", "x", kText, "axb"},
      {"a {{-3}}", "x", kText, "a -3"},
      {"{{ .ID }}/{{ .ControlNum.ISAControl }}/{{ .ControlNum }}/{{ .ControlNumGen }}", "", kText, "7/1/{1 1 1}/false"},
      {"{{ .ISAControlNumber .Input }} {{ .ControlNumGen }}", "", kText, "100000001 true"},
      {"{{ \"a\\\"b\\x41\\u00e9\\101\\t\" }}{{ `raw\\n` }}{{ +5 }}", "", kText, "a\"bA\xC3\xA9" "A\traw\\n5"},
      {"{{\n.Input\n|\t.ToLowerCase\n}}", "AB", kText, "ab"},
      {"}} {", "", kText, "}} {"},

      // Parse errors.
      {"{{ .Input", "", kParse, "line 1: unclosed action"},
      {"one\ntwo {{ .Input }} {{ .Input", "", kParse, "line 2: unclosed action"},
      {"{{ printf \"%s\" .Input }}", "", kParse, "function \"printf\" not defined"},
      {"{{ if .Input }}x{{ end }}", "", kParse, "\"if\" is not part of item scripts"},
      {"{{ range .Input }}{{ end }}", "", kParse, "\"range\" is not part of item scripts"},
      {"{{ $x := .Input }}", "", kParse, "variables are not part of item scripts"},
      {"{{/* note */}}", "", kParse, "comments are not part of item scripts"},
      {"{{ }}", "", kParse, "missing value for command"},
      {"{{ .Input | }}", "", kParse, "missing value for command"},
      {"{{ .Input | \"x\" }}", "", kParse, "stage 2 of the pipeline is a value"},
      {"{{ (.Input }}", "", kParse, "unclosed left parenthesis"},
      {"{{ .Input) }}", "", kParse, "unexpected right parenthesis"},
      {"{{ \"abc }}", "", kParse, "unterminated quoted text"},
      {"{{ `abc }}", "", kParse, "unterminated raw quoted text"},
      {"{{ \"\\q\" }}", "", kParse, "bad escape \"\\\\q\""},
      {"{{ \"\\uD800\" }}", "", kParse, "bad escape"},
      {"{{ .FixedZeroLeft 1.5 .Input }}", "", kParse, "bad number syntax: \"1.5\""},
      {"{{ .FixedZeroLeft 0x10 .Input }}", "", kParse, "bad number syntax"},
      {"{{ 99999999999999999999 }}", "", kParse, "number out of range"},
      {"{{ \"a\"\"b\" }}", "", kParse, "unexpected \"\\\"\" in operand"},
      {"{{ .Input# }}", "", kParse, "unexpected \"#\" in operand"},
      {"{{ # }}", "", kParse, "unexpected character \"#\" in action"},
      {"{{ .Input-}}", "", kParse, "unexpected \"-\" in operand"},
      {"{{ .A := 1 }}", "", kParse, "unexpected character \":\""},

      // Errors while running.
      {"{{ .FixedSpaceRight -1 .Input }}", "", kExec, "FixedSpaceRight: negative length -1"},
      {"{{ .FixedZeroLeft 100001 .Input }}", "", kExec, "FixedZeroLeft: length 100001 is beyond the limit of 100000"},
      {"{{ .FixedSpaceRight 9223372036854775807 .Input }}", "", kExec, "beyond the limit"},
      {"{{ .FixedSpaceRight .Input }}", "", kExec, "wrong number of arguments for FixedSpaceRight: want 2, got 1"},
      {"{{ .Echo }}", "", kExec, "wrong number of arguments for Echo: want 1, got 0"},
      {"{{ .Input | .Echo .Input }}", "", kExec, "wrong number of arguments for Echo: want 1, got 2"},
      {"{{ .FixedSpaceRight \"5\" .Input }}", "", kExec, "argument 1 of FixedSpaceRight must be an integer, not a text"},
      {"{{ .ToUpperCase 5 }}", "", kExec, "argument 1 of ToUpperCase must be a text, not an integer"},
      {"{{ .ID | .Echo }}", "", kExec, "argument 1 of Echo must be a text, not an integer"},
      {"{{ .ToUpperCase . }}", "", kExec, "must be a text, not the script itself"},
      {"{{ .Echo .ControlNum }}", "", kExec, "must be a text, not ControlNum"},
      {"{{ .Nope .Input }}", "", kExec, "\"Nope\" is not an operation or a field of item scripts"},
      {"{{ .Compile 1 .Input }}", "", kExec, "\"Compile\" is not an operation"},
      {"{{ .Input 5 }}", "", kExec, "Input is a field and takes no arguments"},
      {"{{ .Reset .Input | .Echo }}", "", kExec, "Reset gives no value, so it cannot be argument 1 of Echo"},
      {"{{ .Echo (.Reset .Input) }}", "", kExec, "Reset gives no value"},
      {"{{ .ControlNum.Foo }}", "", kExec, "ControlNum has no field \"Foo\""},
      {"{{ .Input.Length }}", "", kExec, "can't read \"Length\" of a text"},
      {"{{ . }}", "", kExec, "the dot is the script itself and has no text"},
      {"{{ \"x\" 5 }}", "", kExec, "\"\\\"x\\\"\" is a value, not an operation"},
      {"ab\n  {{ .Nope }}", "", kExec, "line 2, column 6: "},
  };
  // An ASSERT that fails inside Check returns only from Check, so the loop always finishes and the
  // clock is reset below.
  for (const auto& c : cases) Check(c);
  base::SetClock(nullptr);
}

TEST(Scripts, DeepNestingIsRefused) {
  std::string ok = "{{ ";
  std::string deep = "{{ ";
  // ok nests exactly kMaxDepth parentheses and deep nests one more; each .Echo hands its argument
  // on, so ok writes the input x.
  for (int i = 0; i < kMaxDepth; ++i) ok += "(.Echo ";
  for (int i = 0; i < kMaxDepth + 1; ++i) deep += "(.Echo ";
  ok += ".Input";
  deep += ".Input";
  ok += std::string(kMaxDepth, ')') + " }}";
  deep += std::string(kMaxDepth + 1, ')') + " }}";
  Check({ok.c_str(), "x", kText, "x"});
  Check({deep.c_str(), "x", kParse, "parentheses nested deeper than 32"});
  // Very long input never recurses past the limit either.
  std::string huge = "{{ " + std::string(100000, '(');
  Check({huge.c_str(), "x", kParse, "nested deeper"});
  // A long script costs its length, not its length squared.
  std::string many, want;
  for (int i = 0; i < 20000; ++i) many += "{{ .Input }}\n", want += "x\n";
  Check({many.c_str(), "x", kText, want});
  Check({(many + "{{ .Nope }}").c_str(), "x", kExec, "line 20001, column 4: "});
}

// Stored scripts share one object here, so values kept by one run are seen by later runs.
TEST(Scripts, StateAcrossItemsAndValues) {
  Scripts s;
  ASSERT_FALSE(s.Compile(1, "{{ .RepeatHeaderField .Input }}"));
  ASSERT_FALSE(s.Compile(2, "{{ .RepeatHeaderField .Input }}"));
  ASSERT_FALSE(s.Compile(3, "{{ .Set \"po\" .Input }}"));
  ASSERT_FALSE(s.Compile(4, "{{ .Get \"po\" .Input }}"));
  // Each item remembers its own last non-empty value.
  EXPECT_EQ(s.Execute(1, "").value(), "");
  EXPECT_EQ(s.Execute(1, "H1").value(), "H1");
  EXPECT_EQ(s.Execute(2, "H2").value(), "H2");
  EXPECT_EQ(s.Execute(1, "").value(), "H1");
  EXPECT_EQ(s.Execute(2, "").value(), "H2");
  // Variables live across items until Reset.
  EXPECT_EQ(s.Execute(3, "PO-9").value(), "PO-9");
  EXPECT_EQ(s.Execute(4, "ignored").value(), "PO-9");
  // A script run through CompileAndTest acts on the same object, so its Reset clears the variable
  // that item 4 reads, even though nothing is stored.
  EXPECT_EQ(s.CompileAndTest("{{ .Reset .Input }}", "").value(), "");
  EXPECT_EQ(s.Execute(4, "ignored").value(), "");
  // An item without a script hands its value on as it is.
  EXPECT_EQ(s.Execute(99, "as is").value(), "as is");
}

TEST(Scripts, CompileStoresAndTestDoesNot) {
  Scripts s;
  // SE_Count is stored as its resolved template, which List shows as {{ .SECount .Input }}.
  ASSERT_FALSE(s.Compile(5, "SE_Count"));
  ASSERT_FALSE(s.Compile(3, "{{ .Echo .Input }}"));
  ASSERT_FALSE(s.Compile(3, "B{{ .Input }}"));  // replaces the earlier one
  // List sorts by bytes: 'B' (0x42) comes before '{' (0x7B).
  EXPECT_EQ(s.List(), (std::vector<std::string>{"B{{ .Input }}", "{{ .SECount .Input }}"}));
  EXPECT_EQ(s.Execute(3, "x").value(), "Bx");
  EXPECT_EQ(s.Execute(3, "x").value(), "Bx");
  // A failed compile keeps the stored script.
  EXPECT_TRUE(s.Compile(3, "{{"));
  EXPECT_EQ(s.Execute(3, "y").value(), "By");

  // CompileAndTest reads ID but never sets it, so .ID and the error prefix both use 42.
  s.ID = 42;
  EXPECT_EQ(s.CompileAndTest("{{ .ID }}:{{ .Input }}", "d").value(), "42:d");
  // Built-in names are plain text here.
  EXPECT_EQ(s.CompileAndTest("Fixed_15", "d").value(), "Fixed_15");
  auto bad = s.CompileAndTest("{{ .Nope }}", "d");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("script of item 42"), std::string::npos);
  // Still the two stored scripts, and ID is untouched.
  EXPECT_EQ(s.List().size(), 2u);
  EXPECT_EQ(s.ID, 42);

  // Control-number operations are known once compiled.
  EXPECT_FALSE(s.UsesControlNumbers());
  // Only stored templates count, and an operation at the last stage of a pipeline counts too.
  ASSERT_FALSE(s.Compile(9, "{{ .Input | .TrimSpace | .STControlNumber }}"));
  EXPECT_TRUE(s.UsesControlNumbers());
}

TEST(Scripts, SegmentCountsAndControlNumbers) {
  Scripts s;
  ASSERT_FALSE(s.Compile(1, "SE_Count"));
  ASSERT_FALSE(s.Compile(2, "GE_Count"));
  ASSERT_FALSE(s.Compile(3, "IEA_Count"));
  ASSERT_FALSE(s.Compile(4, "{{ .ControlNum }}"));
  // The writer evaluates a trailer's elements before it counts the trailer.
  s.RegisterSegment("ISA");
  s.RegisterSegment("GS");
  for (int set = 0; set < 2; ++set) {
    s.RegisterSegment("ST");
    s.RegisterSegment("BEG");
    s.RegisterSegment("PO1");
    EXPECT_EQ(s.Execute(1, "").value(), "4");
    s.RegisterSegment("SE");
  }
  // Two SEs after GS give a set count of 2. Each SE also advanced the ST number, 1 to 2 to 3,
  // which the next line shows as {1 1 3}.
  EXPECT_EQ(s.Execute(2, "").value(), "2");
  EXPECT_EQ(s.Execute(4, "").value(), "{1 1 3}");
  // GE raises the group count to 1 and moves the GS number to 2.
  s.RegisterSegment("GE");
  EXPECT_EQ(s.Execute(3, "").value(), "1");
  EXPECT_EQ(s.Execute(4, "").value(), "{1 2 3}");
  // IEA moves the ISA number to 2.
  s.RegisterSegment("IEA");
  EXPECT_EQ(s.Execute(4, "").value(), "{2 2 3}");
  // RegisterSegment changes ControlNum but never ControlNumGen.
  EXPECT_FALSE(s.ControlNumGen);  // counting alone writes nothing back

  // After 99999999 the numbers start again at 1.
  s.ControlNum = {kMaxControlNum, kMaxControlNum, kMaxControlNum - 1};
  // IEA and GE wrap the ISA and GS numbers from kMaxControlNum to 1, while SE only raises the ST
  // number from kMaxControlNum - 1 to kMaxControlNum.
  s.RegisterSegment("IEA");
  s.RegisterSegment("GE");
  s.RegisterSegment("SE");
  EXPECT_EQ(s.ControlNum, (ControlNums{1, 1, kMaxControlNum}));
  ASSERT_FALSE(s.Compile(5, "ST_Control_Number"));
  // The ST number kMaxControlNum comes out behind a leading 1 as 199999999: still nine digits, the
  // widest it gets.
  EXPECT_EQ(s.Execute(5, "").value(), "199999999");
}

}  // namespace
}  // namespace tscript
