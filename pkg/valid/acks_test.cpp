// Acknowledgements of whole runs over small files, on a fixed clock, with a
// control-number file of the test's own.
#include "pkg/valid/acks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include <fmt/ranges.h>

#include "lib/base/quote.hpp"
#include "lib/sys/exepath.hpp"
#include "lib/sys/process.hpp"
#include "pkg/valid/run_testing.hpp"

namespace valid {
namespace {

using testing::Segments;
using Strings = std::vector<std::string>;

constexpr char kIsa4010[] =
    "ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*000000101*0*P*>~";
constexpr char kIsa5010[] =
    "ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*^*00501*000000101*0*P*>~";
// The generated ISA of a 4010 and a 5010 input, up to its control number.
constexpr char kAckIsa4010[] =
    "ISA*00*          *00*          *ZZ*SELLERID       *ZZ*BUYERID        *261214*1605*U*00401*";
constexpr char kAckIsa5010[] =
    "ISA*00*          *00*          *ZZ*SELLERID       *ZZ*BUYERID        *261214*1605*^*00501*";

std::string GoodSet(const std::string& control) {
  return "ST*850*" + control + "~BEG*00*SA*PO-1**20260314~PO1*1*10*EA*9.95**VP*ABC-100~CTT*1~SE*5*" + control + "~";
}
// Two items: BEG03 too long and PO103 too short.
std::string BadSet(const std::string& control) {
  return "ST*850*" + control +
         "~BEG*00*SA*PO-2-THIS-NUMBER-IS-FAR-TOO-LONG**20260314~PO1*1*10*X*9.95**VP*ABC-100~CTT*1~SE*5*" + control +
         "~";
}

std::string Group(const std::string& version, const std::vector<std::string>& sets, const std::string& gs06 = "101") {
  std::string out = "GS*PO*BUYERID*SELLERID*20260314*1200*" + gs06 + "*X*" + version + "~";
  for (const std::string& s : sets) out += s;
  return out + "GE*" + std::to_string(sets.size()) + "*" + gs06 + "~";
}

std::string File(const char* isa, const std::string& version, const std::vector<std::string>& sets) {
  return isa + Group(version, sets) + "IEA*1*000000101~";
}

class Acks : public testing::RunFixture {
 protected:
  // Runs over the inputs with the given outputs and returns the output of
  // the extension for input "a".
  std::string Ack(const std::string& ext) { return Read("out", "a_20261214040509_out." + ext); }
  void Run(const std::string& formats) {
    v.SetOutputFormat(formats);
    auto [stats, err] = Execute();
    ASSERT_FALSE(err) << err.message();
  }
};

TEST_F(Acks, Golden997For4010WithAK2AndAK3AndFirstNumbers) {
  Input("a.edi", File(kIsa4010, "004010", {GoodSet("0001"), BadSet("0002")}));
  v.AK2 = v.AK3 = true;
  Run("997");
  EXPECT_EQ(Ack("997"), std::string(kAckIsa4010) +
                            "100000001*0*P*>~GS*FA*SELLERID*BUYERID*20261214*1605*100000001*X*004010~"
                            "ST*997*100000001~AK1*PO*101~AK2*850*0001~AK5*A~AK2*850*0002~AK3*BEG*2**8~"
                            "AK4*3*324*5*PO-2-THIS-NUMBER-IS-FAR-TOO-LONG~AK3*PO1*3**8~AK4*3*355*4*X~"
                            "AK5*R*5~AK9*P*2*2*1~SE*12*100000001~GE*1*100000001~IEA*1*100000001~");
  EXPECT_EQ(Read("ctrl", "controlnum.json"), "{\"IsaControl\":2,\"GsControl\":2,\"StControl\":2}\n");
}

TEST_F(Acks, Golden999AndTa1For5010AndTheOrderOfNumbers) {
  Input("a.edi", File(kIsa5010, "005010X222A1", {GoodSet("0001"), BadSet("0002")}));
  v.AK2 = v.AK3 = true;
  Run("997,999,ta1");
  // The 997 is of the received release, without the guide's suffix; the
  // 999 of its own guide.
  EXPECT_EQ(Segments(Ack("997"))[1], "GS*FA*SELLERID*BUYERID*20261214*1605*100000001*X*005010");
  EXPECT_EQ(Segments(Ack("997"))[2], "ST*997*100000001");
  EXPECT_EQ(Segments(Ack("997"))[3], "AK1*PO*101*005010X222A1");
  EXPECT_EQ(Ack("999"), std::string(kAckIsa5010) +
                            "100000002*0*P*>~GS*FA*SELLERID*BUYERID*20261214*1605*100000002*X*005010X231A1~"
                            "ST*999*100000002*005010X231A1~AK1*PO*101*005010X222A1~AK2*850*0001~IK5*A~AK2*850*0002~"
                            "IK3*BEG*2**8~IK4*3*324*5*PO-2-THIS-NUMBER-IS-FAR-TOO-LONG~IK3*PO1*3**8~IK4*3*355*4*X~"
                            "IK5*R*5~AK9*P*2*2*1~SE*12*100000002~GE*1*100000002~IEA*1*100000002~");
  EXPECT_EQ(Ack("ta1"), std::string(kAckIsa5010) + "100000003*0*P*>~TA1*000000101*260314*1200*A*000~IEA*0*100000003~");
  EXPECT_EQ(Read("ctrl", "controlnum.json"), "{\"IsaControl\":4,\"GsControl\":3,\"StControl\":3}\n");
}

TEST_F(Acks, Switches) {
  struct Case {
    bool ak2, ak3, crlf;
    Strings body;  // the segments from AK2 to AK9
  } cases[] = {
      {false, false, false, {"AK9*P*2*2*1"}},
      {true, false, false, {"AK2*850*0001", "AK5*A", "AK2*850*0002", "AK5*R*5", "AK9*P*2*2*1"}},
      {false, true, false, {"AK9*P*2*2*1"}},
      {true, true, true,
       {"AK2*850*0001", "AK5*A", "AK2*850*0002", "AK3*BEG*2**8", "AK4*3*324*5*PO-2-THIS-NUMBER-IS-FAR-TOO-LONG",
        "AK3*PO1*3**8", "AK4*3*355*4*X", "AK5*R*5", "AK9*P*2*2*1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ak2 << c.ak3 << c.crlf);
    std::filesystem::remove_all(files::Path(Path("out")));
    std::filesystem::create_directories(files::Path(Path("out")));
    Input("a.edi", File(kIsa4010, "004010", {GoodSet("0001"), BadSet("0002")}));
    v = NewValidation();
    v.InputGlob = files::Join(Path("in"), "*.edi");
    v.OutputDir = Path("out");
    v.AK2 = c.ak2;
    v.AK3 = c.ak3;
    v.CRLF = c.crlf;
    Run("997");
    const std::string ack = Ack("997");
    Strings segs = Segments(ack);
    ASSERT_EQ(segs.size(), c.body.size() + 7);
    EXPECT_EQ(Strings(segs.begin() + 4, segs.end() - 3), c.body);
    EXPECT_TRUE(segs[segs.size() - 3].starts_with(fmt::format("SE*{}*", c.body.size() + 3))) << segs[segs.size() - 3];
    // Every segment ends with the terminator and, with CRLF, CR LF.
    size_t ends = 0;
    for (size_t at = ack.find(c.crlf ? "~\r\n" : "~"); at != std::string::npos;
         at = ack.find(c.crlf ? "~\r\n" : "~", at + 1)) {
      ++ends;
    }
    EXPECT_EQ(ends, segs.size());
    EXPECT_EQ(ack.find('\n') != std::string::npos, c.crlf);
  }
}

TEST_F(Acks, TwoInterchangesGetOneEachAndNumbersFollowOn) {
  Input("a.edi", File(kIsa4010, "004010", {GoodSet("0001")}) + File(kIsa4010, "004010", {GoodSet("0001")}));
  // Numbers left by earlier runs go on from where they stand.
  dir.Write("ctrl/controlnum.json", "{\"IsaControl\":7,\"GsControl\":5,\"StControl\":3}\n");
  Run("997");
  Strings segs = Segments(Ack("997"));
  Strings ieas, controls;
  for (const std::string& s : segs) {
    if (s.starts_with("IEA")) ieas.push_back(s);
    if (s.starts_with("GS*") || s.starts_with("ST*")) controls.push_back(s.substr(0, 3) + s.substr(s.find('*', 3) + 1));
  }
  EXPECT_EQ(ieas, (Strings{"IEA*1*100000007", "IEA*1*100000008"}));
  EXPECT_EQ(controls, (Strings{"GS*SELLERID*BUYERID*20261214*1605*100000005*X*004010", "ST*100000003",
                               "GS*SELLERID*BUYERID*20261214*1605*100000006*X*004010", "ST*100000004"}));
  EXPECT_EQ(Read("ctrl", "controlnum.json"), "{\"IsaControl\":9,\"GsControl\":7,\"StControl\":5}\n");
}

TEST_F(Acks, Substitutions) {
  Input("a.edi", File(kIsa5010, "005010X222A1", {GoodSet("0001")}));
  ASSERT_FALSE(v.SetSub99x(997, "ISA06=MYID,GS02=MYAPP,GS08=A~B*C"));
  ASSERT_FALSE(v.SetSub99x(999, "ST03=005010X231A1"));
  Run("997,999");
  Strings a997 = Segments(Ack("997"));
  // ISA06 is padded to its width, so the ISA keeps its fixed layout; the
  // acknowledgement's own separators inside a value become blanks.
  EXPECT_EQ(a997[0].substr(0, 70), "ISA*00*          *00*          *ZZ*MYID           *ZZ*BUYERID        *");
  EXPECT_EQ(a997[0].size(), 105u);
  EXPECT_EQ(a997[1], "GS*FA*MYAPP*BUYERID*20261214*1605*100000001*X*A B C");
  EXPECT_EQ(a997[2], "ST*997*100000001");
  Strings a999 = Segments(Ack("999"));
  EXPECT_EQ(a999[0].substr(0, 70), "ISA*00*          *00*          *ZZ*SELLERID       *ZZ*BUYERID        *");
  EXPECT_EQ(a999[1], "GS*FA*SELLERID*BUYERID*20261214*1605*100000002*X*005010X231A1");
  EXPECT_EQ(a999[2], "ST*999*100000002*005010X231A1");
}

// An operator's values override the acknowledgement's own group code,
// version and guide.
TEST_F(Acks, SubstitutionsOverrideTheAcksOwnValues) {
  Input("a.edi", File(kIsa5010, "005010X222A1", {GoodSet("0001")}));
  ASSERT_FALSE(v.SetSub99x(997, "GS01=PO,GS08=005010X222A1,ST03=005010X222A1"));
  ASSERT_FALSE(v.SetSub99x(999, "GS01=HC,GS08=005010X231A2,ST03=005010X231A2"));
  Run("997,999");
  Strings a997 = Segments(Ack("997"));
  EXPECT_EQ(a997[1], "GS*PO*SELLERID*BUYERID*20261214*1605*100000001*X*005010X222A1");
  EXPECT_EQ(a997[2], "ST*997*100000001*005010X222A1");
  Strings a999 = Segments(Ack("999"));
  EXPECT_EQ(a999[1], "GS*HC*SELLERID*BUYERID*20261214*1605*100000002*X*005010X231A2");
  EXPECT_EQ(a999[2], "ST*999*100000002*005010X231A2");
}

TEST(SetSub99x, Errors) {
  struct Case {
    const char* list;
    const char* error;  // empty: accepted
    size_t kept;        // entries in the list afterwards
  } cases[] = {
      {"", "", 0},
      {"ISA05=ZZ", "", 1},
      {"ISA05=", "", 1},
      {"ST03=005010X231A1,GS02=X", "", 2},
      {"ISA05ZZ", "wrong expression at index 1", 0},
      {"GS02=A,ISA05=ZZ=1", "wrong expression at index 2", 1},
      {"GE01=X", "wrong segment \"GE01\"", 0},
      {" ISA05=ZZ", "wrong segment \" ISA05\"", 0},
      {"isa05=ZZ", "wrong segment \"isa05\"", 0},
      {"ISAxx=1", "wrong element index in \"ISAxx\"", 0},
      {"GS=1", "wrong element index in \"GS\"", 0},
      {"ISA06=1234567890123456",
       "value too long in \"ISA06=1234567890123456\": ISA06 holds at most 15 characters", 0},
  };
  for (const Case& c : cases) {
    Validation v = NewValidation();
    base::Error err = v.SetSub99x(997, c.list);
    EXPECT_EQ(err.message(), c.error) << c.list;
    EXPECT_EQ(v.Sub99x.size(), c.kept) << c.list;
  }
  Validation v = NewValidation();
  ASSERT_FALSE(v.SetSub99x(999, "ISA05=ZZ"));
  EXPECT_EQ(v.Sub99x[0].transaction, 999);
  EXPECT_EQ(v.Sub99x[0].segment, "ISA");
  EXPECT_EQ(v.Sub99x[0].element, 5);
  EXPECT_EQ(v.Sub99x[0].value, "ZZ");
}

std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Every fault of the envelope is answered where it belongs: a set's with
// its AK5 code, a group's with its AK9 code, an interchange's in the TA1,
// while the groups that could be read are still acknowledged; only a file
// without any group gets no 997 or 999 at all.
TEST_F(Acks, EnvelopeFaultsAreAnsweredWithTheirCodes) {
  const std::string gs = "GS*PO*BUYERID*SELLERID*20260314*1200*101*X*004010~";
  const std::string good = File(kIsa4010, "004010", {GoodSet("0001")});
  const std::string isa_star = std::string(kIsa4010).substr(0, 105);
  struct Case {
    const char* what;
    std::string file;
    Strings body;     // the 997 from AK2 to AK9; empty: no 997 or 999
    const char* ta1;  // TA1 elements 4 and 5 of each interchange
  } cases[] = {
      {"SE01 unlike the count", Replaced(good, "SE*5*0001", "SE*4*0001"), {"AK2*850*0001", "AK5*R*4", "AK9*R*1*1*0"},
       "A*000"},
      {"SE02 unlike ST02", Replaced(good, "SE*5*0001", "SE*5*0009"), {"AK2*850*0001", "AK5*R*3", "AK9*R*1*1*0"},
       "A*000"},
      {"a set without SE, another after it",
       std::string(kIsa4010) + gs + "ST*850*0001~BEG*00*SA*PO-1**20260314~PO1*1*10*EA*9.95**VP*ABC-100~CTT*1~" +
           GoodSet("0002") + "GE*2*101~IEA*1*000000101~",
       {"AK2*850*0001", "AK5*R*2", "AK2*850*0002", "AK5*A", "AK9*P*2*2*1"}, "A*000"},
      {"GE01 unlike the count", Replaced(good, "GE*1*101", "GE*2*101"), {"AK2*850*0001", "AK5*A", "AK9*R*1*1*1*5"},
       "A*000"},
      {"GE02 unlike GS06", Replaced(good, "GE*1*101", "GE*1*102"), {"AK2*850*0001", "AK5*A", "AK9*R*1*1*1*4"},
       "A*000"},
      {"no GE", Replaced(good, "GE*1*101~", ""), {"AK2*850*0001", "AK5*A", "AK9*R*1*1*1*3"}, "A*000"},
      {"the file ends inside a set", std::string(kIsa4010) + gs + "ST*850*0001~BEG*00*SA*PO-1**20260314~",
       {"AK2*850*0001", "AK5*R*2", "AK9*R*1*1*0*3"}, "R*023"},
      // The item raised at the SE is the set's content, not its trailer.
      {"a mandatory loop missing", Replaced(good, "PO1*1*10*EA*9.95**VP*ABC-100~CTT*1~SE*5", "SE*3"),
       {"AK2*850*0001", "AK3*PO1*3**3", "AK5*R*5", "AK9*R*1*1*0"}, "A*000"},
      {"a set the database does not hold",
       File(kIsa4010, "004010", {"ST*777*0001~BEG*00*SA*PO-1**20260314~SE*3*0001~", GoodSet("0002")}),
       {"AK2*777*0001", "AK5*R*1", "AK2*850*0002", "AK5*A", "AK9*P*2*2*1"}, "A*000"},
      {"ISA01 not a code", "ISA*99" + good.substr(6), {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"}, "R*010"},
      {"IEA02 unlike ISA13", Replaced(good, "IEA*1*000000101", "IEA*1*000000999"),
       {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"}, "R*001"},
      {"IEA01 unlike the count", Replaced(good, "IEA*1*", "IEA*2*"), {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"},
       "R*021"},
      {"an ISA before the IEA", Replaced(good, "IEA*1*000000101~", "") + good,
       {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1", "AK2*850*0001", "AK5*A", "AK9*A*1*1*1"}, "R*023 A*000"},
      // What follows the last IEA is the file's item, not a segment of
      // the last set.
      {"a segment after the last IEA", good + "REF*DP*038~", {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"}, "A*000"},
      {"no group", std::string(kIsa4010) + "\r\nIEA*0*000000101~\r\n", {}, "R*024"},
      {"element separator is the terminator", isa_star + "*" + gs + GoodSet("0001"), {}, "R*026"},
      {"component separator is the terminator", isa_star.substr(0, 104) + "~~" + gs + GoodSet("0001"), {}, "R*027"},
      // The note names the ISA field at fault.
      {"ISA10 not a time", Replaced(good, "*1200*U*", "*3339*U*"), {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"},
       "R*015"},
      {"ISA09 not a date", Replaced(good, "*260314*1200*", "*260231*1200*"), {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"},
       "R*014"},
      {"ISA05 not a code", Replaced(good, "*ZZ*BUYERID", "*QQ*BUYERID"), {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"},
       "R*005"},
      {"ISA07 not a code", Replaced(good, "*ZZ*SELLERID", "*QQ*SELLERID"), {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"},
       "R*007"},
      {"ISA12 not a version", Replaced(good, "*00401*", "*00999*"), {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"}, "R*017"},
      {"ISA14 not a code", Replaced(good, "*000000101*0*P*", "*000000101*2*P*"), {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"},
       "R*019"},
      {"ISA15 not a code", Replaced(good, "*000000101*0*P*", "*000000101*0*X*"), {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"},
       "R*020"},
      // An ISA of another length cannot be read on.
      {"ISA06 too long", Replaced(good, "*BUYERID        *", "*BUYERID         *"), {}, "R*006"},
      {"ISA13 too short", Replaced(good, "*000000101*0*", "*00000101*0*"), {}, "R*018"},
      {"the last IEA without terminator", good.substr(0, good.size() - 1),
       {"AK2*850*0001", "AK5*A", "AK9*A*1*1*1"}, "R*023"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(files::Path(Path("out")));
    std::filesystem::create_directories(files::Path(Path("out")));
    Input("a.edi", c.file);
    v = NewValidation();
    v.InputGlob = files::Join(Path("in"), "*.edi");
    v.OutputDir = Path("out");
    v.AK2 = v.AK3 = true;
    Run("997,999,ta1,txt");
    EXPECT_EQ(v.runtime.items.empty(), false);
    Strings ta1;
    // Separators that cannot carry an acknowledgement are replaced: the
    // terminator is the TA1's byte 105.
    const std::string ta1_file = Ack("ta1");
    Strings ta1_segs;
    for (size_t at = 0; ta1_file.size() > 105 && at < ta1_file.size();) {
      const size_t end = ta1_file.find(ta1_file[105], at);
      ta1_segs.push_back(ta1_file.substr(at, end - at));
      at = end == std::string::npos ? end : end + 1;
    }
    for (const std::string& seg : ta1_segs) {
      if (seg.starts_with("TA1*")) ta1.push_back(seg.substr(seg.size() - 5));
    }
    EXPECT_EQ(fmt::format("{}", fmt::join(ta1, " ")), c.ta1) << Ack("ta1");
    // Every acknowledgement reads back whole.
    EXPECT_EQ(testing::ReadBack(ta1_file).size(), ta1_segs.size());
    if (c.body.empty()) {
      // No acknowledgement rather than an empty one, and the report says
      // why.
      EXPECT_EQ(Names("out"), (Strings{"a_20261214040509_out.ta1", "a_20261214040509_out.txt"}));
      continue;
    }
    Strings a997 = Segments(Ack("997"));
    EXPECT_EQ(testing::ReadBack(Ack("997")), a997);
    EXPECT_EQ(testing::ReadBack(Ack("999")), Segments(Ack("999")));
    Strings body;
    for (const std::string& seg : a997) {
      if (seg.starts_with("AK2") || seg.starts_with("AK3") || seg.starts_with("AK5") || seg.starts_with("AK9")) {
        body.push_back(seg);
      }
    }
    EXPECT_EQ(body, c.body);
    // The 999 says the same with its own tags.
    Strings i999;
    for (std::string seg : Segments(Ack("999"))) {
      if (seg.starts_with("IK")) seg.replace(0, 2, "AK");
      if (seg.starts_with("AK2") || seg.starts_with("AK3") || seg.starts_with("AK5") || seg.starts_with("AK9")) {
        i999.push_back(seg);
      }
    }
    EXPECT_EQ(i999, c.body);
    // Every interchange and group is closed, and the set counts its
    // segments.
    size_t isas = 0, ieas = 0, gss = 0, ges = 0;
    for (const std::string& seg : a997) {
      isas += seg.starts_with("ISA*");
      ieas += seg.starts_with("IEA*");
      gss += seg.starts_with("GS*");
      ges += seg.starts_with("GE*");
    }
    EXPECT_EQ(isas, ieas);
    EXPECT_EQ(gss, ges);
  }
}

// An ISA that is not 106 bytes says so, naming the field at fault.
TEST_F(Acks, IsaOfAnotherLengthNamesItsField) {
  const std::string good = File(kIsa4010, "004010", {GoodSet("0001")});
  struct Case {
    std::string file;
    const char* item;
  } cases[] = {
      {Replaced(good, "*BUYERID        *", "*BUYERID         *"),
       "ISA is not 106 bytes long: element 6 (ISA06) is longer than its 15 characters, so the separators cannot be "
       "found."},
      {Replaced(good, "*000000101*0*", "*00000101*0*"),
       "ISA is not 106 bytes long: element 13 (ISA13) is shorter than its 9 characters, so the separators cannot be "
       "found."},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(files::Path(Path("out")));
    std::filesystem::create_directories(files::Path(Path("out")));
    Input("a.edi", c.file);
    v = NewValidation();
    v.InputGlob = files::Join(Path("in"), "*.edi");
    v.OutputDir = Path("out");
    Run("ta1");
    ASSERT_FALSE(v.runtime.items.empty());
    EXPECT_EQ(v.runtime.items[0].Msg, c.item);
    EXPECT_EQ(v.runtime.items.size(), 1u);
  }
}

// The reports say why a file gets no 997 or 999.
TEST_F(Acks, NoGroupIsSaidInTheReport) {
  Input("a.edi", std::string(kIsa4010) + "\r\nIEA*0*000000101~\r\n");
  Run("997,txt");
  EXPECT_NE(Ack("txt").find("No functional group could be read: no 997 or 999 is made."), std::string::npos)
      << Ack("txt");
}

// Acceptance and the AK3 lines follow every finding of a set, also those
// that the item limit or the uniqueness switch leaves out, and sets are told
// apart by their place in the file, not by their control numbers.
TEST_F(Acks, AcceptanceFollowsEveryFinding) {
  Input("a.edi", File(kIsa4010, "004010", {BadSet("0001"), BadSet("0002"), GoodSet("0001")}));
  v.AK2 = v.AK3 = true;
  v.Limit = 1;
  Run("997");
  Strings segs = Segments(Ack("997"));
  EXPECT_EQ(Strings(segs.begin() + 4, segs.end() - 3),
            (Strings{"AK2*850*0001", "AK3*BEG*2**8", "AK4*3*324*5*PO-2-THIS-NUMBER-IS-FAR-TOO-LONG", "AK3*PO1*3**8",
                     "AK4*3*355*4*X", "AK5*R*5", "AK2*850*0002", "AK3*BEG*2**8",
                     "AK4*3*324*5*PO-2-THIS-NUMBER-IS-FAR-TOO-LONG", "AK3*PO1*3**8", "AK4*3*355*4*X", "AK5*R*5",
                     "AK2*850*0001", "AK5*A", "AK9*P*3*3*1"}));
  EXPECT_EQ(v.runtime.items.size(), 1u);
}

TEST_F(Acks, GroupWithoutAcceptedSetIsRejected) {
  Input("a.edi", File(kIsa4010, "004010", {BadSet("0001")}));
  v.Unique = true;
  Run("997");
  EXPECT_EQ(Segments(Ack("997")).at(4), "AK9*R*1*1*0");
}

// Why node-x12 cannot parse here, or empty when it can.
std::string NodeMissing() {
#ifndef VN_NODE
  return "node is not available to this build; the node-x12 cross-check is skipped";
#else
  if (!std::filesystem::exists(files::Path(files::Join({VN_NODE_MODULES, "node-x12", "package.json"})))) {
    return "node-x12 is not installed (run scripts/npm-deps); the node-x12 cross-check is skipped";
  }
  return "";
#endif
}

// Every acknowledgement made for a range of inputs parses with node-x12
// (strictly where it holds groups), and every 997 and 999 is valid by our
// own 997 and 999 schemas.
TEST_F(Acks, OthersParseThemAndTheyValidate) {
  Input("a4010.edi", File(kIsa4010, "004010", {GoodSet("0001"), BadSet("0002")}));
  Input("b4010two.edi", File(kIsa4010, "004010", {BadSet("0001")}) + File(kIsa4010, "004010", {GoodSet("0001")}));
  Input("c5010.edi", File(kIsa5010, "005010X222A1", {GoodSet("0001"), BadSet("0002"), BadSet("0003")}));
  Input("d5010crlf.edi", File(kIsa5010, "005010X222A1", {GoodSet("0001")}));
  Input("e_isa_error.edi",
        "ISA*99*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*000000101*0*P*>~" +
            Group("004010", {GoodSet("0001")}) + "IEA*1*000000101~");
  v.AK2 = v.AK3 = true;
  ASSERT_FALSE(v.SetSub99x(997, "ISA06=MYID,GS02=MYAPP"));
  v.SetOutputFormat("997,999,ta1");
  v.InputGlob = files::Join(Path("in"), "[abce]*.edi");
  ASSERT_FALSE(Execute().second);
  v.CRLF = true;
  v.InputGlob = files::Join(Path("in"), "d*.edi");
  ASSERT_FALSE(Execute().second);

  std::vector<std::string> args;
  for (const std::string& name : Names("out")) {
    EXPECT_FALSE(files::testing::ReadAll(files::Join(Path("out"), name)).empty()) << name;
    args.push_back((name.ends_with(".ta1") ? "loose:" : "strict:") + files::Join(Path("out"), name));
  }
  ASSERT_EQ(args.size(), 15u);
  if (std::string why = NodeMissing(); !why.empty()) {
    std::cout << why << "\n";
  } else {
#ifdef VN_NODE
    std::string cmd = std::string("NODE_PATH='") + VN_NODE_MODULES + "' '" + VN_NODE + "' '" + VN_SOURCE_DIR +
                      "/testdata/node_x12_ack_check.js'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >'" + Path("node.txt") + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << files::testing::ReadAll(Path("node.txt"));
#endif
  }

  // Our own validator, over the 997s and the 999s (of their own guide,
  // also for a 4010 input). The acknowledgements of "e" echo the received
  // ISA01, which is not a code.
  for (const char* pattern : {"[abcd]*.997", "[abcd]*.999"}) {
    Validation check = NewValidation();
    check.InputGlob = files::Join(Path("out"), pattern);
    check.OutputDir = Path("check");
    check.OutTxt = true;
    std::filesystem::create_directories(files::Path(Path("check")));
    testing::KeepNotes n;
    auto [stats, err] = check.Execute(n);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(stats.ErrCount(), 0) << fmt::format("{}", fmt::join(n.notes, ""));
    EXPECT_EQ(stats.FileCounts().first, 4);
  }
  if (HasFailure()) {
    for (const std::string& name : Names("check")) std::cout << Read("check", name);
  }
}

class CtrlNumbers : public testing::RunFixture {};

TEST_F(CtrlNumbers, StoredFileAndItsFaults) {
  // A missing file starts at 1; members that are absent keep 1.
  auto n = v.nextCtrlNum("GS");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(Read("ctrl", "controlnum.json"), "{\"IsaControl\":1,\"GsControl\":2,\"StControl\":1}\n");
  EXPECT_EQ(*v.nextCtrlNum("XX"), 1);
  dir.Write("ctrl/controlnum.json", "{\"StControl\":5}");
  EXPECT_EQ(*v.GetControlNumber("ST"), 5);
  EXPECT_EQ(*v.nextCtrlNum("ISA"), 1);
  EXPECT_EQ(Read("ctrl", "controlnum.json"), "{\"IsaControl\":2,\"GsControl\":1,\"StControl\":6}\n");

  // After the last number of eight digits the numbers start again at 1.
  dir.Write("ctrl/controlnum.json", "{\"IsaControl\":99999999,\"GsControl\":1,\"StControl\":1}\n");
  EXPECT_EQ(*v.nextCtrlNum("ISA"), 99999999);
  EXPECT_EQ(*v.nextCtrlNum("ISA"), 1);

  // A file that is there but cannot be decoded is an error, and stays.
  for (const char* bad : {"", "{\"IsaControl\":", "[1,2]", "{\"IsaControl\":\"7\"}", "{\"IsaControl\":1.5}"}) {
    dir.Write("ctrl/controlnum.json", bad);
    auto got = v.nextCtrlNum("ISA");
    EXPECT_FALSE(got) << bad;
    EXPECT_EQ(Read("ctrl", "controlnum.json"), bad);
  }
}

TEST_F(CtrlNumbers, AnAckWhoseNumberCannotBeStoredFailsTheRun) {
  dir.Write("ctrl/controlnum.json", "not json");
  const std::string input = Input("a.edi", File(kIsa4010, "004010", {GoodSet("0001")}));
  v.SuccessDir = Path("ok");
  v.SetOutputFormat("997");
  auto [stats, err] = Execute();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("control numbers"), std::string::npos) << err.message();
  EXPECT_EQ(Names("out"), Strings{});
  EXPECT_EQ(Names("in"), Strings{"a.edi"});
  EXPECT_EQ(notes.notes.at(0).rfind("Input file: " + base::Quote(input) + ". Critical error: ", 0), 0u) << notes.notes[0];
}

// Takes the numbers of VN_TAKE_NUMBERS (a count) from the control-number
// file in VN_TAKE_DIR and prints them; run as a child by the test below.
TEST(CtrlNumbersChild, Take) {
  const char* count = std::getenv("VN_TAKE_NUMBERS");
  const char* folder = std::getenv("VN_TAKE_DIR");
  if (!count || !folder) GTEST_SKIP() << "runs only as a child of CtrlNumbers.TwoProcessesNeverShareANumber";
  SetCtrlDir(folder);
  Validation v = NewValidation();
  std::string out;
  for (int i = 0, n = std::atoi(count); i < n; ++i) {
    auto got = v.nextCtrlNum("ST");
    ASSERT_TRUE(got) << got.error().message();
    out += fmt::format("n={}\n", *got);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

TEST_F(CtrlNumbers, TwoProcessesNeverShareANumber) {
  auto self = sys::ExecutablePath();
  ASSERT_TRUE(self);
  // The full figure (10 000 each) is a run by hand: VN_TAKE_COUNT=10000.
  const char* wanted = std::getenv("VN_TAKE_COUNT");
  const int each = wanted ? std::atoi(wanted) : 100;
  base::testing::SetEnv("VN_TAKE_NUMBERS", std::to_string(each));
  base::testing::SetEnv("VN_TAKE_DIR", Path("ctrl"));
  sys::ProcessSpec spec{*self, {"--gtest_filter=CtrlNumbersChild.Take"}, size_t(each) * 16 + 4096};
  base::Result<sys::ProcessStatus> got[2];
  {
    std::jthread a([&] { got[0] = sys::RunProcess({}, spec); });
    std::jthread b([&] { got[1] = sys::RunProcess({}, spec); });
  }
  base::testing::SetEnv("VN_TAKE_NUMBERS", "");
  std::set<int64_t> seen;
  size_t total = 0;
  for (auto& g : got) {
    ASSERT_TRUE(g) << g.error().message();
    ASSERT_TRUE(g->ok()) << g->output;
    std::istringstream lines(g->output);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("n=")) continue;
      seen.insert(std::stoll(line.substr(2)));
      ++total;
    }
  }
  EXPECT_EQ(total, size_t(2 * each));
  EXPECT_EQ(seen.size(), size_t(2 * each));
  EXPECT_EQ(*seen.rbegin(), 2 * each);
}

}  // namespace
}  // namespace valid
