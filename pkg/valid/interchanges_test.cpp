// Files as they come: each small file under testdata/interchanges holds one
// way an interchange can be hard to read, and gets the answers X12 allows
// (acknowledgements where the ISA can be read, a report in any case), with
// its findings on the right place. And every file of the project that
// starts with an ISA gets at least one acknowledgement.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "pkg/valid/run_testing.hpp"

namespace valid {
namespace {

using Strings = std::vector<std::string>;

// Reads one fixture file from testdata/interchanges under the source tree, so each test names only
// the file.
std::string Fixture(const std::string& name) {
  return files::testing::ReadAll(std::string(VN_SOURCE_DIR) + "/testdata/interchanges/" + name);
}

// The "Message:" lines of a text report.
Strings Messages(const std::string& report) {
  // Collects the text after each "\nMessage: " up to the next line feed. A message on the report's
  // very first line has no line feed before it and is not found.
  Strings out;
  size_t at = 0;
  while ((at = report.find("\nMessage: ", at)) != std::string::npos) {
    // Skips the 10 characters of "\nMessage: ". If the last message has no line feed after it,
    // find returns npos, and npos - at is so large that substr takes the rest of the report.
    at += 10;
    out.push_back(report.substr(at, report.find('\n', at) - at));
  }
  return out;
}

// The "Value:" lines of a text report.
Strings Values(const std::string& report) {
  Strings out;
  size_t at = 0;
  while ((at = report.find("\nValue: ", at)) != std::string::npos) {
    // Skips the 8 characters of "\nValue: ". An unterminated last value is taken to the end, as in
    // Messages.
    at += 8;
    out.push_back(report.substr(at, report.find('\n', at) - at));
  }
  return out;
}

// The segments of an acknowledgement whose tag is one of `tags`.
Strings Only(const std::string& ack, const Strings& tags) {
  Strings out;
  for (const std::string& s : testing::Segments(ack)) {
    // The tag is the text before the first "*". A segment without "*" is its own tag, so an
    // element-less segment still matches its tag.
    const std::string tag = s.substr(0, s.find('*'));
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) out.push_back(s);
  }
  return out;
}

class Interchanges : public testing::RunFixture {
 protected:
  // Checks the fixture with every output chosen; the outputs by their
  // extension ("" where none was written).
  std::map<std::string, std::string> Outputs(const std::string& fixture) {
    // Every fixture is fed under the same input name, x.edi, and its outputs are keyed by
    // extension alone.
    Input("x.edi", Fixture(fixture));
    // All four outputs are asked for, so a missing key in the map means the run chose not to write
    // that answer.
    v.SetOutputFormat("txt,997,999,ta1");
    // Both flags are set because the expectations below compare AK2 and AK3 (and IK3) lines. Those
    // lines are looked for only in outputs checked with these flags on.
    v.AK2 = v.AK3 = true;
    auto [got, err] = Execute();
    // Kept in the fixture so tests can compare the run's summary line after Outputs returns.
    stats = got;
    EXPECT_FALSE(err) << err.message();
    std::map<std::string, std::string> out;
    // The key is the text after the last dot, so "x.997" gives "997". A name without a dot gives
    // rfind npos, npos + 1 wraps to 0, and the whole name becomes the key.
    for (const std::string& name : Names("out")) out[name.substr(name.rfind('.') + 1)] = Read("out", name);
    return out;
  }
  // Summary of the last Execute in Outputs; it is empty until Outputs runs.
  Stats stats;
};

// Only these answer segments are compared. ISA, GS, ST and the trailers carry dates and control
// numbers that the expectations would otherwise depend on.
const Strings kAnswers = {"AK1", "AK2", "AK3", "AK4", "AK5", "AK9", "IK3", "IK4", "IK5"};

TEST_F(Interchanges, EachInterchangeIsReadByItsOwnSeparators) {
  // The second interchange uses "|", "^" and "!": its group is answered and
  // its date fault found.
  auto out = Outputs("two_separators.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{"Element BEG05 has invalid date."});
  // Two groups, one per interchange. The second has its AK3/AK4 pair for BEG05, and its
  // AK9*R*1*1*0 says one set included, one received, none accepted.
  EXPECT_EQ(Only(out["997"], kAnswers), (Strings{"AK1*PO*1", "AK2*850*0001", "AK5*A", "AK9*A*1*1*1", "AK1*PO*2",
                                                 "AK2*850*0001", "AK3*BEG*2**8", "AK4*5*373*8*20261399", "AK5*R*5",
                                                 "AK9*R*1*1*0"}));
  // One TA1 per interchange, each keeping its own control number, and both accepted: the date
  // fault belongs to the set, not the envelope.
  EXPECT_EQ(Only(out["ta1"], {"TA1"}),
            (Strings{"TA1*000000001*260314*1200*A*000", "TA1*000000002*260314*1200*A*000"}));
}

TEST_F(Interchanges, ASecondInterchangeCutInItsHeaderIsAnItemNamingItsByte) {
  auto out = Outputs("second_isa_cut.edi");
  EXPECT_EQ(Messages(out["txt"]),
            Strings{"The interchange that starts at byte 267 ends within its ISA: the file has 60 of the header's 106 "
                    "bytes."});
  EXPECT_EQ(Only(out["ta1"], {"TA1"}), Strings{"TA1*000000001*260314*1200*A*000"});
  // An interchange cut within its header makes the whole file count as failed with its one error,
  // even though the first interchange was answered.
  EXPECT_EQ(stats.String(), "Successful files: 0, failed files: 1, total errors: 1");
}

TEST_F(Interchanges, ASecondInterchangeOfTheWrongLengthIsAnItemNamingItsByte) {
  // Its ISA06 a character short: it is refused, the first is answered.
  auto out = Outputs("second_isa_short_field.edi");
  EXPECT_EQ(Messages(out["txt"]),
            Strings{"The ISA at byte 267 is not 106 bytes long: element 6 (ISA06) is shorter than its 15 characters, "
                    "so the separators cannot be found."});
  // Each interchange gets its own TA1, accepted for the first and rejected for the second. Only
  // the first is answered in the 997 (AK1 group 1, AK9 accepted).
  EXPECT_EQ(Only(out["ta1"], {"TA1"}),
            (Strings{"TA1*000000001*260314*1200*A*000", "TA1*000000002*260314*1200*R*006"}));
  EXPECT_EQ(Only(out["997"], {"AK1", "AK9"}), (Strings{"AK1*PO*1", "AK9*A*1*1*1"}));
}

TEST_F(Interchanges, ASegmentWithoutTagIsAnUnrecognisedSegment) {
  auto out = Outputs("no_tag.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{"Unrecognized segment ID: the segment has no tag."});
  // The empty tag appears in AK3 and IK3 as two spaces, keeping the segment's position 4 and code
  // 1.
  EXPECT_EQ(Only(out["997"], {"AK3", "AK5"}), (Strings{"AK3*  *4**1", "AK5*R*5"}));
  EXPECT_EQ(Only(out["999"], {"IK3", "IK5"}), (Strings{"IK3*  *4**1", "IK5*R*5"}));
}

TEST_F(Interchanges, AnInterchangeOfOnlyATa1IsAnswered) {
  auto out = Outputs("ta1_only.edi");
  // No findings at all, and the summary below counts the file as successful.
  EXPECT_EQ(Messages(out["txt"]), Strings{});
  EXPECT_EQ(Only(out["ta1"], {"TA1"}), Strings{"TA1*000000001*260314*1200*A*000"});
  // No group: no 997 or 999.
  EXPECT_FALSE(out.contains("997"));
  EXPECT_FALSE(out.contains("999"));
  EXPECT_EQ(stats.String(), "Successful files: 1, failed files: 0, total errors: 0");
}

TEST_F(Interchanges, AFoldedHeaderIsReadWithoutItsLineFeed) {
  auto out = Outputs("folded_header.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{"File contains invalid line feed in ISA header: element 10 (ISA10) holds it."});
  EXPECT_EQ(Only(out["ta1"], {"TA1"}), Strings{"TA1*000000001*260314*1200*R*015"});
  EXPECT_EQ(Only(out["997"], {"AK1", "AK5", "AK9"}), (Strings{"AK1*PO*1", "AK5*A", "AK9*A*1*1*1"}));
  // The acknowledgements keep the received separators.
  EXPECT_EQ(out["997"].substr(103, 3), "*>~");
}

TEST_F(Interchanges, ALineFeedWhereASeparatorBelongs) {
  auto out = Outputs("line_feed_for_separator.edi");
  EXPECT_EQ(Messages(out["txt"]),
            Strings{"File contains invalid line feed in ISA header: byte 50, where the element separator before element 7 "
                    "(ISA07) belongs, holds it."});
  EXPECT_EQ(Only(out["ta1"], {"TA1"}), Strings{"TA1*000000001*260314*1200*R*026"});
  // The TA1 rejects the header, yet the group inside is still answered and accepted.
  EXPECT_EQ(Only(out["997"], {"AK1", "AK9"}), (Strings{"AK1*PO*1", "AK9*A*1*1*1"}));
}

TEST_F(Interchanges, AnIsaAloneIsAnsweredAsEndingTooEarly) {
  auto out = Outputs("isa_alone.edi");
  EXPECT_EQ(Messages(out["txt"]),
            (Strings{"IEA must be last segment.", "No functional group could be read: no 997 or 999 is made."}));
  // With no GS read, no 997 is written, and the report says so as a second message.
  EXPECT_EQ(Only(out["ta1"], {"TA1"}), Strings{"TA1*000000001*260314*1200*R*023"});
  EXPECT_FALSE(out.contains("997"));
}

TEST_F(Interchanges, ASetWithoutGroup) {
  auto out = Outputs("st_without_gs.edi");
  EXPECT_EQ(Messages(out["txt"]),
            (Strings{"ST segment has to be after SE or GS",
                     "No functional group could be read: no 997 or 999 is made."}));
  // The set's own finding goes to the TA1 rather than to a 997, since there is no group to carry
  // it.
  EXPECT_EQ(Only(out["ta1"], {"TA1"}), Strings{"TA1*000000001*260314*1200*R*024"});
  EXPECT_FALSE(out.contains("997"));
}

TEST_F(Interchanges, ASegmentInAGroupOutsideItsSetsIsASyntaxErrorOfTheGroup) {
  auto out = Outputs("segment_outside_set.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{"Segment \"NTE\" stands outside of any transaction set."});
  // The set is accepted (AK5*A), yet the group's AK9 is rejected and carries an extra code for the
  // stray segment.
  EXPECT_EQ(Only(out["997"], {"AK5", "AK9"}), (Strings{"AK5*A", "AK9*R*1*1*1*6"}));
  EXPECT_EQ(Only(out["ta1"], {"TA1"}), Strings{"TA1*000000001*260314*1200*A*000"});
}

TEST_F(Interchanges, AGroupOfAnUnknownReleaseIsRejectedAndTheOthersAnswered) {
  auto out = Outputs("unknown_release.edi");
  EXPECT_EQ(Messages(out["txt"]),
            (Strings{"GS08 standards release unrecognized. Unable to process this standard.",
                     "Transaction set 850 cannot be checked: the release \"003010\" of its group is not known."}));
  // Only the first of three groups is rejected, with an AK5*R for its one set. The groups after it
  // are still read and accepted.
  EXPECT_EQ(Only(out["997"], {"AK1", "AK5", "AK9"}),
            (Strings{"AK1*PO*1", "AK5*R*1", "AK9*R*1*1*0*2", "AK1*PO*2", "AK5*A", "AK9*A*1*1*1", "AK1*PO*3", "AK5*A",
                     "AK9*A*1*1*1"}));
  // In the 999, AK1 also carries GS08, so the unknown release 003010 is echoed next to the known
  // 004010.
  EXPECT_EQ(Only(out["999"], {"AK1", "IK5", "AK9"}),
            (Strings{"AK1*PO*1*003010", "IK5*R*1", "AK9*R*1*1*0*2", "AK1*PO*2*004010", "IK5*A", "AK9*A*1*1*1",
                     "AK1*PO*3*004010", "IK5*A", "AK9*A*1*1*1"}));
  EXPECT_EQ(Only(out["ta1"], {"TA1"}), Strings{"TA1*000000001*260314*1200*A*000"});
}

TEST_F(Interchanges, AFunctionalAcknowledgementReceivedIsCheckedButNotAcknowledged) {
  auto out = Outputs("fa_received.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{});
  EXPECT_EQ(Only(out["997"], {"AK1"}), Strings{"AK1*PO*1"});
  EXPECT_EQ(Only(out["999"], {"AK1"}), Strings{"AK1*PO*1*004010"});
  // GE*1 shows the outgoing group holds one set. Only the purchase-order group gets an AK1; the
  // received acknowledgement group gets none.
  EXPECT_EQ(Only(out["997"], {"GE", "IEA"}), (Strings{"GE*1*100000001", "IEA*1*100000001"}));
}

TEST_F(Interchanges, ABrokenHeaderWhoseSeparatorsCanBeTold) {
  // ISA06 a character short: the component separator and the terminator
  // still stand after the sixteenth element separator, and the TA1 uses
  // them.
  auto out = Outputs("isa_field_short.edi");
  EXPECT_EQ(Messages(out["txt"]),
            Strings{"ISA is not 106 bytes long: element 6 (ISA06) is shorter than its 15 characters, so the separators "
                    "cannot be found."});
  EXPECT_EQ(Only(out["ta1"], {"TA1"}), Strings{"TA1*000000001*260314*1200*R*006"});
  // The TA1's own header reuses the component separator and terminator that could still be found
  // after the sixteenth element separator.
  EXPECT_EQ(out["ta1"].substr(103, 3), "*>~");
  EXPECT_FALSE(out.contains("997"));
}

TEST_F(Interchanges, ABrokenHeaderWhoseSeparatorsCannotBeTold) {
  // Without ISA14 and with "^" and "!": the TA1 uses ":" and "~".
  auto out = Outputs("isa_untold.edi");
  EXPECT_EQ(Messages(out["txt"]),
            Strings{"ISA is not 106 bytes long: element 15 (ISA15) is longer than its 1 characters, so the separators "
                    "cannot be found."});
  EXPECT_EQ(Values(out["txt"]), Strings{"^!"});
  const std::string ta1 = out["ta1"];
  // Asserted first, so the substr at 103 below cannot throw on a short output.
  ASSERT_GE(ta1.size(), 106u);
  // Where the received separators cannot be found, the TA1 falls back to ":" and "~".
  EXPECT_EQ(ta1.substr(103, 3), "*:~");
  EXPECT_NE(ta1.find("~TA1*000000001*260314*1200*R*020~"), std::string::npos) << ta1;
}

TEST_F(Interchanges, AFileThatIsNoX12GetsTheReportThatSaysSo) {
  auto out = Outputs("not_x12.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{"File does not start with ISA."});
  // The only output is the text report: no TA1, since no ISA was read.
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(stats.String(), "Successful files: 0, failed files: 1, total errors: 1");
  // The file counts as failed in stats while v.failed stays empty.
  EXPECT_EQ(v.failed.size(), 0u);
}

TEST_F(Interchanges, OneFindingForASegmentOutOfSequence) {
  auto out = Outputs("cur_after_ctt.edi");
  EXPECT_EQ(Messages(out["txt"]),
            Strings{"Segment \"CUR\" is out of sequence: its place in the transaction set was passed already."});
  // AK4 was asked for but none appears: an out-of-sequence segment has no element finding, only
  // AK3 code 7.
  EXPECT_EQ(Only(out["997"], {"AK3", "AK4", "AK5"}), (Strings{"AK3*CUR*5**7", "AK5*R*5"}));
}

TEST_F(Interchanges, OneFindingForAnUnknownSegment) {
  auto out = Outputs("unknown_segment.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{"Unrecognized segment ID: \"ZZZ\" is not a segment of this transaction set."});
  EXPECT_EQ(Only(out["997"], {"AK3", "AK4", "AK5"}), (Strings{"AK3*ZZZ*4**1", "AK5*R*5"}));
}

TEST_F(Interchanges, ASegmentOfAnotherSetIsNotInTheDefinedSet) {
  // CLM is a segment of the release, but not of a purchase order.
  auto out = Outputs("segment_of_another_set.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{"Segment \"CLM\" is not in the defined transaction set."});
  EXPECT_EQ(Only(out["997"], {"AK3", "AK4", "AK5"}), (Strings{"AK3*CLM*4**6", "AK5*R*5"}));
  EXPECT_EQ(Only(out["999"], {"IK3", "IK4", "IK5"}), (Strings{"IK3*CLM*4**6", "IK5*R*5"}));
}

TEST_F(Interchanges, AComponentFaultCarriesItsValue) {
  auto out = Outputs("component_too_long.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{"Element 4 subelement 2 exceeded allowed length of 15."});
  EXPECT_EQ(Values(out["txt"]), Strings{"1234567890123456789"});
  // The element position "4>2" names component 2 of element 4, joined by the received component
  // separator ">".
  EXPECT_EQ(Only(out["997"], {"AK3", "AK4"}), (Strings{"AK3*MEA*4**8", "AK4*4>2*1018*5*1234567890123456789"}));
  EXPECT_EQ(Only(out["999"], {"IK3", "IK4"}), (Strings{"IK3*MEA*4**8", "IK4*4>2*1018*5*1234567890123456789"}));
}

TEST_F(Interchanges, AChildOfAnHlWithoutHl04HasTheRightParent) {
  // HL04 left out: the level may have children.
  auto out = Outputs("hl_without_hl04.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{});
  EXPECT_EQ(Only(out["997"], {"AK5"}), Strings{"AK5*A"});
}

TEST_F(Interchanges, Hl02IsCheckedWhateverHl04Is) {
  // A parent that was never a level, under an HL04 of "1".
  auto out = Outputs("hl_wrong_parent.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{"HL has wrong parent number in element 2."});
  // A bad HL02 is an element finding on HL02 itself, whatever HL04 holds.
  EXPECT_EQ(Only(out["997"], {"AK3", "AK4"}), (Strings{"AK3*HL*4**8", "AK4*2**7*7"}));
}

TEST_F(Interchanges, In5010Isa11EqualToIsa16IsRefused) {
  auto out = Outputs("isa11_as_isa16.edi");
  EXPECT_EQ(Messages(out["txt"]),
            Strings{"ISA11 repetition separator is the same character as the component separator (ISA16)."});
  EXPECT_EQ(Only(out["ta1"], {"TA1"}), Strings{"TA1*000000001*260314*1200*R*016"});
}

TEST_F(Interchanges, In5010ARepeatWhereNoneIsAllowed) {
  auto out = Outputs("repeat_not_allowed.edi");
  EXPECT_EQ(Messages(out["txt"]), Strings{"Element 7 may not repeat, but holds the repetition separator \"^\"."});
  // The whole repeated value, repetition separator included, is echoed in AK4 and IK4.
  EXPECT_EQ(Only(out["997"], {"AK3", "AK4"}), (Strings{"AK3*PO1*3**8", "AK4*7*234*12*ABC-100^ABC-200"}));
  EXPECT_EQ(Only(out["999"], {"IK3", "IK4"}), (Strings{"IK3*PO1*3**8", "IK4*7*234*12*ABC-100^ABC-200"}));
}

// Every file of the project that starts with an ISA (a byte-order mark
// before it allowed): the examples, the packages' test data and fuzz seeds.
Strings ProjectFiles() {
  namespace fs = std::filesystem;
  // The project root is two levels above VN_SOURCE_DIR.
  const fs::path root = fs::path(VN_SOURCE_DIR).parent_path().parent_path();
  Strings out;
  for (const char* top : {"examples", "pkg", "lib", "data"}) {
    // With an error_code, a missing or unreadable top directory ends its walk instead of throwing.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root / top, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file()) continue;
      // Six bytes are enough for a three-byte byte-order mark plus "ISA". substr on a shorter file
      // returns the whole file.
      std::string head = files::testing::ReadAll(it->path().string()).substr(0, 6);
      if (head.starts_with("\xEF\xBB\xBF")) head = head.substr(3);
      if (head.starts_with("ISA")) out.push_back(fs::relative(it->path(), root).generic_string());
    }
  }
  // Sorted so the files get the same f000, f001, ... names on every run.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Interchanges, EveryFileOfTheProjectWithAReadableIsaIsAnswered) {
  const std::string root = std::filesystem::path(VN_SOURCE_DIR).parent_path().parent_path().string();
  const Strings all = ProjectFiles();
  // Guards against the walk silently finding little or nothing, which would let the loop below
  // pass trivially.
  ASSERT_GT(all.size(), 20u);
  v.SetOutputFormat("997,999,ta1");
  v.AK2 = v.AK3 = true;
  int i = 0;
  for (const std::string& file : all) {
    const std::string bytes = files::testing::ReadAll(root + "/" + file);
    // A file cut within its first header has no ISA to answer.
    const size_t bom = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // A file shorter than the mark plus a 106-byte ISA is skipped and does not use up a number.
    if (bytes.size() < bom + 106) continue;
    // i grows only for files actually fed, so names run f000, f001, ... without gaps.
    const std::string name = fmt::format("f{:03d}.edi", i++);
    Input(name, bytes);
    // The glob names just this file, so inputs written in earlier rounds are not checked again.
    v.InputGlob = files::Join(Path("in"), name);
    // Outputs pile up across rounds, so the test checks that the count grows rather than looking
    // for a fixed name.
    const size_t before = Names("out").size();
    auto [stats, err] = Execute();
    EXPECT_FALSE(err) << file << ": " << err.message();
    EXPECT_GT(Names("out").size(), before) << file << ": no acknowledgement (" << stats.String() << ")";
  }
}

}  // namespace
}  // namespace valid
