// The check of one X12 file: the segment loop, the envelope and
// segment-specific checks, the placement of every segment in the
// transaction set's schema with its repeats, and the element rules. Every
// finding becomes an item of the Validation's Runtime through Add; only a
// few end the file's check (MainValidate's error).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/base/error.hpp"
#include "pkg/valid/edi_parser.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/trace.hpp"
#include "pkg/valid/validation.hpp"
#include "pkg/validstd/metadata.hpp"

namespace valid {

// Whether the tag `s` is `lit`, compared inline (tags are two or three
// bytes).
template <size_t N>
inline bool TagIs(std::string_view s, const char (&lit)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), lit, N - 1) == 0;
}

// The byte of the ISA's fixed layout that holds the element separator
// before element k (3 for ISA01, 103 for ISA16).
size_t IsaSeparatorAt(size_t k);
// The TA1 note code of a fault in ISA element k (024 for none of them).
const char* IsaNote(size_t k);

class Runner {
 public:
  // A runner for one file of the run `current`; the items go to
  // current.runtime.
  explicit Runner(Validation& current);
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Checks the file at `inputFile`. Returns an error only for what ends the
  // check (the reader's errors, a broken ISA, GS or ST, a standards
  // database that cannot be opened, a segment outside any transaction set,
  // a stop request); everything else is an item, also a set that the
  // database does not hold. An interchange whose separators collide ends
  // the check after its ISA's item.
  base::Error MainValidate(const std::string& inputFile);

  // Writes every output chosen in the Validation for the file checked last,
  // in the order html, csv, txt, 997, 999, ta1, cli. Each file output is
  // published whole under its name (or the next free "_2" name) or not at
  // all; the first that cannot be written ends it with that error, the ones
  // before it stay. A file without a group gets no 997 or 999.
  base::Error ProduceOutputs();

  // Copies the input's separators into the Runtime where the options give
  // none.
  void SetSeparators(const EdiParser& p);

  // The checks of the segment under test (segm), as the segment loop calls
  // them.
  base::Error ValidateLooping();
  void ValidateRepeats();
  void WorkWithSegment();
  void WorkWithElement();
  void PostProcessSegment();
  base::Error ValidateISA();
  base::Error ValidateGS();
  base::Error ValidateST();
  void ValidateIEA();
  // An interchange acknowledgement received (outside the groups).
  void ValidateTA1();
  void ValidateGE();
  void ValidateSE();
  void ValidateHL();
  void ValidateLX();
  void ValidateDTP();
  void ValidateDTM();
  void ValidateDMG();
  void ValidateDate(std::string_view format, std::string_view s, std::string_view elemName);
  void ValidateTime(std::string_view s, std::string_view elemName);

  // Whether the segment under test is of the outer envelope (ISA, IEA, GS,
  // GE).
  bool IsEnvelope() const { return outer_; }
  // The tag and the element number in two digits ("DTP03").
  std::string MakeElemName() const;
  bool hasHLParent(std::string_view parentID) const;
  // The loop paths left when moving from prevPath to currPath, whose pass
  // counters start again.
  std::vector<std::string> GetExitLoops() const;
  static std::vector<std::string> GetXPathParts(std::string_view xpath);

  // Records an item on the segment under test.
  void ReportError(std::string_view errCode, std::string msg, std::string value = {},
                   std::vector<std::string> expected = {});
  // Records an item on the segment under test that the acknowledgements
  // answer with `ackCode` for the unit whose ISA, GS or ST copy stands at
  // `at` in the envelope list (-1: the item is the file's alone).
  void Fault(int64_t at, std::string_view ackCode, std::string_view errCode, std::string msg,
             std::string value = {}, std::vector<std::string> expected = {});

  // Loads the segment given as its elements (tag first) as the segment under
  // test: for checks called one by one.
  void SetSegment(const std::vector<std::string>& elements);

  // The check state (read by tests and by Add).
  std::string_view segmId() const { return segm_.empty() ? std::string_view() : segm_[0]; }
  const std::string& prevId() const { return prevId_; }
  std::string_view currPath() const;
  std::string_view prevPath() const;
  int pathIndex() const { return pathIndex_; }
  int64_t segmIndex() const { return segmIndex_; }
  int64_t seCount() const { return seCount_; }
  int gsCount() const { return gsCount_; }
  int tsCount() const { return tsCount_; }
  int64_t tsNum() const { return tsNum_; }
  const std::string& release() const { return release_; }
  const std::string& isaControl() const { return isaControl_; }
  const std::string& gsControl() const { return gsControl_; }
  const std::string& tsControl() const { return tsControl_; }
  const std::shared_ptr<const validstd::Metadata>& meta() const { return meta_; }
  const Trace& trace() { return trace_.Snapshot(); }
  // The pass and repeat counters of a schema path in the current set.
  int64_t LoopRpt(std::string_view xpath) const;
  int64_t SegmRpt(std::string_view xpath) const;

 private:
  // One counter pair per repeat entry of the schema (WalkPlan::limits).
  struct Counter {
    int64_t segm = 0;
    int64_t loop = 0;
  };

