// Spot checks of the built databases against the published tables: segment
// order, requirement, maximum use and loop repeat. A row names the loops it
// stands in ("PO1/PID/MEA"; a loop's first segment stands for the loop); the
// expected rows must appear in this order with these values, other rows may
// stand between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/x12/x12db_testing.hpp"

namespace x12db {
namespace {

void ExpectInOrder(const std::vector<TableRow>& table, const std::vector<TableRow>& expected) {
  ASSERT_FALSE(table.empty());
  size_t at = 0;
  for (const TableRow& want : expected) {
    size_t i = at;
    while (i < table.size() && table[i].path != want.path) ++i;
    if (i == table.size()) {
      ADD_FAILURE() << want.path << " is missing or out of order";
      continue;
    }
    EXPECT_EQ(table[i].req, want.req) << want.path;
    EXPECT_EQ(table[i].max_use, want.max_use) << want.path;
    EXPECT_EQ(table[i].loop_repeat, want.loop_repeat) << want.path;
    at = i + 1;
  }
}

void ExpectExactly(const std::vector<TableRow>& table, const std::vector<TableRow>& expected) {
  ExpectInOrder(table, expected);
  EXPECT_EQ(table.size(), expected.size());
}

// 997 Functional Acknowledgment, the same table in both releases.
TEST(SpotTest, FunctionalAcknowledgment997) {
  const std::vector<TableRow> want = {
      {"ST", "M", "1", ""},          {"AK1", "M", "1", ""},           {"AK2", "O", "1", "999999"},
      {"AK2/AK3", "O", "1", "999999"}, {"AK2/AK3/AK4", "O", "99", ""}, {"AK2/AK5", "M", "1", ""},
      {"AK9", "M", "1", ""},         {"SE", "M", "1", ""},
  };
  for (const char* release : {"4010", "5010"}) {
    SCOPED_TRACE(release);
    const Db& db = Load(release);
    ExpectExactly(Table(db, "997"), want);
  }
}

// 999 Implementation Acknowledgment (005010 only); the schema and the
// crate set no limit on the loops.
TEST(SpotTest, ImplementationAcknowledgment999) {
  const Db& db = Load("5010");
  ExpectExactly(Table(db, "999"), {
                                      {"ST", "M", "1", ""},
                                      {"AK1", "M", "1", ""},
                                      {"AK2", "O", "1", ">1"},
                                      {"AK2/IK3", "O", "1", ">1"},
                                      {"AK2/IK3/CTX", "O", "10", ""},
                                      {"AK2/IK3/IK4", "O", "1", ">1"},
                                      {"AK2/IK3/IK4/CTX", "O", "10", ""},
                                      {"AK2/IK5", "M", "1", ""},
                                      {"AK9", "M", "1", ""},
                                      {"SE", "M", "1", ""},
                                  });
  EXPECT_TRUE(Table(Load("4010"), "999").empty());
}

// 850 Purchase Order: heading, detail and summary rows of the published
// table.
TEST(SpotTest, PurchaseOrder850) {
  const std::vector<TableRow> want = {
      {"ST", "M", "1", ""},
      {"BEG", "M", "1", ""},
      {"CUR", "O", "1", ""},
      {"REF", "O", ">1", ""},
      {"PER", "O", "3", ""},
      {"TAX", "O", ">1", ""},
      {"FOB", "O", ">1", ""},
      {"CTP", "O", ">1", ""},
      {"SAC", "O", "1", "25"},
      {"SAC/CUR", "O", "1", ""},
      {"ITD", "O", ">1", ""},
      {"DTM", "O", "10", ""},
      {"LDT", "O", "12", ""},
      {"PID", "O", "200", ""},
      {"MEA", "O", "40", ""},
      {"PWK", "O", "25", ""},
      {"PKG", "O", "200", ""},
      {"TD1", "O", "2", ""},
      {"TD5", "O", "12", ""},
      {"TD3", "O", "12", ""},
      {"TD4", "O", "5", ""},
      {"MAN", "O", "10", ""},
      {"TXI", "O", ">1", ""},
      {"N9", "O", "1", "1000"},
      {"N9/MSG", "O", "1000", ""},
      {"N1", "O", "1", "200"},
      {"N1/N2", "O", "2", ""},
      {"N1/N3", "O", "2", ""},
      {"N1/N4", "O", ">1", ""},
      {"N1/REF", "O", "12", ""},
      {"N1/PER", "O", ">1", ""},
      {"PO1", "M", "1", "100000"},
      {"PO1/LIN", "O", ">1", ""},
      {"PO1/PID", "O", "1", "1000"},
      {"PO1/PID/MEA", "O", "10", ""},
      {"PO1/PO4", "O", ">1", ""},
      {"PO1/REF", "O", ">1", ""},
      {"PO1/SAC", "O", "1", "25"},
      {"PO1/SAC/CTP", "O", "1", ""},
      {"PO1/IT8", "O", "1", ""},
      {"PO1/CSH", "O", ">1", ""},
      {"PO1/TAX", "O", ">1", ""},
      {"PO1/SDQ", "O", "500", ""},
      {"PO1/DTM", "O", "10", ""},
      {"PO1/SCH", "O", "1", "200"},
      {"PO1/N1", "O", "1", "200"},
      {"PO1/SLN", "O", "1", "1000"},
      {"CTT", "O", "1", "1"},
      {"CTT/AMT", "O", "1", ""},
      {"SE", "M", "1", ""},
  };
  for (const char* release : {"4010", "5010"}) {
    SCOPED_TRACE(release);
    const Db& db = Load(release);
    ExpectInOrder(Table(db, "850"), want);
  }
}

// 837 Health Care Claim: the tables of the professional and institutional
// guides and the base table as one set: what one guide or the base table
// allows is accepted (the dental DN1, DN2, SV3 and TOO, the base table's
// repeats), and only what the base table requires as well is mandatory
// (HI at 2300 and OI at 2320 are not).
TEST(SpotTest, HealthCareClaim837) {
  const Db& db = Load("5010");
  ExpectInOrder(Table(db, "837"), {
                                      {"ST", "M", "1", ""},
                                      {"BHT", "M", "1", ""},
                                      {"NM1", "O", "1", "10"},
                                      {"NM1/PER", "O", "2", ""},
                                      {"HL", "M", "1", ">1"},
                                      {"HL/PRV", "O", "1", ""},
                                      {"HL/SBR", "O", "1", ""},
                                      {"HL/PAT", "O", "1", ""},
                                      {"HL/NM1", "O", "1", "10"},
                                      {"HL/NM1/N3", "O", "2", ""},
                                      {"HL/NM1/N4", "O", "1", ""},
                                      {"HL/NM1/DMG", "O", "1", ""},
                                      {"HL/CLM", "O", "1", "100"},
                                      {"HL/CLM/DTP", "O", "150", ""},
                                      {"HL/CLM/DN1", "O", "1", ""},
                                      {"HL/CLM/DN2", "O", "35", ""},
                                      {"HL/CLM/HI", "O", "25", ""},
                                      {"HL/CLM/NM1", "O", "1", "9"},
                                      {"HL/CLM/SBR", "O", "1", "10"},
                                      {"HL/CLM/SBR/OI", "O", "1", ""},
                                      {"HL/CLM/SBR/NM1", "O", "1", "10"},
                                      {"HL/CLM/LX", "O", "1", ">1"},
                                      {"HL/CLM/LX/SV1", "O", "1", ""},
                                      {"HL/CLM/LX/SV2", "O", "1", ""},
                                      {"HL/CLM/LX/SV3", "O", "1", ""},
                                      {"HL/CLM/LX/TOO", "O", "32", ""},
                                      {"HL/CLM/LX/SVD", "O", "1", ">1"},
                                      {"HL/CLM/LX/LQ", "O", "1", ">1"},
                                      {"HL/CLM/LX/LQ/FRM", "M", "99", ""},
                                      {"SE", "M", "1", ""},
                                  });
  // 004010 adds the dental guide (SV3, TOO) to the professional and
  // institutional ones.
  const Db& db4 = Load("4010");
  ExpectInOrder(Table(db4, "837"), {
                                       {"HL/CLM/LX/SV1", "O", "1", ""},
                                       {"HL/CLM/LX/SV2", "O", "1", ""},
                                       {"HL/CLM/LX/SV3", "O", "1", ""},
                                       {"HL/CLM/LX/TOO", "O", "32", ""},
                                   });
}

// Sets that partners send and that once were missing: warehouse,
// transport, planning and catalogue sets, and the health-care sets of
// 005010; each has its table in both releases.
TEST(SpotTest, SetsPartnersSend) {
  for (const char* release : {"4010", "5010"}) {
    SCOPED_TRACE(release);
    const Db& db = Load(release);
    for (const char* set : {"204", "214", "310", "315", "830", "832", "862", "866", "940", "943", "944", "945",
                            "270", "271", "276", "278", "824"}) {
      EXPECT_GT(Table(db, set).size(), 3u) << set;
    }
  }
}

}  // namespace
}  // namespace x12db
