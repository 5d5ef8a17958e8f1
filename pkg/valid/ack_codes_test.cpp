// What the 997 and 999 say of each kind of finding, line by line, and that
// a partner's reader can read and validate every one of them.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/ranges.h>

#include "lib/base/quote.hpp"
#include "pkg/valid/acks.hpp"
#include "pkg/valid/run_testing.hpp"

namespace valid {
namespace {

using testing::ReadBack;
using testing::Segments;
using Strings = std::vector<std::string>;

constexpr char kIsa4010[] =
    "ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*000000101*0*P*>~";
constexpr char kIsa5010[] =
    "ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*^*00501*000000101*0*P*:~";

std::string Sample(const std::string& name) {
  return files::testing::ReadAll(std::string(VN_SOURCE_DIR) + "/testdata/" + name);
}

// A purchase order of the given body segments, counted.
std::string Order(const Strings& body, const std::string& control = "0001") {
  std::string out = "ST*850*" + control + "~";
  for (const std::string& s : body) out += s + "~";
  return out + "SE*" + std::to_string(body.size() + 2) + "*" + control + "~";
}

std::string File4010(const std::string& sets, const std::string& gs = "GS*PO*BUYERID*SELLERID") {
  return kIsa4010 + gs + "*20260314*1200*101*X*004010~" + sets + "GE*1*101~IEA*1*000000101~";
}

// The sample with the first `from` replaced by `to`.
std::string Edited(std::string file, const std::string& from, const std::string& to) {
  const size_t at = file.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) file.replace(at, from.size(), to);
  return file;
}

Strings Only(const Strings& segs, std::initializer_list<const char*> tags) {
  Strings out;
  for (const std::string& s : segs) {
    for (const char* t : tags) {
      if (s.starts_with(std::string(t) + "*")) out.push_back(s);
    }
  }
  return out;
}

class AckLines : public testing::RunFixture {
 protected:
  // Runs one input with the outputs given; the outputs are read with Ack.
  void RunOne(const std::string& input, const std::string& formats = "997,999,ta1,txt") {
    std::filesystem::remove_all(files::Path(Path("out")));
    std::filesystem::create_directories(files::Path(Path("out")));
    std::filesystem::remove_all(files::Path(Path("in")));
    std::filesystem::remove(files::Path(Path("ctrl/controlnum.json")));
    Input("a.edi", input);
    v = NewValidation();
    v.InputGlob = files::Join(Path("in"), "*.edi");
    v.OutputDir = Path("out");
    v.AK2 = v.AK3 = true;
    v.SetOutputFormat(formats);
    auto [stats, err] = Execute();
    ASSERT_FALSE(err) << err.message();
  }
  std::string Ack(const std::string& ext) { return Read("out", "a_20261214040509_out." + ext); }
  // The AK3 and AK4 lines of the 997, and of the 999 with the tags of the
  // 997, so that both can be held against one list.
  std::pair<Strings, Strings> Findings() {
    Strings i999 = Only(Segments(Ack("999")), {"IK3", "IK4"});
    for (std::string& s : i999) s.replace(0, 2, "AK");
    return {Only(Segments(Ack("997")), {"AK3", "AK4"}), i999};
  }
};

// Each kind of finding has its AK304/IK304 code and names its segment (a
// missing one where it was expected); one AK3/IK3 per segment in error,
// with an AK4/IK4 per element error below it: the element's position and
// reference number, the AK403/IK403 code and the bad value where it can
// be copied.
TEST_F(AckLines, EachKindOfFindingHasItsCode) {
  const std::string beg = "BEG*00*SA*PO-1**20260314";
  const std::string po1 = "PO1*1*10*EA*9.95**VP*ABC-100";
  struct Case {
    const char* what;
    std::string file;
    Strings want;  // the AK3 and AK4 lines
  } cases[] = {
      {"unrecognised segment ID", File4010(Order({beg, "ZZZ*1*2*3*4*5*6*7", po1, "CTT*1"})), {"AK3*ZZZ*3**1"}},
      {"unexpected segment", File4010(Order({beg, "N3*MAIN ST", po1, "CTT*1"})), {"AK3*N3*3**2"}},
      {"mandatory segment missing", File4010(Order({po1, "CTT*1"})), {"AK3*BEG*2**3"}},
      {"mandatory loop missing at the end", File4010(Order({beg})), {"AK3*PO1*3**3"}},
      {"loop over its maximum", File4010(Order({beg, po1, "CTT*1", "AMT*TT*1", "CTT*1", "AMT*TT*1"})),
       {"AK3*CTT*6**4"}},
      {"segment over its maximum use", File4010(Order({beg, beg, po1, "CTT*1"})), {"AK3*BEG*3**5"}},
      // One finding: the walk goes on from where it stood, so the PO1 after
      // it is not missing.
      {"segment out of sequence", File4010(Order({beg, po1, beg, "CTT*1"})), {"AK3*BEG*4**7"}},
      {"segment out of sequence after the summary", File4010(Order({beg, po1, "CTT*1", "CUR*BY*USD"})),
       {"AK3*CUR*5**7"}},
      {"mandatory element missing", File4010(Order({"BEG**SA*PO-1**20260314", po1, "CTT*1"})),
       {"AK3*BEG*2**8", "AK4*1*353*1"}},
      {"conditional element missing", File4010(Order({beg, "PER*BD*JANE*TE", po1, "CTT*1"})),
       {"AK3*PER*3**8", "AK4*4*364*2"}},
      {"too many elements", File4010(Order({beg, po1, "CTT*1*2*3*4*5*6*7*8"})),
       {"AK3*CTT*4**8", "AK4*4*355*4*4", "AK4*6*355*4*6", "AK4*8**3*8"}},
      {"too short", File4010(Order({beg, "PO1*1*10*X*9.95**VP*ABC-100", "CTT*1"})),
       {"AK3*PO1*3**8", "AK4*3*355*4*X"}},
      {"too long", File4010(Order({"BEG*00*SA*" + std::string(23, 'P') + "**20260314", po1, "CTT*1"})),
       {"AK3*BEG*2**8", "AK4*3*324*5*" + std::string(23, 'P')}},
      {"invalid character", File4010(Order({beg, "PO1*1*10*EA*9.95**VP*ABC\n100", "CTT*1"})),
       {"AK3*PO1*3**8", "AK4*7*234*6"}},
      // (A 997 in a group of acknowledgements is not answered: here it stands
      // in a group of another kind.)
      {"invalid code value", Edited(Edited(Sample("fa_997_4010.edi"), "AK5*A", "AK5*Z"), "GS*FA", "GS*PO"),
       {"AK3*AK5*4**8", "AK4*1*717*7*Z"}},
      {"invalid date", File4010(Order({"BEG*00*SA*PO-1**20260231", po1, "CTT*1"})),
       {"AK3*BEG*2**8", "AK4*5*373*8*20260231"}},
      {"invalid time", File4010(Order({beg, "DTM*002*20260401*2561", po1, "CTT*1"})),
       {"AK3*DTM*3**8", "AK4*3*337*9*2561"}},
      {"exclusion", File4010(Order({beg, po1, "QTY*01*5**FIVE", "CTT*1"})), {"AK3*QTY*4**8", "AK4*4*61*10"}},
      // 5010: the claim's mandatory segments, and the components of a
      // composite that is present.
      {"an empty claim",
       std::string(kIsa5010) + "GS*HC*BUYERID*SELLERID*20260314*1200*101*X*005010X222A1~ST*837*0001*005010X222A1~"
                               "SE*2*0001~GE*1*101~IEA*1*000000101~",
       {"AK3*BHT*2**3", "AK3*HL*2**3"}},
      {"procedure code missing", Edited(Sample("claim_837_5010.edi"), "SV1*HC:99213*40", "SV1*HC:*40"),
       {"AK3*SV1*31**8", "AK4*1:2*234*1"}},
      {"a component too long", Edited(Sample("claim_837_5010.edi"), "SV1*HC:99213*40", "SV1*HC:" + std::string(49, '9') + "*40"),
       {"AK3*SV1*31**8", "AK4*1:2*234*5*" + std::string(49, '9')}},
      {"composite of blanks", Edited(Sample("claim_837_5010.edi"), "SV1*HC:99213*40", "SV1*  :*40"),
       {"AK3*SV1*31**8", "AK4*1:1*235*1", "AK4*1:2*234*1"}},
      {"line feed inside N301", Edited(Sample("claim_837_5010.edi"), "N3*234 SEAWAY ST", "N3*234\nSEAWAY ST"),
       {"AK3*N3*9**8", "AK4*1*166*6"}},
      {"a repeat of a component too long",
       Edited(Edited(Sample("ia_999_5010.edi"), "CTX*CLM01:26463774", "CTX*CLM01:26463774^CLM01:" + std::string(36, '1')),
              "GS*FA", "GS*HC"),
       {"AK3*CTX*5**8", "AK4*1:2:2*9998*5*" + std::string(36, '1')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOne(c.file);
    auto [a997, a999] = Findings();
    EXPECT_EQ(a997, c.want);
    EXPECT_EQ(a999, c.want);
  }
}

// Unrecognised segments past the reports' item limit each have their AK3
// all the same; each is one item, whatever its elements.
TEST_F(AckLines, EverySegmentInErrorPastTheItemLimit) {
  Strings body = {"BEG*00*SA*PO-1**20260314"};
  Strings want;
  for (int i = 0; i < 60; ++i) {
    body.push_back(fmt::format("ZZ{}*1*2*3*4*5*6*7", static_cast<char>('A' + i % 26)));
    want.push_back(fmt::format("AK3*ZZ{}*{}**1", static_cast<char>('A' + i % 26), i + 3));
  }
  body.push_back("PO1*1*10*EA*9.95**VP*ABC-100");
  body.push_back("CTT*1");
  RunOne(File4010(Order(body)));
  EXPECT_EQ(v.runtime.items.size(), 50u);
  auto [a997, a999] = Findings();
  EXPECT_EQ(a997, want);
  EXPECT_EQ(a999, want);
}

// A control character is found wherever it stands in a segment of any
// length, and a DEL too; a byte outside ASCII is none.
TEST_F(AckLines, ControlCharactersAnywhere) {
  const std::string claim = Sample("claim_837_5010.edi");
  for (const std::string text : {"A", "AB", "1234567", "12345678", "123456789", "1234567890ABCDEFGHIJK"}) {
    for (size_t at = 0; at < text.size(); ++at) {
      for (const char bad : {'\x01', '\t', '\x7f'}) {
        std::string value = text;
        value[at] = bad;
        RunOne(Edited(claim, "N3*234 SEAWAY ST", "N3*" + value), "999");
        SCOPED_TRACE(base::Quote(value));
        EXPECT_EQ(Findings().second, (Strings{"AK3*N3*9**8", "AK4*1*166*6"}));
      }
    }
  }
  RunOne(Edited(claim, "N3*234 SEAWAY ST", "N3*234 SEAWAY STRA\xC3\x9F" "E"), "999");
  EXPECT_EQ(Findings().second, Strings{});
}

// The 837 that drew `AK3*SE*2**8` four times, whole.
TEST_F(AckLines, MissingSegmentsOfAClaimWhole) {
  RunOne(std::string(kIsa5010) +
         "GS*HC*BUYERID*SELLERID*20260314*1200*101*X*005010X222A1~ST*837*0001*005010X222A1~SE*2*0001~GE*1*101~"
         "IEA*1*000000101~");
  EXPECT_EQ(Segments(Ack("999")),
            (Strings{"ISA*00*          *00*          *ZZ*SELLERID       *ZZ*BUYERID        *261214*1605*^*00501*"
                     "100000002*0*P*:",
                     "GS*FA*SELLERID*BUYERID*20261214*1605*100000002*X*005010X231A1",
                     "ST*999*100000002*005010X231A1", "AK1*HC*101*005010X222A1", "AK2*837*0001*005010X222A1",
                     "IK3*BHT*2**3", "IK3*HL*2**3", "IK5*R*5", "AK9*R*1*1*0", "SE*8*100000002",
                     "GE*1*100000002", "IEA*1*100000002"}));
  EXPECT_EQ(Segments(Ack("997")),
            (Strings{"ISA*00*          *00*          *ZZ*SELLERID       *ZZ*BUYERID        *261214*1605*^*00501*"
                     "100000001*0*P*:",
                     "GS*FA*SELLERID*BUYERID*20261214*1605*100000001*X*005010", "ST*997*100000001",
                     "AK1*HC*101*005010X222A1", "AK2*837*0001*005010X222A1", "AK3*BHT*2**3",
                     "AK3*HL*2**3", "AK5*R*5", "AK9*R*1*1*0", "SE*8*100000001", "GE*1*100000001",
                     "IEA*1*100000001"}));
}

// The group is one of acknowledgements, of the acknowledgement's own
// version; received values fit the elements they are echoed into, and
// where one cannot, the acknowledgement stays valid and the report says
// so.
TEST_F(AckLines, EnvelopeAndEchoes) {
  RunOne(kIsa4010 + std::string("GS*IN*BUYERID   *SELLERID  *20260314*1200*101*X*004010X098A1~") +
         Order({"BEG*00*SA*PO-1**20260314", "PO1*1*10*EA*9.95**VP*ABC-100", "CTT*1"}, "0000000001") +
         "GE*1*101~IEA*1*000000101~");
  const std::string isa = "ISA*00*          *00*          *ZZ*SELLERID       *ZZ*BUYERID        *261214*1605*U*00401*";
  EXPECT_EQ(Segments(Ack("997")),
            (Strings{isa + "100000001*0*P*>", "GS*FA*SELLERID*BUYERID*20261214*1605*100000001*X*004010",
                     "ST*997*100000001", "AK1*IN*101", "AK2*850*000000000", "AK3*ST*1**8",
                     "AK4*2*329*5*0000000001", "AK3*SE*5**8", "AK4*2*329*5*0000000001", "AK5*R*7*5", "AK9*R*1*1*0",
                     "SE*10*100000001", "GE*1*100000001", "IEA*1*100000001"}));
  EXPECT_EQ(Segments(Ack("999")),
            (Strings{isa + "100000002*0*P*>", "GS*FA*SELLERID*BUYERID*20261214*1605*100000002*X*005010X231A1",
                     "ST*999*100000002*005010X231A1", "AK1*IN*101*004010X098A1", "AK2*850*000000000",
                     "IK3*ST*1**8", "IK4*2*329*5*0000000001", "IK3*SE*5**8", "IK4*2*329*5*0000000001",
                     "IK5*R*7*5", "AK9*R*1*1*0", "SE*10*100000002", "GE*1*100000002", "IEA*1*100000002"}));
  // The report says what could not be echoed; blanks that the standard
  // drops and the padding of the ISA's fixed fields are no note.
  Strings notes;
  std::istringstream txt(Ack("txt"));
  for (std::string line; std::getline(txt, line);) {
    if (line.starts_with("Acknowledgement note: ")) notes.push_back(line);
  }
  EXPECT_EQ(notes, Strings{"Acknowledgement note: The received ST02 \"0000000001\" has 10 characters where the "
                           "acknowledgement allows 4 to 9: it is written as \"000000000\"."});
}

// Separators that are letters or digits, which the acknowledgement writes
// itself, are replaced; the report says by what.
TEST_F(AckLines, SeparatorsThatCollideWithWhatTheAckWrites) {
  auto with = [](std::string file, char from, char to) {
    for (char& c : file) {
      if (c == from) c = to;
    }
    return file;
  };
  const std::string order = Order({"BEG*00*SA*PO-1**20260314", "PO1*1*10*EA*9.95**VP*ABC-100", "CTT*1"});
  struct Case {
    const char* what;
    std::string file;
    std::string ack997;  // from the GS on
    const char* note;
  } cases[] = {
      {"terminator K", with(File4010(order), '~', 'K'),
       "GS*FA*SELLERID*BUYERID*20261214*1605*100000001*X*004010~ST*997*100000001~AK1*PO*101~AK2*850*0001~AK5*A~"
       "AK9*A*1*1*1~SE*6*100000001~GE*1*100000001~IEA*1*100000001~",
       "The received separators (segment \"K\", element \"*\", component \">\") cannot carry an acknowledgement: a "
       "letter, digit or blank, which the acknowledgement writes itself, a byte outside ASCII, or one separator "
       "twice. The acknowledgements use segment \"~\", element \"*\" and component \">\"."},
      {"element separator Q", with(File4010(order), '*', 'Q'),
       "GS*FA*SELLERID*BUYERID*20261214*1605*100000001*X*004010~ST*997*100000001~AK1*PO*101~AK2*850*0001~AK5*A~"
       "AK9*A*1*1*1~SE*6*100000001~GE*1*100000001~IEA*1*100000001~",
       "The received separators (segment \"~\", element \"Q\", component \">\") cannot carry an acknowledgement: a "
       "letter, digit or blank, which the acknowledgement writes itself, a byte outside ASCII, or one separator "
       "twice. The acknowledgements use segment \"~\", element \"*\" and component \">\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOne(c.file, "997,ta1,txt,html");
    const std::string ack = Ack("997");
    EXPECT_EQ(ack.substr(0, 106),
              "ISA*00*          *00*          *ZZ*SELLERID       *ZZ*BUYERID        *261214*1605*U*00401*100000001*0*"
              "P*>~");
    EXPECT_EQ(ack.substr(106), c.ack997);
    EXPECT_EQ(Ack("ta1").substr(106), "TA1*000000101*260314*1200*A*000~IEA*0*100000002~");
    EXPECT_EQ(ReadBack(ack).size(), 10u);
    EXPECT_NE(Ack("txt").find(std::string("Acknowledgement note: ") + c.note + "\n"), std::string::npos)
        << Ack("txt");
    // Each report says it, whichever is written first.
    EXPECT_NE(Ack("html").find("<p>Acknowledgement note: The received separators"), std::string::npos);
  }
}

// Every acknowledgement that the sample files and their faulty variants
// get is read back by the project's X12 reader and validates against the
// project's own 997 and 999 tables without an item.
TEST_F(AckLines, EveryAckOfTheSamplesValidates) {
  const std::string claim = Sample("claim_837_5010.edi");
  const std::string po = Sample("po_850_4010.edi");
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"po", po},
      {"inv", Sample("inv_810_4010.edi")},
      {"fa", Sample("fa_997_4010.edi")},
      {"ia", Sample("ia_999_5010.edi")},
      {"claim", claim},
      {"po-faults", Edited(Edited(Edited(po, "BEG*00*SA*PO-12345**20260314", "BEG*00*SA*PO-12345**20260231"),
                                  "CUR*BY*USD", "CUR*BY*USD~ZZZ*1*2*3"),
                           "CTT*2*15", "CTT*2*15\n")},
      {"po-missing", Edited(po, "BEG*00*SA*PO-12345**20260314~\n", "")},
      {"claim-faults", Edited(Edited(Edited(claim, "SV1*HC:99213*40", "SV1*HC:*40"), "N3*234 SEAWAY ST",
                                     "N3*234\nSEAWAY ST"),
                              "HI*ABK:0340*ABF:V7389~\n", "")},
      {"claim-long-st02", Edited(Edited(claim, "ST*837*0021", "ST*837*0000000021"), "SE*42*0021", "SE*42*0000000021")},
      {"fa-code", Edited(Sample("fa_997_4010.edi"), "AK5*A", "AK5*Z")},
  };
  // And the other sample files of the project, as they are.
  auto inputs_all = inputs;
  const std::string root = std::string(VN_SOURCE_DIR) + "/../../";
  for (const char* f : {"examples/translate/in/po-45321.edi", "examples/x12in/inv-3001.edi",
                        "examples/x12in/po-2001.edi", "examples/x12in/po-2002.edi", "examples/inbox/order-1001.edi",
                        "examples/inbox/order-1002.edi", "pkg/valid/fuzz/seeds/po_faults.edi",
                        "pkg/valid/fuzz/seeds/fa_997.edi", "pkg/valid/fuzz/seeds/po.edi",
                        "pkg/x12split/testdata/two_sets.edi", "pkg/x12split/testdata/two_groups.edi",
                        "pkg/x12split/testdata/two_interchanges.edi", "pkg/x12split/testdata/no_se.edi",
                        "pkg/x12split/testdata/bom_crlf.edi", "pkg/x12split/testdata/umlaut_lf.edi"}) {
    std::string name = f;
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    inputs_all.emplace_back(name.substr(0, name.size() - 4), files::testing::ReadAll(root + f));
    ASSERT_FALSE(inputs_all.back().second.empty()) << f;
  }
  std::filesystem::remove_all(files::Path(Path("in")));
  for (const auto& [name, bytes] : inputs_all) Input(name + ".edi", bytes);
  v.AK2 = v.AK3 = true;
  v.SetOutputFormat("997,999,ta1");
  ASSERT_FALSE(Execute().second);
  size_t acks = 0, groups = 0;
  for (const std::string& name : Names("out")) {
    const std::string ack = Read("out", name);
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadBack(ack), Segments(ack));
    ++acks;
    groups += !name.ends_with(".ta1");
  }
  // A TA1 for each, and a 997 and a 999 for each but those whose groups
  // are all acknowledgements received.
  size_t only_acks = 0;
  for (const auto& [name, bytes] : inputs_all) only_acks += bytes.find("GS*FA*") != std::string::npos;
  EXPECT_EQ(only_acks, 4u);
  EXPECT_EQ(acks, inputs_all.size() * 3 - only_acks * 2);
  for (const char* pattern : {"*.997", "*.999"}) {
    Validation check = NewValidation();
    check.InputGlob = files::Join(Path("out"), pattern);
    check.OutputDir = Path("check");
    check.OutTxt = true;
    std::filesystem::create_directories(files::Path(Path("check")));
    testing::KeepNotes n;
    auto [stats, err] = check.Execute(n);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(stats.ErrCount(), 0) << fmt::format("{}", fmt::join(n.notes, ""));
    EXPECT_EQ(stats.FileCounts().first, static_cast<int>(groups / 2));
  }
  if (HasFailure()) {
    for (const std::string& name : Names("check")) std::cout << Read("check", name);
  }
}

}  // namespace
}  // namespace valid