  base::Error Dispatch();
  void CheckElements();
  void CheckLength(const validstd::Element& def, bool component);
  // The items of an element the segment's definition does not have (sp
  // nullptr: a segment without one), and of a component the composite's
  // does not have.
  void NoElementDefinition(const validstd::SegmentPlan* sp);
  void NoComponentDefinition(const validstd::ElementPlan& ep);
  void CheckType(const validstd::ElementPlan& plan);
  void CheckCodes(const validstd::Element& def, const validstd::CodeSet* codes, bool component);
  void ValidateMandatoryElem();
  void ValidateSyntaxRules();
  void LogEF(std::string_view format, std::string_view elemName, std::string_view value);
  void Add(std::string_view code, std::string msg, std::string value, std::vector<std::string> expected);
  void AddSite(ItemSite& site, std::string_view code, std::string msg, std::string value,
               std::vector<std::string> expected);
  void CheckValue(std::string_view text);
  // The element error of the next item for the element under test (its
  // component when `component`), for the acknowledgements.
  void NoteElement(int code, bool component, const validstd::Element* def, bool copy = true);
  // The checks of an element's text that the definitions leave out:
  // characters outside the X12 character set, and the mandatory components
  // of a composite that is present.
  void CheckCharacters(std::string_view text);
  // Whether a segment's text holds a control character anywhere (its
  // separators included).
  static bool HasControlCharacter(std::string_view text);
  void CheckComponents(std::string_view text, const validstd::ElementPlan& plan);
  // The repeats of the element under test, whose text holds the
  // repetition separator: more than the element allows is an item.
  void CheckRepeats(std::string_view text);
  // Whether the ISA has its fixed layout (106 bytes); an item naming the
  // field that is too long or short where not.
  // `startsAt`: where a later interchange's ISA starts, for its item; -1
  // for the file's first.
  bool CheckIsaLayout(std::string_view isa, int64_t startsAt);
  // Reads a fixed-length header whose separator places hold line breaks by
  // its places (segm_), the elements whose separator is broken in
  // brokenSeps_.
  void SplitIsaAtPlaces(std::string_view isa);
  // Gives the acknowledgements the separators of an ISA that is not of the
  // fixed layout, as far as its bytes `head` tell them (else the usual
  // ones), where the options give none.
  void TellSeparators(std::string_view head);
  // The set under test is not checked (its content is passed by): it
  // cannot be, and its ST drew the item that says why.
  void SkipSet();
  // Notes the trailers that the envelope segment `id` (empty: the end of
  // the file) shows to be missing: SE of the open set, GE of the open
  // group, IEA of the open interchange.
  void NoteMissingTrailers(std::string_view id);
  // The state after the envelope segment `id` has been checked.
  void FollowEnvelope(std::string_view id);
  void ResetRepeatCounts();
  void SetLoopCount(int entry, int64_t value);
  bool LoopLeft(int entry) const;
  std::string_view Elem(size_t i) const { return i < segm_.size() ? segm_[i] : std::string_view(); }

  Validation& current_;
  std::shared_ptr<StopQueue> stop_;
  std::shared_ptr<const validstd::Metadata> meta_;
  const validstd::WalkPlan* plan_ = nullptr;
  std::string tsRelease_;
  std::string release_;
  int64_t tsNum_ = 0;
  std::vector<std::string_view> segm_;
  std::vector<size_t> brokenSeps_;
  std::string isaWhere_;  // for a later header's items: where it starts
  std::vector<std::string> owned_;  // the texts of a segment set with SetSegment
  const validstd::TagPlan* tag_ = nullptr;  // the tables of segm_'s tag in meta_
  std::string prevId_;
  int64_t segmIndex_ = 0;
  size_t elemIndex_ = 0;
  size_t subelemIndex_ = 0;
  size_t repIndex_ = 0;  // the repeat of the element under test, from 1; 0: not repeated
  AckNote ack_;          // what the next item tells the acknowledgements; reset by it
  bool controls_ = true;  // the segment under test may hold control characters
  bool outer_ = false;    // the segment under test is of the outer envelope
  bool subs_ = true;      // its text may hold the component separator
  std::string_view text_;  // its text as read; empty when set with SetSegment
  std::string_view value_;
  std::string isaControl_;
  std::string gsControl_;
  std::string tsControl_;
  int gsCount_ = 0;
  int tsCount_ = 0;
  int64_t seCount_ = 0;
  std::unordered_set<std::string> hlParent_;  // HL01 of the levels that declare children
  int64_t hlCount_ = 0;
  // The schema position: the first index of the xpath of the last placed
  // segment, and the xpaths of the current and previous positions (-1:
  // empty).
  int pathIndex_ = 0;
  int curr_ = -1;
  int prev_ = -1;
  bool placed_ = false;  // a segment of the current set has been placed
  // Where the walk stood before the segment under test's predecessor, when
  // that one was out of sequence; -1 otherwise.
  int resume_ = -1;
  std::vector<Counter> counters_;
  std::vector<int> touched_;  // entries whose counters are not 0
  std::vector<int> active_;   // entries whose loop counter is above 0
  std::vector<int> over_;     // entries whose loop counter passed its limit
  std::vector<uint8_t> got_;  // element positions (from 1) whose text is not empty
  char subSep_ = ':';
  TraceLog trace_{11};
  int64_t isaAt_ = -1;
  int64_t gsAt_ = -1;
  int64_t stAt_ = -1;
  // Which of interchange, group and set is open (its header read, its
  // trailer not yet).
  bool inIsa_ = false;
  bool inGroup_ = false;
  bool inSet_ = false;
  bool afterIea_ = false;    // an IEA closed the last interchange
  bool strayNoted_ = false;  // the segments after it drew their item
  // The segment under test showed a trailer missing (its order item is
  // answered by that trailer's code).
  bool trailerMissing_ = false;
  bool unsupported_ = false;  // the set in force is not checked (see SkipSet)
  bool ta1Seen_ = false;      // the file holds an interchange acknowledgement
  bool unplaced_ = false;     // the segment under test has a tag its set does not know
  bool strayedSet_ = false;   // the set in force stands outside any group
  bool groupRead_ = true;     // the GS in force has its eight elements
  char elemSep_ = '*';
  char segSep_ = '~';
  char repSep_ = 0;  // the repetition separator of the interchange; 0: none
};

std::unique_ptr<Runner> NewRunner(Validation& current);

}  // namespace valid
