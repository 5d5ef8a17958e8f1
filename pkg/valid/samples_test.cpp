// Sample files of our own, made after public examples, against the
// delivered standards databases: each valid one draws no item, and each
// variant with one fault draws exactly the items listed for it.
#include <gtest/gtest.h>

#include <thread>

#include "pkg/valid/state.hpp"
#include "pkg/valid/valid_testing.hpp"

namespace valid {
namespace {

using Strings = std::vector<std::string>;

std::string Sample(const std::string& name) {
  return files::testing::ReadAll(std::string(VN_SOURCE_DIR) + "/testdata/" + name);
}

class Samples : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { SetStdDir(VN_X12_DIR); }
  testing::Check check;
};

TEST_P(Samples, ValidFileDrawsNoItem) {
  const std::string file = Sample(GetParam());
  ASSERT_FALSE(file.empty());
  ASSERT_FALSE(check.Run(file)) << check.err.message();
  EXPECT_EQ(check.Items(), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Sets, Samples,
                         ::testing::Values("po_850_4010.edi", "inv_810_4010.edi", "fa_997_4010.edi",
                                           "ia_999_5010.edi", "claim_837_5010.edi"));

// One change of a sample: the first segment whose text is `at` is replaced
// by `text` (deleted when `text` is empty), or, with `after` set, `text` is
// inserted after it.
struct Edit {
  std::string at;
  std::string text;
  bool after = false;
};

// The sample with the changes made; the SE counts are made right again
// unless `keep_counts`.
std::string Edited(const std::string& file, const std::vector<Edit>& edits, bool keep_counts) {
  const size_t first_end = file.find('~');
  std::string eol;
  for (size_t i = first_end + 1; i < file.size() && (file[i] == '\r' || file[i] == '\n'); ++i) eol += file[i];
  Strings segs;
  size_t start = 0;
  while (true) {
    size_t end = file.find('~', start);
    if (end == std::string::npos) break;
    segs.push_back(file.substr(start, end - start));
    start = end + 1 + eol.size();
  }
  for (const Edit& e : edits) {
    auto it = std::find(segs.begin(), segs.end(), e.at);
    EXPECT_NE(it, segs.end()) << e.at;
    if (it == segs.end()) continue;
    if (e.after) segs.insert(it + 1, e.text);
    else if (e.text.empty()) segs.erase(it);
    else *it = e.text;
  }
  if (!keep_counts) {
    size_t st = 0;
    for (size_t i = 0; i < segs.size(); ++i) {
      if (segs[i].starts_with("ST*")) st = i;
      if (segs[i].starts_with("SE*")) {
        const size_t star = segs[i].find('*', 3);
        segs[i] = "SE*" + std::to_string(i - st + 1) + segs[i].substr(star);
      }
    }
  }
  std::string out;
  for (const std::string& seg : segs) out += seg + "~" + eol;
  return out;
}

struct Variant {
  const char* name;
  std::vector<Edit> edits;
  Strings want;
  bool keep_counts = false;
};

void CheckVariants(const std::string& sample, const std::vector<Variant>& variants) {
  SetStdDir(VN_X12_DIR);
  const std::string file = Sample(sample);
  ASSERT_FALSE(file.empty()) << sample;
  testing::Check check;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    ASSERT_FALSE(check.Run(Edited(file, v.edits, v.keep_counts))) << check.err.message();
    EXPECT_EQ(check.Items(), v.want);
  }
}

TEST(SampleFaults, PurchaseOrder850) {
  const std::string loop_over = "SR Loop repeated too many times. Max allowed: 1, repeated: 2";
  CheckVariants("po_850_4010.edi", {
      {"unchanged", {}, {}},
      {"mandatory segment missing", {{"BEG*00*SA*PO-12345**20260314", ""}}, {"CUR SM Mandatory segment missing at /BEG."}},
      {"segment over its maximum use", {{"CUR*BY*USD", "CUR*BY*USD", true}},
       {"CUR SR Segment repeat too many times. Max allowed: 1, repeated: 2"}},
      {"loop over its repeat", {{"CTT*2*15", "CTT*2*15", true}},
       {"CTT " + loop_over, "AMT " + loop_over, "SE " + loop_over}},
      {"element too long", {{"BEG*00*SA*PO-12345**20260314", "BEG*00*SA*PO-12345678901234567890**20260314"}},
       {"BEG EL Element 3 exceeded allowed length of 22. =PO-12345678901234567890"}},
      {"element too short", {{"TD5*****UPS GROUND", "TD5**2*U"}},
       {"TD5 EL Element 3 is shorter than allowed minimal length of 2. =U"}},
      {"mandatory element missing", {{"N1*BT*ACME CORP", "N1**ACME CORP"}}, {"N1 EM Mandatory element 1 is missing."}},
      {"paired", {{"PER*BD*JANE BUYER*TE*5555550100", "PER*BD*JANE BUYER*TE"}},
       {"PER ES If either one of elements 3 or 4 is present then other is required."}},
      {"required", {{"REF*DP*038", "REF*DP"}}, {"REF ES At least one of elements 2 or 3 should be present."}},
      {"conditional", {{"FOB*PP", "FOB*PP**PREPAID"}}, {"FOB ES If element 3 is present then 2 is required."}},
      {"list conditional", {{"CUR*BY*USD", "CUR*BY*USD********007"}},
       {"CUR ES If element 10 is present then at least one of 10 or 11 or 12 required."}},
      {"exclusion", {{"DTM*010*20260401", "QTY*01*5**FIVE", true}},
       {"QTY ES Only one of elements 2 or 4 should be present."}},
      {"bad date", {{"DTM*002*20260401", "DTM*002*20260231"}}, {"DTM EF Element DTM02 has invalid date. =20260231"}},
      {"bad time", {{"DTM*002*20260401", "DTM*002*20260401*2361"}}, {"DTM EF Element DTM03 has invalid minutes. =2361"}},
      {"wrong SE01", {{"SE*28*0001", "SE*27*0001"}}, {"SE EE SE has wrong number of included segments. =27 [28]"}, true},
      {"wrong SE02", {{"SE*28*0001", "SE*28*0002"}},
       {"SE EE ST and SE functional group control numbers do not match. =0002 [0001]"}, true},
      {"wrong GE01", {{"GE*1*101", "GE*2*101"}}, {"GE EE GE has wrong number of included transactions. =2 [1]"}},
      {"wrong GE02", {{"GE*1*101", "GE*1*102"}},
       {"GE EE GS and GE functional group control numbers do not match. =102 [101]"}},
      {"wrong IEA01", {{"IEA*1*000000101", "IEA*2*000000101"}},
       {"IEA EE IEA has wrong number of included functional groups. =2 [1]"}},
      {"wrong IEA02", {{"IEA*1*000000101", "IEA*1*000000102"}},
       {"IEA EE IEA and ISA interchange control numbers do not match =000000102 [000000101]"}},
  });
}

TEST(SampleFaults, Invoice810) {
  CheckVariants("inv_810_4010.edi", {
      {"mandatory segment missing", {{"BIG*20260315*INV-1001**PO-12345", ""}},
       {"NTE SM Mandatory segment missing at /BIG."}},
      // Without the TDS the summary's TXI, CAD and SAC read as the last
      // item's; the ISS finds the TDS missing.
      {"mandatory summary segment missing", {{"TDS*22200", ""}}, {"ISS SM Mandatory segment missing at /TDS."}},
      {"segment over its maximum use", {{"CUR*SE*USD", "CUR*SE*USD", true}},
       {"CUR SR Segment repeat too many times. Max allowed: 1, repeated: 2"}},
      {"element too long", {{"NTE*GEN*THANK YOU FOR YOUR ORDER", "NTE*GEN*" + std::string(81, 'X')}},
       {"NTE EL Element 2 exceeded allowed length of 80. =" + std::string(81, 'X')}},
      {"paired over three", {{"IT1*2*5*CA*24.5**VP*ABC-200", "IT1*2*5*CA***VP*ABC-200"}},
       {"IT1 ES If either one of elements 2 or 3 or 4 is present then other is required."}},
      {"paired", {{"ISS*15*EA", "ISS*15"}}, {"ISS ES If either one of elements 1 or 2 is present then other is required."}},
      {"bad date", {{"BIG*20260315*INV-1001**PO-12345", "BIG*20260230*INV-1001**PO-12345"}},
       {"BIG EF Element BIG01 has invalid date. =20260230"}},
  });
}

TEST(SampleFaults, FunctionalAcknowledgment997) {
  CheckVariants("fa_997_4010.edi", {
      {"bad code", {{"AK5*A", "AK5*Z"}}, {"AK5 ED Element 1 this value is not allowed. =Z [A E M R W X]"}},
      {"bad code in a later element", {{"AK5*R*5", "AK5*R*14"}},
       {"AK5 ED Element 2 this value is not allowed. =14 [1 2 3 4 5 6 7 8 9 10 11 12 13 15 16 17 18 19 23 24 25 26 27]"}},
      {"bad element note code", {{"AK4*2*330*1", "AK4*2*330*11"}},
       {"AK4 ED Element 3 this value is not allowed. =11 [1 2 3 4 5 6 7 8 9 10 12 13]"}},
      {"too many components", {{"AK4*2*330*1", "AK4*2>3>4*330*1"}},
       {"AK4 GE Element contains too many subelements. Expected: 2, Found: 3 =4"}},
      {"element too long", {{"AK3*PO1*12**8", "AK3*PO1*1234567**8"}},
       {"AK3 EL Element 2 exceeded allowed length of 6. =1234567"}},
      {"mandatory element missing", {{"AK9*P*2*2*1", "AK9*P*2**1"}}, {"AK9 EM Mandatory element 3 is missing."}},
      {"mandatory segment missing", {{"AK9*P*2*2*1", ""}}, {"SE SM Mandatory segment missing at /AK9."}},
  });
}

TEST(SampleFaults, ImplementationAcknowledgment999) {
  const std::string long_st03(36, 'A');
  const std::string too_many = "IK5 GE Segment contains too many elements. Expected: 6, Found: 7";
  const std::string isa =
      "ISA*00*          *00*          *ZZ*RECEIVERS ID   *ZZ*SUBMITTERS ID  *260314*1300*^*00501*000000301*0*P*:";
  std::string isa_u = isa;
  isa_u.replace(isa.find("*^*"), 3, "*U*");
  std::string isa_colon = isa;
  isa_colon.replace(isa.find("*^*"), 3, "*:*");
  CheckVariants("ia_999_5010.edi", {
      {"mandatory segment missing", {{"IK5*R*5", ""}}, {"AK9 SM Mandatory segment missing at /AK2/IK5."}},
      {"component too long", {{"CTX*CLM01:26463774", "CTX*CLM01:" + std::string(36, '1')}},
       {"CTX EL Element 1 subelement 2 exceeded allowed length of 35. =" + std::string(36, '1')}},
      // ISA11 separates the repeats of an element; each keeps the rules.
      {"a repeated context", {{"CTX*CLM01:26463774", "CTX*CLM01:26463774^CLM02:100"}}, {}},
      {"a repeat too long", {{"CTX*CLM01:26463774", "CTX*CLM01:26463774^CLM01:" + std::string(36, '1')}},
       {"CTX EL Element 1 subelement 2 exceeded allowed length of 35. =" + std::string(36, '1')}},
      // An element that may not repeat: one item, and its repeats are
      // each held against its rules.
      {"a repeat where none is allowed", {{"IK5*R*5", "IK5*R^A*5"}},
       {"IK5 ES Element 1 may not repeat, but holds the repetition separator \"^\". =R^A"}},
      // ISA11 the same character as ISA16: the interchange is refused, and
      // nothing is split at it.
      {"ISA11 as ISA16", {{isa, isa_colon}, {"CTX*CLM01:26463774", "CTX*CLM01:26463774:1"}},
       {"ISA EE ISA11 repetition separator is the same character as the component separator (ISA16). =:",
        "CTX GE Element contains too many subelements. Expected: 2, Found: 3 =1"}},
      // The older standards identifier left in ISA11 splits nothing.
      {"ISA11 still U", {{isa, isa_u}, {"AK2*837*0021*005010X222A1", "AK2*837*U021*005010X222A1"}}, {}},
      {"bad code", {{"AK9*R*1*1*0", "AK9*Q*1*1*0"}}, {"AK9 ED Element 1 this value is not allowed. =Q [A E M P R W X]"}},
      {"too many elements", {{"IK5*R*5", "IK5*R*5*1*2*3*4*5"}}, {too_many + " =5"}},
      {"ST03 too long", {{"ST*999*0001*005010X231A1", "ST*999*0001*" + long_st03}},
       {"ST EE ST03 expected length should be 1 to 35 alphanumeric. =" + long_st03,
        "ST EL Element 3 exceeded allowed length of 35. =" + long_st03}},
  });
}

TEST(SampleFaults, HealthCareClaim837) {
  const std::string nm1_over = "SR Loop repeated too many times. Max allowed: 10, repeated: 11";
  // Nine more NM1 loops under the billing provider: eleven in all.
  std::vector<Edit> nm1_more(9, Edit{"REF*EI*587654321", "NM1*87*2", true});
  CheckVariants("claim_837_5010.edi", {
      {"wrong parent", {{"HL*3*2*23*0", "HL*3*5*23*0"}}, {"HL EF HL has wrong parent number in element 2. =5 [3]"}},
      {"wrong number", {{"HL*3*2*23*0", "HL*4*2*23*0"}}, {"HL EF HL has wrong number in element 1. =4 [3]"}},
      {"bad date", {{"DTP*472*D8*20061003", "DTP*472*D8*20061303"}}, {"DTP EF Element DTP03 has invalid date. =20061303"}},
      {"bad range", {{"DTP*472*D8*20061003", "DTP*472*RD8*20061003-20061032"}},
       {"DTP EF Element DTP03 has invalid date 2. =20061003-20061032"}},
      {"bad birth date", {{"DMG*D8*19430501*F", "DMG*D8*19430231*F"}}, {"DMG EF Element DMG02 has invalid date. =19430231"}},
      {"line number not a number", {{"LX*2", "LX*B"}}, {"LX EF LX has to have a number in element 1. =B"}},
      {"mandatory segment missing", {{"BHT*0019*00*244579*20061015*1023*CH", ""}}, {"NM1 SM Mandatory segment missing at /BHT."}},
      {"component too long", {{"HI*ABK:0340*ABF:V7389", "HI*ABKX:0340*ABF:V7389"}},
       {"HI EL Element 1 subelement 1 exceeded allowed length of 3. =ABKX"}},
      // 5010 splits at ISA11: an element that may not repeat holding it is
      // an item (one, and each repeat held against the element's rules).
      {"a repeat in N301", {{"N3*234 SEAWAY ST", "N3*777 ELM ST^APT 4"}},
       {"N3 ES Element 1 may not repeat, but holds the repetition separator \"^\". =777 ELM ST^APT 4"}},
      {"paired", {{"SV1*HC:99213*40*UN*1***1", "SV1*HC:99213*40*UN****1"}},
       {"SV1 ES If either one of elements 3 or 4 is present then other is required."}},
      {"exclusion and conditional", {{"N4*MIAMI*FL*33111", "N4*MIAMI*FL*33111****FL"}},
       {"N4 ES Only one of elements 2 or 7 should be present.", "N4 ES If element 7 is present then 4 is required."}},
      {"loop over its repeat", nm1_more,
       {"NM1 " + nm1_over, "N3 " + nm1_over, "N4 " + nm1_over, "HL " + nm1_over}},
      {"unknown release", {{"GS*HC*SENDER CODE*RECEIVER CODE*20260314*0802*1*X*005010X222A1",
                            "GS*HC*SENDER CODE*RECEIVER CODE*20260314*0802*1*X*005090"}},
       {"GS EE GS08 standards release unrecognized. =005090"}},
  });
}

// Files as they come from partners and editors: other line ends, a
// byte-order mark, a terminator of several bytes, indentation; and broken
// ones, which end with items or a critical error, never a crash or a hang.
TEST(SampleFaults, FilesAsTheyCome) {
  SetStdDir(VN_X12_DIR);
  const std::string po = Sample("po_850_4010.edi");
  auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
  };
  auto wrapped = [](const std::string& s, size_t width) {
    std::string out;
    for (size_t i = 0; i < s.size(); i += width) out += s.substr(i, width) + "\n";
    return out;
  };
  std::string utf8_term = replace_all(po, "~", "\xE2\x80\xA6");
  std::string binary = po.substr(0, 106);
  for (int i = 0; i < 4000; ++i) binary += static_cast<char>((i * 7919) % 256);
  struct Case {
    const char* name;
    std::string file;
    const char* err;  // empty: no critical error
    Strings want;     // the items; ignored for a critical error
  } cases[] = {
      {"CR LF line ends", replace_all(po, "\n", "\r\n"), "", {}},
      {"no line ends", replace_all(po, "\n", ""), "", {}},
      {"a byte-order mark", "\xEF\xBB\xBF" + po, "", {}},
      {"a three-byte terminator", utf8_term, "", {}},
      {"indented", replace_all(po, "~\n", "~\n  "), "", {}},
      // What is no X12 is one item that says so.
      {"empty", "", "", {" EE Failed detect EDI separators. File is too short."}},
      {"cut in the ISA", po.substr(0, 100), "", {" EE Failed detect EDI separators. File is too short."}},
      {"cut in the middle", po.substr(0, po.size() / 2), "", {}},
      {"a terminator that is not used", replace_all(po.substr(0, 106), "~", "!") + po.substr(106), "",
       {"ISA EE IEA must be last segment.", "ISA EE No functional group could be read: no 997 or 999 is made."}},
      {"binary after the header", binary, "", {"?"}},
      // A header folded at 80 columns is read without the line feed: the
      // one item names the field that held it.
      {"header folded at 80 columns", po.substr(0, 80) + "\n" + po.substr(80), "",
       {"ISA EE File contains invalid line feed in ISA header: element 10 (ISA10) holds it. =1200"}},
      // A file wrapped at 80 columns all through: the header is read so, and
      // each later segment broken by a line feed draws its items.
      {"wrapped at 80 columns", wrapped(replace_all(po, "\n", ""), 80), "",
       {"ISA EE File contains invalid line feed in ISA header: element 10 (ISA10) holds it. =1200",
        "ST EE ST transaction set must be a valid number. =8\n50", "ST EE ST01 expected length is 3. =8\n50",
        "ST EE Transaction set 8\n50 of release 4010 is not in the standards database. =8\n50"}},
      // A line feed where a separator belongs: the header is read by its
      // places.
      {"a line feed for a separator", po.substr(0, 50) + "\n" + po.substr(51), "",
       {"ISA EE File contains invalid line feed in ISA header: byte 50, where the element separator before "
        "element 7 (ISA07) belongs, holds it."}},
      // One that stands in place of a letter: the header keeps its layout.
      {"a carriage return in the ISA", po.substr(0, 40) + "\r" + po.substr(41), "",
       {"ISA EE File contains invalid carriage return in ISA header: element 6 (ISA06) holds it. =BUYER\rD        "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Check check;
    base::Error err = check.Run(c.file);
    EXPECT_EQ(err.message(), c.err);
    if (std::string(c.name) == "cut in the middle") {
      ASSERT_FALSE(check.v.Items().empty());
      EXPECT_EQ(check.v.Items().back().Msg, "IEA must be last segment.");
    } else if (std::string(c.name) == "binary after the header") {
      EXPECT_FALSE(check.v.Items().empty());
    } else if (!*c.err) {
      EXPECT_EQ(check.Items(), c.want);
    }
  }
}

// A benefit after a bounded loop (LS ... LE) in an eligibility response: the
// standard allows the next benefit there.
TEST(SampleFaults, BenefitAfterBoundedLoop271) {
  SetStdDir(VN_X12_DIR);
  const Strings body = {
      "BHT*0022*11*TRACE1*20260314*1200", "HL*1**20*1",           "NM1*PR*2*PAYER*****PI*12345",
      "HL*2*1*21*1",                      "NM1*1P*2*PROVIDER*****XX*1234567893",
      "HL*3*2*22*0",                      "TRN*2*93175-012547*9877281234",
      "NM1*IL*1*SMITH*JOHN****MI*123456789", "DMG*D8*19800101",   "EB*1**30",
      "LS*2120",                          "NM1*P3*1*JONES*MARY****XX*1234567893",
      "LE*2120",                          "EB*C**30***23*500",    "EB*1**1",
  };
  testing::Check check;
  ASSERT_FALSE(check.Run(testing::Interchange({testing::Set("271", body)}, "HB", "004010X092A1")))
      << check.err.message();
  EXPECT_EQ(check.Items(), Strings{});
}

// Two runs check the same claim at once, sharing its schema; the
// items of each are its own.
TEST(SampleFaults, TwoRunsOfOneSetAtOnce) {
  SetStdDir(VN_X12_DIR);
  const std::string good = Sample("claim_837_5010.edi");
  std::string bad = good;
  bad.replace(bad.find("HL*3*2*23*0"), 11, "HL*3*5*23*0");
  Strings got[2];
  {
    std::jthread a([&] {
      testing::Check c;
      for (int i = 0; i < 30; ++i) c.Run(good);
      got[0] = c.Items();
    });
    std::jthread b([&] {
      testing::Check c;
      for (int i = 0; i < 30; ++i) c.Run(bad);
      got[1] = c.Items();
    });
  }
  EXPECT_EQ(got[0], Strings{});
  EXPECT_EQ(got[1], Strings{"HL EF HL has wrong parent number in element 2. =5 [3]"});
}

}  // namespace
}  // namespace valid
