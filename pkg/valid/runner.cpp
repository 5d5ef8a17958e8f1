// The segment loop and the element rules.
#include "pkg/valid/runner.hpp"

#include <cstring>

#include <fmt/printf.h>

#include "pkg/valid/errors.hpp"

namespace valid {

Runner::Runner(Validation& current) : current_(current), stop_(StopSignal()) {}

std::unique_ptr<Runner> NewRunner(Validation& current) { return std::make_unique<Runner>(current); }

std::string_view Runner::currPath() const {
  return curr_ >= 0 && meta_ ? std::string_view(meta_->XPaths[curr_]) : std::string_view();
}

std::string_view Runner::prevPath() const {
  return prev_ >= 0 && meta_ ? std::string_view(meta_->XPaths[prev_]) : std::string_view();
}

namespace {

// Whether CheckLength finds the value too short or too long for `def`.
inline bool LengthOff(const validstd::Element& def, std::string_view value) {
  const int64_t len = static_cast<int64_t>(value.size());
  return (len > 0 && len < def.MinSize) || len > def.MaxSize;
}

// The TA1 note code of separators that collide (element separator and
// terminator alike; the component separator like either), or nullptr.
const char* SeparatorClash(char elem, char sub, char term) {
  if (elem == term) return "026";
  if (sub == elem || sub == term) return "027";
  return nullptr;
}

}  // namespace

void Runner::SetSeparators(const EdiParser& p) {
  Runtime& rt = current_.runtime;
  // Separators that collide cannot carry an acknowledgement either: it
  // gets the usual ones.
  const bool clash = SeparatorClash(p.ElemSep, p.SubelemSep, p.SegmSep) != nullptr;
  if (current_.Segmsep.empty()) rt.segTerm = std::string(1, clash ? '~' : p.SegmSep);
  if (current_.Elemsep.empty()) rt.eleTerm = std::string(1, clash ? '*' : p.ElemSep);
  if (current_.Subelemsep.empty()) rt.subeleTerm = std::string(1, clash ? ':' : p.SubelemSep);
  subSep_ = p.SubelemSep;
  elemSep_ = p.ElemSep;
  segSep_ = p.SegmSep;
}

void Runner::SetSegment(const std::vector<std::string>& elements) {
  owned_ = elements;
  segm_.assign(owned_.begin(), owned_.end());
  controls_ = true;
  text_ = {};
  outer_ = IsOuterEnvelope(segmId());
  tag_ = meta_ ? meta_->Tag(segmId()) : nullptr;
}

std::string Runner::MakeElemName() const { return fmt::sprintf("%s%02d", segmId(), elemIndex_ + 1); }

void Runner::Add(std::string_view code, std::string msg, std::string value, std::vector<std::string> expected) {
  ItemSite site;
  AddSite(site, code, std::move(msg), std::move(value), std::move(expected));
}

void Runner::Fault(int64_t at, std::string_view ackCode, std::string_view errCode, std::string msg,
                   std::string value, std::vector<std::string> expected) {
  ItemSite site;
  site.coded = true;
  site.codedAt = at;
  site.code = ackCode;
  AddSite(site, errCode, std::move(msg), std::move(value), std::move(expected));
}

void Runner::AddSite(ItemSite& site, std::string_view code, std::string msg, std::string value,
                     std::vector<std::string> expected) {
  site.segmId = segmId();
  site.currPath = currPath();
  site.isaControl = isaControl_;
  site.gsControl = gsControl_;
  site.tsControl = tsControl_;
  site.segmIndex = segmIndex_;
  site.seCount = seCount_;
  site.trace = trace_.Snapshot();
  site.isaAt = isaAt_;
  site.gsAt = gsAt_;
  site.stAt = stAt_;
  site.ack = std::move(ack_);
  ack_ = AckNote{};
  current_.Add(code, site, std::move(msg), std::move(value), std::move(expected));
}

void Runner::ReportError(std::string_view errCode, std::string msg, std::string value,
                         std::vector<std::string> expected) {
  Add(errCode, std::move(msg), std::move(value), std::move(expected));
}

base::Error Runner::MainValidate(const std::string& inputFile) {
  auto opened = NewEdiParser(inputFile);
  if (!opened) {
    // A file that is no X12 at all draws the one item that says so, for
    // the reports; nothing of it can be acknowledged.
    if (base::Is(opened.error(), ErrTooShort) || base::Is(opened.error(), ErrNoISA)) {
      Fault(-1, "", kEnvelopeError, opened.error().message());
      return {};
    }
    return opened.error();
  }
  std::unique_ptr<EdiParser> reader = std::move(*opened);
  SetSeparators(*reader);
  stop_ = StopSignal();
  Runtime& rt = current_.runtime;
  while (true) {
    if (base::Error err = reader->ReadSegment()) {
      if (base::Is(err, ErrEndOfInput)) break;
      return err;
    }
    // A request in the queue, or a stop of the run's own job.
    if (stop_->TryTake() || current_.Stop.stop_requested()) return ErrInterrupt;
    segm_.assign(reader->Elements.begin(), reader->Elements.end());
    brokenSeps_.clear();
    if (reader->Header && !reader->HeaderShort) SplitIsaAtPlaces(reader->Segment);
    ++segmIndex_;
    ++seCount_;
    trace_.Log(reader->Segment);
    controls_ = HasControlCharacter(reader->Segment);
    text_ = reader->Segment;
    outer_ = IsOuterEnvelope(segmId());
    tag_ = meta_ ? meta_->Tag(segmId()) : nullptr;
    trailerMissing_ = false;
    unplaced_ = false;
    const std::string_view id = segmId();
    if (reader->HeaderShort) {
      // An interchange that the file cuts off within its header: nothing
      // of it can be read or answered.
      Fault(-1, "", kEnvelopeError,
            fmt::sprintf("The interchange that starts at byte %d ends within its ISA: the file has %d of the "
                         "header's %d bytes.",
                         reader->SegmentAt, reader->Segment.size(), EdiParser::kIsaLength),
            std::string(reader->Segment.substr(0, 64)));
      break;
    }
    if (reader->Header) {
      // Each interchange is read by its own separators.
      subSep_ = reader->SubelemSep;
      elemSep_ = reader->ElemSep;
      segSep_ = reader->SegmSep;
    }
    if (afterIea_ && !TagIs(id, "ISA")) {
      // No interchange holds what follows an IEA: one item of the file.
      if (!strayNoted_) Fault(-1, "", kEnvelopeError, "Segment after IEA is outside of any interchange.");
      strayNoted_ = true;
      continue;
    }
    const bool envelope = valid::IsEnvelope(id);
    if (envelope) {
      NoteMissingTrailers(id);
      rt.envelope.emplace_back(segm_.begin(), segm_.end());
      const int64_t at = static_cast<int64_t>(rt.envelope.size()) - 1;
      if (id == "ISA") {
        isaAt_ = at;
        gsAt_ = stAt_ = -1;
      } else if (id == "GS") {
        gsAt_ = at;
        stAt_ = -1;
      } else if (id == "ST") {
        stAt_ = at;
      }
    } else if (unsupported_ && inSet_) {
      // The content of a set that cannot be checked (its release is not
      // known, or the database does not hold it); its ST drew the item.
      prevId_.assign(id.data(), id.size());
      continue;
    }
    if (reader->Header) {
      const bool first = segmIndex_ == 1;
      // The items of a later header say where it starts.
      isaWhere_ = first ? std::string() : fmt::sprintf(" (the interchange at byte %d)", reader->SegmentAt);
      // An ISA of another length has its separators elsewhere: the check
      // ends with its item (the file's first one tells the acknowledgements
      // what it can of them).
      for (const auto& [place, byte] : reader->HeaderBreaks) {
        // A folded header, read without its line breaks: an item per break,
        // on the element it stood in.
        size_t k = 1;
        while (k < 16 && IsaSeparatorAt(k + 1) < place) ++k;
        Fault(isaAt_, IsaNote(k), kEnvelopeError,
              fmt::sprintf("File contains invalid %s in ISA header%s: element %d (ISA%02d) holds it.",
                           byte == '\r' ? "carriage return" : "line feed", isaWhere_, k, k),
              k < segm_.size() ? std::string(segm_[k]) : std::string());
      }
      for (const size_t k : brokenSeps_) {
        const size_t at = IsaSeparatorAt(k);
        Fault(isaAt_, "026", kEnvelopeError,
              fmt::sprintf("File contains invalid %s in ISA header%s: byte %d, where the element separator before "
                           "element %d (ISA%02d) belongs, holds it.",
                           reader->Segment[at] == '\r' ? "carriage return" : "line feed", isaWhere_, at, k, k));
      }
      if (brokenSeps_.empty() && !CheckIsaLayout(reader->Segment, first ? -1 : reader->SegmentAt)) {
        if (first) TellSeparators(reader->Head);
        return {};
      }
      // An interchange whose separators collide cannot be read on.
      if (const char* clash = SeparatorClash(reader->ElemSep, reader->SubelemSep, reader->SegmSep)) {
        Fault(isaAt_, clash, kEnvelopeError,
              reader->ElemSep == reader->SegmSep
                  ? "ISA element separator and segment terminator are the same character."
                  : "ISA component separator is the same character as another separator.");
        return {};
      }
    }
    if (!envelope && !inGroup_) {
      // Between the ISA and its first GS, or between groups, an interchange
      // holds interchange acknowledgements (TA1) and nothing else.
      // A segment out of place is its own item; the envelope's order is
      // held against the segments before it.
      if (TagIs(id, "TA1")) {
        ValidateTA1();
        prevId_.assign(id.data(), id.size());
      } else {
        Fault(isaAt_, "024", kSegmentLoopingError,
              fmt::sprintf("Segment %s stands outside of any functional group.", QuoteStart(id)));
      }
      continue;
    }
    if (!envelope && !meta_) {
      // In a group, before its first transaction set or between two: a
      // syntax error of the group (AK905 6).
      Fault(gsAt_, "6", kSegmentLoopingError,
            fmt::sprintf("Segment %s stands outside of any transaction set.", QuoteStart(id)));
      continue;
    }
    if (base::Error err = Dispatch()) return err;
    WorkWithSegment();
    if (!unplaced_) CheckElements();
    prevId_.assign(id.data(), id.size());
    if (envelope) FollowEnvelope(id);
  }
  NoteMissingTrailers("");
  if (!TagIs(prevId_, "IEA")) {
    const std::string_view rest = reader->Unterminated;
    if (rest.starts_with("IEA") && (rest.size() == 3 || rest[3] == elemSep_)) {
      // The item is the IEA's, read as it stands.
      std::vector<std::string> parts;
      for (size_t start = 0;;) {
        const size_t at = rest.find(elemSep_, start);
        parts.emplace_back(rest.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
      }
      const std::string text(rest);
      SetSegment(parts);
      Fault(-1, "", kEnvelopeError, "The last IEA has no segment terminator.", text);
    } else {
      Fault(-1, "", kEnvelopeError, "IEA must be last segment.");
    }
  }
  // An interchange holds groups or interchange acknowledgements; one that
  // holds neither (or a file whose groups cannot be read) has nothing a 997
  // or 999 could answer.
  bool group = false;
  for (const SegmentData& seg : rt.envelope) group = group || seg[0] == "GS";
  if (!group && !ta1Seen_) Fault(-1, "", kEnvelopeError, "No functional group could be read: no 997 or 999 is made.");
  return {};
}

void Runner::NoteMissingTrailers(std::string_view id) {
  Runtime& rt = current_.runtime;
  const bool end = id.empty();
  const bool isa = inIsa_ && (end || id == "ISA");
  const bool group = inGroup_ && (isa || end || id == "IEA" || id == "GS");
  const bool set = inSet_ && (group || id == "GE" || id == "ST");
  if (set) rt.Note(stAt_, "2");
  if (group) rt.Note(gsAt_, "3");
  if (isa) rt.Note(isaAt_, "023");
  trailerMissing_ = set || group || isa;
}

void Runner::FollowEnvelope(std::string_view id) {
  if (id == "ISA") {
    inIsa_ = true;
    inGroup_ = inSet_ = false;
    afterIea_ = false;
  } else if (id == "GS") {
    inGroup_ = true;
    inSet_ = false;
  } else if (id == "ST") {
    inSet_ = true;
  } else if (id == "SE") {
    // What stands between the sets is the group's.
    inSet_ = false;
    stAt_ = -1;
  } else if (id == "GE") {
    inGroup_ = inSet_ = false;
    gsAt_ = stAt_ = -1;
  } else if (id == "IEA") {
    inIsa_ = inGroup_ = inSet_ = false;
    isaAt_ = gsAt_ = stAt_ = -1;
    afterIea_ = true;
    strayNoted_ = false;
  }
}

base::Error Runner::Dispatch() {
  const std::string_view id = segmId();
  if (id.size() < 2 || id.size() > 3) return {};
  // Most segments have no check of their own: the first letter rules out
  // the rest.
  switch (id[0]) {
    case 'D':
      if (TagIs(id, "DTP")) ValidateDTP();
      else if (TagIs(id, "DMG")) ValidateDMG();
      else if (TagIs(id, "DTM")) ValidateDTM();
      return {};
    case 'G':
      if (TagIs(id, "GS")) return ValidateGS();
      if (TagIs(id, "GE")) ValidateGE();
      return {};
    case 'H':
      if (TagIs(id, "HL")) ValidateHL();
      return {};
    case 'I':
      if (TagIs(id, "ISA")) return ValidateISA();
      if (TagIs(id, "IEA")) ValidateIEA();
      return {};
    case 'L':
      if (TagIs(id, "LX")) ValidateLX();
      return {};
    case 'S':
      if (TagIs(id, "ST")) {
        base::Error err = ValidateST();
        tag_ = meta_ ? meta_->Tag(id) : nullptr;
        return err;
      }
      if (TagIs(id, "SE")) ValidateSE();
      return {};
    default:
      return {};
  }
}

void Runner::WorkWithSegment() {
  if (!ValidateLooping()) ValidateRepeats();
}

// ------------------------------------------------------------ element rules

void Runner::CheckElements() {
  // The outer envelope has no definitions, and without a schema there is
  // nothing to check against (an SE before any ST).
  if (IsEnvelope() || !meta_) return;
  const size_t n = segm_.size();
  got_.assign(n, 0);
  // A separator that the segment's text lacks is in none of its elements.
  const bool whole = !text_.empty();
  const bool reps = repSep_ && (!whole || std::memchr(text_.data(), repSep_, text_.size()));
  subs_ = !whole || std::memchr(text_.data(), subSep_, text_.size());
  for (size_t i = 1; i < n; ++i) {
    const std::string_view text = segm_[i];
    elemIndex_ = i - 1;
    subelemIndex_ = 0;
    if (!text.empty()) got_[i] = 1;
    repIndex_ = 0;
    if (controls_) CheckCharacters(text);
    if (reps && std::memchr(text.data(), repSep_, text.size())) {
      CheckRepeats(text);
      // Each repeat of the element is held against the element's rules.
      size_t start = 0;
      while (true) {
        ++repIndex_;
        const size_t at = text.find(repSep_, start);
        CheckValue(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
      }
    } else {
      CheckValue(text);
    }
  }
  PostProcessSegment();
}

void Runner::CheckValue(std::string_view text) {
  subelemIndex_ = 0;
  if (tag_ && tag_->segment && elemIndex_ < tag_->segment->elements.size()) {
    const validstd::ElementPlan& ep = tag_->segment->elements[elemIndex_];
    if (ep.mandatory_components > 0 && !text.empty()) CheckComponents(text, ep);
  }
  if (subs_ && std::memchr(text.data(), subSep_, text.size())) {
    size_t start = 0;
    for (size_t j = 0;; ++j) {
      const size_t at = text.find(subSep_, start);
      value_ = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
      subelemIndex_ = j;
      WorkWithElement();
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
  } else {
    value_ = text;
    WorkWithElement();
  }
}

void Runner::WorkWithElement() {
  if (IsEnvelope()) return;
  const validstd::SegmentPlan* sp = tag_ ? tag_->segment : nullptr;
  if (!sp || elemIndex_ >= sp->elements.size()) {
    NoElementDefinition(sp);
    return;
  }
  const validstd::ElementPlan& ep = sp->elements[elemIndex_];
  // The checks are called only where they can find something: most values
  // pass them all.
  if (!ep.composite) {
    if (LengthOff(*ep.def, value_)) CheckLength(*ep.def, false);
    if (ep.type != validstd::TypeCheck::kNone) CheckType(ep);
    if (ep.codes) CheckCodes(*ep.def, ep.codes, false);
    return;
  }
  if (!ep.components || subelemIndex_ >= ep.components->size()) {
    NoComponentDefinition(ep);
    return;
  }
  const validstd::ComponentPlan& cp = (*ep.components)[subelemIndex_];
  if (LengthOff(*cp.def, value_)) CheckLength(*cp.def, true);
  if (cp.codes) CheckCodes(*cp.def, cp.codes, true);
}

void Runner::NoElementDefinition(const validstd::SegmentPlan* sp) {
  // A segment without a definition is one finding of its own (see
  // ValidateMandatoryElem); an element past the definition's last is one
  // finding, whatever checks would have looked it up.
  if (!sp) return;
  NoteElement(3, false, nullptr);
  Add(kGeneralError,
      fmt::sprintf("Segment contains too many elements. Expected: %d, Found: %d", sp->elements.size(), elemIndex_ + 1),
      std::string(value_), {});
}

void Runner::NoComponentDefinition(const validstd::ElementPlan& ep) {
  const std::string msg =
      !ep.components ? std::string("Element does not have subelements.")
                     : fmt::sprintf("Element contains too many subelements. Expected: %d, Found: %d",
                                    ep.components->size(), subelemIndex_ + 1);
  if (ep.components) NoteElement(13, true, nullptr);
  Add(kGeneralError, msg, std::string(value_), {});
}

void Runner::CheckLength(const validstd::Element& def, bool component) {
  const int64_t len = static_cast<int64_t>(value_.size());
  const int64_t e = static_cast<int64_t>(elemIndex_) + 1;
  if (component) {
    const int64_t s = static_cast<int64_t>(subelemIndex_) + 1;
    if (len > 0 && len < def.MinSize) {
      NoteElement(4, true, &def);
      Add(kElementLengthIncorrect,
          fmt::sprintf("Element %d subelement %d is shorter than allowed minimal length of %d.", e, s, def.MinSize),
          std::string(value_), {});
    }
    if (len > def.MaxSize) {
      NoteElement(5, true, &def);
      Add(kElementLengthIncorrect,
          fmt::sprintf("Element %d subelement %d exceeded allowed length of %d.", e, s, def.MaxSize),
          std::string(value_), {});
    }
    return;
  }
  if (len > 0 && len < def.MinSize) {
    NoteElement(4, false, &def);
    Add(kElementLengthIncorrect, fmt::sprintf("Element %d is shorter than allowed minimal length of %d.", e, def.MinSize),
        std::string(value_), {});
  }
  if (len > def.MaxSize) {
    NoteElement(5, false, &def);
    Add(kElementLengthIncorrect, fmt::sprintf("Element %d exceeded allowed length of %d.", e, def.MaxSize),
        std::string(value_), {});
  }
}

void Runner::CheckCodes(const validstd::Element& def, const validstd::CodeSet* codes, bool component) {
  if (!codes || value_.empty() || codes->set.contains(value_)) return;
  const int64_t e = static_cast<int64_t>(elemIndex_) + 1;
  NoteElement(7, component, &def);
  if (component) {
    Add(kElementValueNotAllowed,
        fmt::sprintf("Element %d subelement %d this value is not allowed.", e, static_cast<int64_t>(subelemIndex_) + 1),
        std::string(value_), codes->codes);
  } else {
    Add(kElementValueNotAllowed, fmt::sprintf("Element %d this value is not allowed.", e), std::string(value_),
        codes->codes);
  }
}

void Runner::PostProcessSegment() {
  ValidateMandatoryElem();
  ValidateSyntaxRules();
}

void Runner::ValidateMandatoryElem() {
  if (IsEnvelope()) return;
  const validstd::SegmentPlan* sp = tag_ ? tag_->segment : nullptr;
  if (!sp) {
    Add(kGeneralError, "Unrecognized segment. Not found in segment definitions.", std::string(segmId()), {});
    return;
  }
  for (int m : sp->mandatory) {
    if (static_cast<size_t>(m) >= got_.size() || !got_[m]) {
      elemIndex_ = static_cast<size_t>(m) - 1;
      repIndex_ = 0;
      NoteElement(1, false, static_cast<size_t>(m) <= sp->elements.size() ? sp->elements[m - 1].def : nullptr, false);
      Add(kMandatoryElementMissing, fmt::sprintf("Mandatory element %d is missing.", m), "", {});
    }
  }
}

namespace {

std::string JoinOr(const std::vector<int64_t>& positions) {
  std::string out;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i > 0) out += " or ";
    out += std::to_string(positions[i]);
  }
  return out;
}

}  // namespace

void Runner::ValidateSyntaxRules() {
  if (IsEnvelope()) return;
  const validstd::SegmentPlan* sp = tag_ ? tag_->segment : nullptr;
  if (!sp) return;
  auto present = [&](int64_t p) { return p > 0 && static_cast<size_t>(p) < got_.size() && got_[p]; };
  // The element an item is about: the one missing (code 2) or the one
  // present against an exclusion (code 10).
  auto note = [&](int64_t p, int code) {
    elemIndex_ = static_cast<size_t>(p > 0 ? p - 1 : 0);
    repIndex_ = 0;
    NoteElement(code, false, p > 0 && static_cast<size_t>(p) <= sp->elements.size() ? sp->elements[p - 1].def : nullptr,
                false);
  };
  auto first = [&](const std::vector<int64_t>& pos, size_t from, bool want) {
    for (size_t i = from; i < pos.size(); ++i) {
      if (present(pos[i]) == want) return pos[i];
    }
    return pos.empty() ? int64_t{1} : pos.back();
  };
  for (const validstd::SegmentPlan::Rule& r : sp->rules) {
    const validstd::SyntaxRule& rule = *r.rule;
    const std::vector<int64_t>& pos = r.positions;
    // The later positions: those after Pos1.
    const size_t later = rule.Pos1 > 0 ? 1 : 0;
    size_t count = 0;
    for (int64_t p : pos) count += present(p);
    if (rule.RequireAll) {
      if (!present(rule.Pos1)) continue;
      for (size_t i = later; i < pos.size(); ++i) {
        if (!present(pos[i])) {
          note(pos[i], 2);
          Add(kElementSyntaxRuleFailed, fmt::sprintf("If element %d is present then %d is required.", rule.Pos1, pos[i]),
              "", {});
        }
      }
    } else if (rule.RequireOne) {
      if (!present(rule.Pos1)) continue;
      bool any = false;
      for (size_t i = later; i < pos.size(); ++i) any = any || present(pos[i]);
      if (!any) {
        note(first(pos, later, false), 2);
        Add(kElementSyntaxRuleFailed,
            fmt::sprintf("If element %d is present then at least one of %s required.", rule.Pos1, JoinOr(pos)), "", {});
      }
    } else if (rule.Either) {
      if (count > 0 && count < pos.size()) {
        note(first(pos, 0, false), 2);
        Add(kElementSyntaxRuleFailed,
            fmt::sprintf("If either one of elements %s is present then other is required.", JoinOr(pos)), "", {});
      }
    } else if (rule.AtLeastOne) {
      if (count == 0) {
        note(first(pos, 0, false), 2);
        Add(kElementSyntaxRuleFailed, fmt::sprintf("At least one of elements %s should be present.", JoinOr(pos)), "",
            {});
      }
    } else if (rule.OnlyOne) {
      if (count > 1) {
        // The second element present is the one that should not be.
        size_t seen = 0;
        int64_t extra = pos.back();
        for (int64_t p : pos) {
          if (present(p) && ++seen == 2) {
            extra = p;
            break;
          }
        }
        note(extra, 10);
        Add(kElementSyntaxRuleFailed, fmt::sprintf("Only one of elements %s should be present.", JoinOr(pos)), "", {});
      }
    }
  }
}

}  // namespace valid
