// Small valid files of the sets whose tables were mended, each checked
// with the delivered databases: a file of one guide, or of the base table,
// that another guide's table alone would refuse, a line loop with the rows
// of the published table, a set without loop nesting whose loops repeat.
// None may draw an item; three broken copies of each must: without its
// beginning segment, with a segment the set does not have after it, and
// with its last segment moved before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/valid/state.hpp"
#include "pkg/valid/valid_testing.hpp"

namespace x12db {
namespace {

using Strings = std::vector<std::string>;

struct MendedCase {
  const char* release;
  const char* set;
  const char* group;  // GS01
  const char* guide;  // ST03 and GS08, or "" for the release itself
  const char* name;
  Strings body;  // between ST and SE
};

const MendedCase kCases[] = {
    // 005010 820 of an exchange's premium payment (X306): the payee's N1 loop with N2, N3, N4 and PER, five heading
    // DTMs, an individual's NM1 loop with N3, N4, REF and PER, an ENT loop without RMR
    {"5010", "820", "RA", "005010X306", "5010_820_x306", {
         "BPR*I*1500*C*ACH*CCP*01*999999999*DA*123456*1512345678**01*999999999*DA*654321*20260314",
         "TRN*3*1234567890*1512345678",
         "REF*TV*1234567",
         "DTM*582****RD8*20260101-20261231",
         "DTM*009*20260301",
         "DTM*097*20260301",
         "DTM*036*20260301",
         "DTM*007*20260301",
         "N1*PE*HEALTH PLAN*FI*123456789",
         "N2*CLAIMS OFFICE",
         "N3*100 MAIN ST",
         "N4*SPRINGFIELD*IL*62701",
         "PER*IC*JOHN SMITH*TE*5555551234",
         "N1*RM*STATE EXCHANGE*58*12345",
         "ENT*1",
         "NM1*IL*1*DOE*JOHN****C1*12345",
         "N3*1 ELM ST",
         "N4*SPRINGFIELD*IL*62701",
         "REF*POL*123456",
         "PER*IC*JOHN DOE*TE*5555554321",
         "RMR*IK*123456**750",
         "DTM*582****RD8*20260101-20260131",
         "ENT*2",
         "NM1*IL*1*ROE*JANE****C1*67890",
     }},
    // 005010 837 of the dental guide: DN1 and DN2 at the claim, SV3 and TOO at the lines, no HI, an other subscriber
    // without OI
    {"5010", "837", "HC", "005010X224A2", "5010_837_dental", {
         "BHT*0019*00*123*20260314*1200*CH",
         "NM1*41*2*SUBMITTER*****46*123",
         "PER*IC*JANE*TE*5555551234",
         "NM1*40*2*RECEIVER*****46*456",
         "HL*1**20*1",
         "NM1*85*2*DENTAL OFFICE*****XX*1234567893",
         "N3*1 MAIN ST",
         "N4*SPRINGFIELD*IL*62701",
         "REF*EI*123456789",
         "HL*2*1*22*0",
         "SBR*P*18*GRP123******CI",
         "NM1*IL*1*DOE*JOHN****MI*123456",
         "NM1*PR*2*DENTAL PAYER*****PI*999",
         "CLM*ABC123*100***11:B:1*Y*A*Y*Y",
         "DN1*1*2",
         "DN2*3*M****JP",
         "SBR*S*01*GRP456******CI",
         "NM1*IL*1*DOE*JANE****MI*654321",
         "NM1*PR*2*OTHER PAYER*****PI*888",
         "LX*1",
         "SV3*AD:D0120*50****1",
         "TOO*JP*3*M:O",
         "LX*2",
         "SV3*AD:D1110*50****1",
     }},
    // 005010 834: the sponsor's N1 loop with N2, N3, N4 and PER, an ACT loop with REF, N3, N4, PER, DTP and AMT, HI at
    // the member
    {"5010", "834", "BE", "005010X220A1", "5010_834_base", {
         "BGN*00*12456*20260314*1200****2",
         "REF*38*123456",
         "DTP*007*D8*20260314",
         "N1*P5*SPONSOR*FI*123456789",
         "N2*DIVISION OFFICE",
         "N3*1 MAIN ST",
         "N4*SPRINGFIELD*IL*62701",
         "PER*IC*HUMAN RESOURCES*TE*5555551234",
         "N1*IN*INSURER*FI*987654321",
         "N1*TV*ADMINISTRATOR*FI*111222333",
         "ACT*1234",
         "REF*38*55",
         "N3*2 OAK ST",
         "N4*SPRINGFIELD*IL*62701",
         "PER*IC*BILLING*TE*5555559999",
         "DTP*007*D8*20260314",
         "AMT*B9*100",
         "INS*Y*18*021*28*A***FT",
         "REF*0F*123456789",
         "REF*1L*GRP",
         "DTP*356*D8*20260101",
         "NM1*IL*1*DOE*JOHN****34*123456789",
         "N3*1 ELM ST",
         "N4*SPRINGFIELD*IL*62701",
         "DMG*D8*19800101*M",
         "HI*ABK:J449",
         "HD*021**HLT",
         "DTP*348*D8*20260101",
     }},
    // 004010 835: three N1 loops (the guide has two)
    {"4010", "835", "HP", "", "4010_835_base", {
         "BPR*I*100*C*CHK************20260314",
         "TRN*1*12345*1512345678",
         "N1*PR*PAYER NAME",
         "N3*1 MAIN ST",
         "N4*SPRINGFIELD*IL*62701",
         "N1*PE*PAYEE NAME*XX*1234567893",
         "N3*2 OAK ST",
         "N4*SPRINGFIELD*IL*62701",
         "N1*TT*CLEARINGHOUSE",
         "N3*3 PINE ST",
         "N4*SPRINGFIELD*IL*62701",
         "LX*1",
         "CLP*ABC*1*100*80**12*123",
         "NM1*QC*1*DOE*JOHN****MI*123",
         "SVC*HC:99213*100*80",
         "DTM*472*20260301",
     }},
    // 005010 270: N2, N3 and N4 in the subscriber's NM1 loop
    {"5010", "270", "HS", "005010X279A1", "5010_270_base", {
         "BHT*0022*13*10001234*20260314*1200",
         "HL*1**20*1",
         "NM1*PR*2*PAYER*****PI*12345",
         "HL*2*1*21*1",
         "NM1*1P*2*CLINIC*****XX*1234567893",
         "HL*3*2*22*0",
         "TRN*1*93175-012547*9877281234",
         "NM1*IL*1*DOE*JOHN****MI*11122333301",
         "REF*SY*123456789",
         "N2*JOHNNY",
         "N3*1 ELM ST",
         "N4*SPRINGFIELD*IL*62701",
         "DMG*D8*19800101",
         "DTP*291*D8*20260314",
         "EQ*30",
     }},
    // 005010 271: N2 in the subscriber's NM1 loop
    {"5010", "271", "HB", "005010X279A1", "5010_271_base", {
         "BHT*0022*11*10001234*20260314*1200",
         "HL*1**20*1",
         "NM1*PR*2*PAYER*****PI*12345",
         "HL*2*1*21*1",
         "NM1*1P*2*CLINIC*****XX*1234567893",
         "HL*3*2*22*0",
         "TRN*2*93175-012547*9877281234",
         "NM1*IL*1*DOE*JOHN****MI*11122333301",
         "N2*JOHNNY",
         "N3*1 ELM ST",
         "N4*SPRINGFIELD*IL*62701",
         "DMG*D8*19800101",
         "EB*1**30",
     }},
    // 005010 276: PER in the subscriber's NM1 loop
    {"5010", "276", "HR", "005010X212", "5010_276_base", {
         "BHT*0010*13*ABC276XXX*20260314*1425",
         "HL*1**20*1",
         "NM1*PR*2*ABC INSURANCE*****PI*12345",
         "HL*2*1*21*1",
         "NM1*41*2*XYZ SERVICE*****46*X67E",
         "HL*3*2*19*1",
         "NM1*1P*2*HOME HOSPITAL*****XX*1666666661",
         "HL*4*3*22*0",
         "DMG*D8*19301210*M",
         "NM1*IL*1*SMITH*FRED****MI*123456789A",
         "PER*IC*FRED*TE*5555551234",
         "TRN*1*ABCXYZ1",
         "REF*BLT*111",
         "AMT*T3*8513.88",
         "DTP*472*RD8*20260101-20260106",
     }},
    // 005010 277: N3 and N4 in the receiver's NM1 loop
    {"5010", "277", "HN", "005010X212", "5010_277_base", {
         "BHT*0010*08*277X212*20260314*1425*DG",
         "HL*1**20*1",
         "NM1*PR*2*ABC INSURANCE*****PI*12345",
         "TRN*1*0",
         "DTP*050*D8*20260314",
         "DTP*009*D8*20260314",
         "HL*2*1*21*1",
         "NM1*41*2*XYZ SERVICE*****46*X67E",
         "N3*1 MAIN ST",
         "N4*SPRINGFIELD*IL*62701",
         "TRN*2*0",
         "STC*A1:20*20260314**8513.88",
     }},
    // 005010 835: N2 in the payer's N1 loop
    {"5010", "835", "HP", "005010X221A1", "5010_835_base", {
         "BPR*I*100*C*CHK************20260314",
         "TRN*1*12345*1512345678",
         "N1*PR*PAYER NAME",
         "N2*CLAIMS DIVISION",
         "N3*1 MAIN ST",
         "N4*SPRINGFIELD*IL*62701",
         "N1*PE*PAYEE NAME*XX*1234567893",
         "LX*1",
         "CLP*ABC*1*100*80**12*123",
         "NM1*QC*1*DOE*JOHN****MI*123",
         "SVC*HC:99213*100*80",
         "DTM*472*20260301",
     }},
    // 004010 850 of aerospace: IT8 and CSH in the line loop
    {"4010", "850", "PO", "", "4010_850_it8", {
         "BEG*00*SA*PO123**20260314",
         "REF*IA*12345",
         "PO1*1*10*EA*9.5**BP*PART1",
         "PID*F****WIDGET",
         "IT8*N",
         "CSH*Y",
         "SCH*10*EA***002*20260401",
         "PO1*2*5*EA*12**BP*PART2",
         "IT8*Y",
         "CTT*2",
     }},
    // 005010 850: IT8 and CSH in the line loop
    {"5010", "850", "PO", "", "5010_850_it8", {
         "BEG*00*SA*PO123**20260314",
         "REF*IA*12345",
         "PO1*1*10*EA*9.5**BP*PART1",
         "PID*F****WIDGET",
         "IT8*N",
         "CSH*Y",
         "SCH*10*EA***002*20260401",
         "CTT*1",
     }},
    // 004010 855: IT8 and CSH in the line loop
    {"4010", "855", "PR", "", "4010_855_it8", {
         "BAK*00*AC*PO123*20260314",
         "PO1*1*10*EA*9.5**BP*PART1",
         "IT8*N",
         "CSH*Y",
         "ACK*IA*10*EA",
         "CTT*1",
     }},
    // 005010 855: IT8 in the line loop
    {"5010", "855", "PR", "", "5010_855_it8", {
         "BAK*00*AC*PO123*20260314",
         "PO1*1*10*EA*9.5**BP*PART1",
         "IT8*N",
         "ACK*IA*10*EA",
         "CTT*1",
     }},
    // 004010 856: CLD loop, V1 loop and R4 in the shipment's HL loop
    {"4010", "856", "SH", "", "4010_856_cld", {
         "BSN*00*SHIP1*20260314*1200",
         "HL*1**S",
         "TD1*CTN*1",
         "CLD*1*10",
         "REF*LS*123",
         "N1*ST*WAREHOUSE*92*0001",
         "V1*1234567*VESSEL",
         "R4*L*K*ABC",
         "HL*2*1*O",
         "PRF*PO123",
         "HL*3*2*I",
         "LIN**BP*PART1",
         "SN1**10*EA",
         "CTT*3",
     }},
    // 005010 856: CLD loop and YNQ in the shipment's HL loop
    {"5010", "856", "SH", "", "5010_856_cld", {
         "BSN*00*SHIP1*20260314*1200",
         "HL*1**S",
         "TD1*CTN*1",
         "CLD*1*10",
         "REF*LS*123",
         "N1*ST*WAREHOUSE*92*0001",
         "YNQ**Y",
         "HL*2*1*O",
         "PRF*PO123",
         "HL*3*2*I",
         "LIN**BP*PART1",
         "SN1**10*EA",
         "CTT*3",
     }},
    // 004010 824 (a set without loop nesting): a second N1 loop and a second OTI loop after a TED
    {"4010", "824", "AG", "", "4010_824_n1", {
         "BGN*00*1*20260314",
         "N1*41*SENDER",
         "N3*1 MAIN ST",
         "N4*SPRINGFIELD*IL*62701",
         "N1*40*RECEIVER",
         "N3*2 OAK ST",
         "OTI*IA*BM*1",
         "REF*BM*1",
         "TED*024*ERROR ONE",
         "NTE*ADD*FIRST",
         "OTI*IR*BM*2",
         "TED*024*ERROR TWO",
     }},
};

std::string File(const MendedCase& c, const Strings& body) {
  const std::string version = *c.guide ? c.guide : "00" + std::string(c.release);
  return valid::testing::Interchange({valid::testing::Set(c.set, body, "0001", c.guide)}, c.group, version);
}

TEST(MendedSetsTest, SmallValidFilesPassAndTheirBrokenCopiesFail) {
  valid::SetStdDir(VN_BINARY_DIR);
  valid::testing::Check check;
  for (const MendedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(check.Run(File(c, c.body))) << check.err.message();
    EXPECT_EQ(check.Items(), Strings{}) << File(c, c.body);

    Strings without = c.body;
    without.erase(without.begin());
    Strings foreign = c.body;
    foreign.insert(foreign.begin() + 1, "ZZZ*1");
    Strings moved = c.body;
    moved.insert(moved.begin(), moved.back());
    moved.pop_back();
    const std::pair<const char*, Strings> broken[] = {{"without its beginning segment", without},
                                                      {"with a segment it does not have", foreign},
                                                      {"its last segment first", moved}};
    for (const auto& [what, body] : broken) {
      ASSERT_FALSE(check.Run(File(c, body))) << check.err.message();
      EXPECT_NE(check.Items(), Strings{}) << what << ": " << File(c, body);
    }
  }
}

}  // namespace
}  // namespace x12db
