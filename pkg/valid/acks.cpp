#include "pkg/valid/acks.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "pkg/valid/dates.hpp"
#include "pkg/valid/validation.hpp"

namespace valid {

namespace {

constexpr std::array<size_t, 17> kIsaWidths = {0, 2, 10, 2, 10, 2, 15, 2, 15, 6, 4, 1, 5, 9, 1, 1, 1};

// The identifiers of what an acknowledgement is: the functional group of
// acknowledgements, and the 999's implementation guide.
constexpr char kAckGroup[] = "FA";
constexpr char kGuide999[] = "005010X231A1";

const std::string& Elem(const SegmentData& seg, size_t index) {
  static const std::string* none = new std::string();
  return index < seg.size() ? seg[index] : *none;
}

// Whether a received group is one of functional acknowledgements (997,
// 999), which is never answered with another.
bool IsAckGroup(const SegmentData& gs) { return Elem(gs, 1) == kAckGroup; }

// The text of a generated control number: "1" and at least eight digits.
std::string ControlText(int64_t n) { return fmt::sprintf("1%08d", n); }

// Notes of what an acknowledgement could not echo as received; nullptr:
// none are kept.
using Notes = std::vector<std::string>;

// A received value made to fit an element of `min` to `max` characters:
// trailing blanks taken off where `trim` (the standard drops them), then
// cut to `max` or padded with blanks to `min`; a value changed beyond its
// blanks is noted, naming `what`.
std::string Fit(std::string value, size_t min, size_t max, bool trim, std::string_view what, Notes* notes) {
  if (trim) {
    while (!value.empty() && value.back() == ' ') value.pop_back();
  }
  if (value.size() <= max && value.size() >= min) return value;
  std::string out = value.size() > max ? value.substr(0, max) : value + std::string(min - value.size(), ' ');
  if (notes) {
    notes->push_back(fmt::sprintf("%s %s has %d character%s where the acknowledgement allows %s: it is written as %s.",
                                  what, base::Quote(value), value.size(), value.size() == 1 ? "" : "s",
                                  min == max ? std::to_string(min) : fmt::sprintf("%d to %d", min, max),
                                  base::Quote(out)));
  }
  return out;
}

// The separators of the acknowledgements: those in force unless one is a
// letter, a digit or a blank (which the acknowledgement writes itself), a
// byte outside ASCII (the first byte of a character of several, which no
// reader splits at alone), or the same as another or as the repetition
// separator `rep` (0: none). Control characters (a line feed as
// terminator) are good separators.
struct AckSeparators {
  std::string segment, element, component;
  bool replaced = false;
};

AckSeparators ChooseSeparators(const Runtime& rt, char rep) {
  AckSeparators s{rt.segTerm, rt.eleTerm, rt.subeleTerm};
  // A terminator may be followed by line-end bytes of the operator's.
  auto letterlike = [](const std::string& t) {
    if (t.empty()) return true;
    for (size_t i = 0; i < t.size(); ++i) {
      const unsigned char u = static_cast<unsigned char>(t[i]);
      if (i > 0 && (t[i] == '\r' || t[i] == '\n')) continue;
      if (std::isalnum(u) || u == ' ' || u >= 0x80) return true;
    }
    return false;
  };
  auto shares = [](const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && a[0] == b[0];
  };
  bool bad_e = letterlike(s.element) || s.element.size() != 1;
  bool bad_s = letterlike(s.segment);
  bool bad_c = letterlike(s.component) || s.component.size() != 1;
  if (!bad_e && !bad_s && shares(s.element, s.segment)) bad_s = true;
  if (!bad_c && ((!bad_e && shares(s.component, s.element)) || (!bad_s && shares(s.component, s.segment)))) {
    bad_c = true;
  }
  if (!bad_e && !bad_s && !bad_c && (rep == 0 || (s.element[0] != rep && s.segment[0] != rep &&
                                                  s.component[0] != rep))) {
    return s;
  }
  // A separator equal to the repetition separator is replaced too.
  if (rep) {
    bad_e = bad_e || s.element[0] == rep;
    bad_s = bad_s || s.segment[0] == rep;
    bad_c = bad_c || s.component[0] == rep;
  }
  std::string taken;
  if (rep) taken += rep;
  if (!bad_e) taken += s.element[0];
  if (!bad_s) taken += s.segment[0];
  if (!bad_c) taken += s.component[0];
  auto pick = [&](std::string_view preferred) {
    for (char c : preferred) {
      if (taken.find(c) == std::string::npos) {
        taken += c;
        return std::string(1, c);
      }
    }
    return std::string(1, '?');  // not reached: three separators, six choices each
  };
  if (bad_e) s.element = pick("*'!|^>");
  if (bad_s) s.segment = pick("~'!|^>");
  if (bad_c) s.component = pick(":'!|^>");
  s.replaced = true;
  return s;
}

// The repetition separator of an interchange: ISA11 from release 00501 on.
char RepetitionSeparator(const SegmentData& isa) {
  const std::string& r = Elem(isa, 11);
  if (Elem(isa, 12) >= "00501" && r.size() == 1 && !std::isalnum(static_cast<unsigned char>(r[0])) && r[0] != ' ') {
    return r[0];
  }
  return 0;
}

// The first ISA of the file, whose separators the acknowledgements follow.
const SegmentData* FirstIsa(const Runtime& rt) {
  for (const SegmentData& seg : rt.envelope) {
    if (Elem(seg, 0) == "ISA") return &seg;
  }
  return nullptr;
}

AckSeparators FileSeparators(const Runtime& rt) {
  const SegmentData* isa = FirstIsa(rt);
  return ChooseSeparators(rt, isa ? RepetitionSeparator(*isa) : 0);
}

std::string Shown(const std::string& sep) {
  std::string out;
  for (char c : sep) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "CR";
    } else if (c == '\n') {
      out += "LF";
    } else if (u < 0x20 || u >= 0x7F) {
      out += fmt::sprintf("<%02X>", static_cast<unsigned>(u));
    } else {
      out += c;
    }
  }
  return base::Quote(out);
}

// Whether the operator substituted the element of the generated segment.
bool Substituted(const Validation& va, std::string_view tag, int transaction, int element) {
  for (const valid::Sub99x& s : va.Sub99x) {
    if (s.transaction == transaction && s.segment == tag && s.element == element) return true;
  }
  return false;
}

// The elements of a generated ISA: sender and receiver of the received one
// swapped, the date and time of now, the new control number. Values of the
// fixed-width fields are fitted to their width (an operator's value fits
// already). `transaction` 0 takes no substitutions (TA1). The qualifiers
// and codes are written as they are, the identifiers as echoed values.
std::vector<AckElement> IsaOut(const Validation& va, const SegmentData& seg, int transaction,
                               const std::string& control, const std::string& component, Notes* notes) {
  auto v = [&](int element, size_t index) {
    const size_t width = kIsaWidths[static_cast<size_t>(element)];
    if (transaction && Substituted(va, "ISA", transaction, element)) {
      std::string text = va.Subst(seg, index, transaction, element);
      if (text.size() < width) text.resize(width, ' ');
      return text;
    }
    // A fixed-width field is padded with blanks as a matter of course.
    std::string text = Fit(Elem(seg, index), 0, width, true, fmt::sprintf("The received ISA%02d", index), notes);
    if (text.size() < width) text.resize(width, ' ');
    return text;
  };
  return {"ISA",
          v(1, 1),
          Echo(v(2, 2)),
          v(3, 3),
          Echo(v(4, 4)),
          v(5, 7),
          Echo(v(6, 8)),
          v(7, 5),
          Echo(v(8, 6)),
          CurrentDate("D6"),
          CurrentTime("T4"),
          Echo(v(11, 11)),
          v(12, 12),
          control,
          v(14, 14),
          v(15, 15),
          component};
}

// Appends the codes of a rejection to a segment: at most five, none empty.
void AddCodes(std::vector<AckElement>& seg, const std::vector<std::string>& codes) {
  size_t n = 0;
  for (const std::string& c : codes) {
    if (c.empty() || n == 5) continue;
    seg.emplace_back(c);
    ++n;
  }
}

void Put(std::ostream& file, std::string& buf) {
  file.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.clear();
}

// Whether a received value can be copied into AK404/IK404 (1 to 99
// characters, none of them a control character).
bool Copyable(const std::string& value) {
  if (value.empty() || value.size() > 99) return false;
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace

size_t IsaWidth(int element) {
  return element >= 1 && element <= 16 ? kIsaWidths[static_cast<size_t>(element)] : 0;
}

base::Error Validation::SetSub99x(int transaction, std::string_view list) {
  if (list.empty()) return {};
  size_t start = 0;
  for (int index = 1;; ++index) {
    const size_t comma = list.find(',', start);
    const std::string_view entry =
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || entry.find('=', eq + 1) != std::string_view::npos) {
      return base::Errorf("wrong expression at index %d", index);
    }
    const std::string_view left = entry.substr(0, eq);
    const std::string_view value = entry.substr(eq + 1);
    std::string_view tag;
    for (std::string_view t : {"ISA", "GS", "ST"}) {
      if (left.starts_with(t)) {
        tag = t;
        break;
      }
    }
    if (tag.empty()) return base::Errorf("wrong segment %s", base::Quote(left));
    const std::string_view rest = left.substr(tag.size());
    int element = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), element);
    if (rest.empty() || rest[0] < '0' || rest[0] > '9' || ec != std::errc() || end != rest.data() + rest.size()) {
      return base::Errorf("wrong element index in %s", base::Quote(left));
    }
    // Cutting a value would send something the operator did not write;
    // a longer value would break the fixed layout of the ISA.
    if (tag == "ISA" && IsaWidth(element) > 0 && value.size() > IsaWidth(element)) {
      return base::Errorf("value too long in %s: ISA%02d holds at most %d characters", base::Quote(entry), element,
                          IsaWidth(element));
    }
    Sub99x.push_back(valid::Sub99x{transaction, std::string(tag), element, std::string(value)});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

std::string Validation::SubstAs(std::string_view tag, const SegmentData& segment, size_t index, int transaction,
                                int element) const {
  for (const valid::Sub99x& s : Sub99x) {
    if (s.transaction == transaction && s.segment == tag && s.element == element) return s.value;
  }
  return Elem(segment, index);
}

std::string Validation::Subst(const SegmentData& segment, size_t index, int transaction, int element) const {
  return SubstAs(Elem(segment, 0), segment, index, transaction, element);
}

void Validation::WriteOut(const std::vector<AckElement>& elements, std::string& buffer) const {
  const Runtime& rt = runtime;
  auto separator = [&](char c) {
    return rt.eleTerm.find(c) != std::string::npos || rt.segTerm.find(c) != std::string::npos ||
           rt.subeleTerm.find(c) != std::string::npos;
  };
  // Empty elements at the end are left out, as the syntax requires.
  size_t n = elements.size();
  while (n > 1 && elements[n - 1].text.empty()) --n;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) buffer += rt.eleTerm;
    const AckElement& e = elements[i];
    if (!e.echoed) {
      buffer += e.text;
      continue;
    }
    for (char c : e.text) {
      const unsigned char u = static_cast<unsigned char>(c);
      buffer += separator(c) || u < 0x20 || u == 0x7F ? ' ' : c;
    }
  }
  buffer += rt.segTerm;
  if (CRLF) buffer += "\r\n";
}

namespace {

// One AK3/IK3 of a set: a segment in error (or a missing one), its code
// and the element errors below it.
struct SegmentFinding {
  int64_t at = 0;    // the item's segment in the file
  std::string path;  // a missing segment's xpath; empty: the item's segment
  std::string id;    // AK301
  int64_t position = 0;
  int code = 0;
  std::vector<const AckFinding*> elements;
};

// The 997 or 999 of one file, built as the received envelope is walked.
// An interchange, group or set whose trailer is missing is closed where
// the next header or the end of the file shows it (its fault was noted by
// the check). A dry writer takes no control numbers and only gathers the
// notes of what it could not echo as received.
class AckWriter {
 public:
  AckWriter(Validation& va, int transaction, Notes* notes, bool dry)
      : va_(va), rt_(va.runtime), transaction_(transaction), tx_(std::to_string(transaction)),
        ak3_(transaction == 999 ? "IK3" : "AK3"), ak4_(transaction == 999 ? "IK4" : "AK4"),
        ak5_(transaction == 999 ? "IK5" : "AK5"), notes_(notes), dry_(dry) {}

  base::Error Segment(size_t i) {
    const SegmentData& seg = rt_.envelope[i];
    const std::string& tag = Elem(seg, 0);
    if (tag == "ISA") {
      if (isa_) CloseInterchange();
      // The interchange is written with its first group that is answered.
      pendingIsa_ = &seg;
      return {};
    }
    if (tag == "GS") {
      if (gs_) CloseGroup();
      if (!isa_ && !pendingIsa_) return {};
      // Functional acknowledgements received are checked, never answered
      // with another.
      if (IsAckGroup(seg)) return {};
      if (!isa_) {
        if (base::Error err = OpenInterchange(*pendingIsa_)) return err;
      }
      return OpenGroup(seg, static_cast<int64_t>(i));
    }
    if (tag == "ST") {
      if (gs_) WriteSet(seg, static_cast<int64_t>(i));
    } else if (tag == "GE") {
      if (gs_) CloseGroup();
    } else if (tag == "IEA") {
      if (isa_) CloseInterchange();
      pendingIsa_ = nullptr;
    }
    return {};
  }

  void End() {
    if (isa_) CloseInterchange();
  }

  std::string& buffer() { return buf_; }

 private:
  base::Result<std::string> Control(std::string_view name) {
    if (dry_) return ControlText(0);
    auto n = va_.nextCtrlNum(name);
    if (!n) return base::Fail(n.error());
    return ControlText(*n);
  }

  // A received value echoed into an element of the acknowledgement's
  // segment `tag`, fitted as Fit does; an operator's substitution is
  // written as given.
  std::string Echoed(std::string_view tag, int element, const SegmentData& seg, size_t index, size_t min,
                     size_t max, bool trim, std::string_view what) {
    if (Substituted(va_, tag, transaction_, element)) return va_.SubstAs(tag, seg, index, transaction_, element);
    return Fit(Elem(seg, index), min, max, trim, what, notes_);
  }
  // The same for an element that no substitution reaches.
  std::string Fitted(const std::string& value, size_t min, size_t max, bool trim, std::string_view what) {
    return Fit(value, min, max, trim, what, notes_);
  }

  base::Error OpenInterchange(const SegmentData& seg) {
    auto n = Control("ISA");
    if (!n) return n.error();
    isaControl_ = *n;
    if (Elem(seg, 12).size() >= 4) version_ = Elem(seg, 12)[2];
    groups_ = 0;
    isa_ = true;
    va_.WriteOut(IsaOut(va_, seg, transaction_, isaControl_, rt_.subeleTerm, notes_), buf_);
    return {};
  }

  base::Error OpenGroup(const SegmentData& seg, int64_t at) {
    const int t = transaction_;
    auto g = Control("GS");
    if (!g) return g.error();
    auto s = Control("ST");
    if (!s) return s.error();
    gsControl_ = *g;
    stControl_ = *s;
    gsAt_ = at;
    // The group is one of acknowledgements, of the acknowledgement's own
    // version: a 997 the received release without its guide, a 999 its
    // guide's.
    const std::string gs01 = Substituted(va_, "GS", t, 1) ? va_.SubstAs("GS", seg, 1, t, 1) : kAckGroup;
    std::string gs08;
    if (Substituted(va_, "GS", t, 8)) {
      gs08 = va_.SubstAs("GS", seg, 8, t, 8);
    } else {
      gs08 = t == 999 ? kGuide999 : Elem(seg, 8).substr(0, 6);
    }
    va_.WriteOut({"GS", gs01, Echo(Echoed("GS", 2, seg, 3, 2, 15, true, "The received GS03")),
                  Echo(Echoed("GS", 3, seg, 2, 2, 15, true, "The received GS02")), CurrentDate("D8"),
                  CurrentTime("T4"), gsControl_, va_.Subst(seg, 7, t, 7), Echo(gs08)},
                 buf_);
    long_ = t == 999 || version_ == '5' || version_ == '6' || version_ == '7';
    std::string st03;
    if (Substituted(va_, "ST", t, 3)) {
      st03 = va_.SubstAs("ST", seg, 8, t, 3);
    } else if (t == 999) {
      st03 = kGuide999;
    }
    va_.WriteOut({"ST", tx_, stControl_, Echo(st03)}, buf_);
    std::vector<AckElement> ak1 = {"AK1", Fitted(Elem(seg, 1), 2, 2, false, "The received GS01"),
                                   Echo(Fitted(Elem(seg, 6), 1, 9, false, "The received GS06"))};
    if (long_) ak1.push_back(Echo(Fitted(Elem(seg, 8), 1, 12, true, "The received GS08")));
    va_.WriteOut(ak1, buf_);
    ++groups_;
    gs_ = true;
    segments_ = 2;
    sets_ = 0;
    accepted_ = 0;
    return {};
  }

  // The AK3/IK3 lines of the set at `at`: one per segment in error, in the
  // order found, with the code of its first finding that is not an element
  // error; a missing segment is one of its own. Every finding counts, also
  // one that the reports leave out.
  std::vector<SegmentFinding> Findings(int64_t at) const {
    std::vector<SegmentFinding> out;
    std::map<std::pair<int64_t, std::string_view>, size_t> index;
    const std::vector<AckFinding>& all = rt_.ackFindings;
    auto it = std::lower_bound(all.begin(), all.end(), at,
                               [](const AckFinding& f, int64_t v) { return f.StAt < v; });
    for (; it != all.end() && it->StAt == at; ++it) {
      const AckFinding& f = *it;
      const std::string& path = f.AK3Segment;
      auto [place, fresh] = index.try_emplace({f.SegmIndex, std::string_view(path)}, out.size());
      if (fresh) {
        const std::string id = path.empty() ? f.SegmId : path.substr(path.rfind('/') + 1);
        out.push_back(SegmentFinding{f.SegmIndex, path, id, f.SegmIndexST, 0, {}});
      }
      SegmentFinding& g = out[place->second];
      if (g.code == 0 && f.AK3Code != 8) g.code = f.AK3Code;
      if (f.AK4Code > 0) {
        bool seen = false;
        for (const AckFinding* e : g.elements) {
          seen = seen || (e->ElemPos == f.ElemPos && e->CompPos == f.CompPos && e->RepPos == f.RepPos &&
                          e->AK4Code == f.AK4Code);
        }
        if (!seen) g.elements.push_back(&f);
      }
    }
    for (SegmentFinding& f : out) {
      if (f.code == 0) f.code = 8;
    }
    return out;
  }

  void WriteFinding(const SegmentFinding& f) {
    va_.WriteOut({ak3_, Echo(Fitted(f.id, 2, 3, false, "A segment ID in error")), std::to_string(f.position), "",
                  std::to_string(f.code)},
                 buf_);
    ++segments_;
    const std::string& sub = rt_.subeleTerm;
    for (const AckFinding* e : f.elements) {
      // The position: the element's, its component's and, from 5010 on,
      // its repeat's.
      std::string position = std::to_string(e->ElemPos);
      if (long_ && e->RepPos > 0) {
        position += sub + (e->CompPos > 0 ? std::to_string(e->CompPos) : "") + sub + std::to_string(e->RepPos);
      } else if (e->CompPos > 0) {
        position += sub + std::to_string(e->CompPos);
      }
      const std::string ref = e->ElemRef.size() <= 4 ? e->ElemRef : "";
      const bool copy = Copyable(e->Value);
      va_.WriteOut({ak4_, position, ref, std::to_string(e->AK4Code), Echo(copy ? e->Value : "")}, buf_);
      ++segments_;
    }
  }

  void WriteSet(const SegmentData& seg, int64_t at) {
    const std::vector<std::string>& faults = rt_.Faults(at);
    if (va_.AK2) {
      std::vector<AckElement> ak2 = {"AK2", Fitted(Elem(seg, 1), 3, 3, false, "The received ST01"),
                                     Echo(Fitted(Elem(seg, 2), 4, 9, true, "The received ST02"))};
      if (long_ && seg.size() > 3) ak2.push_back(Echo(Fitted(seg[3], 0, 35, true, "The received ST03")));
      va_.WriteOut(ak2, buf_);
      ++segments_;
      if (va_.AK3) {
        for (const SegmentFinding& f : Findings(at)) WriteFinding(f);
      }
      if (faults.empty()) {
        va_.WriteOut({ak5_, "A"}, buf_);
      } else {
        std::vector<AckElement> ak5 = {ak5_, "R"};
        AddCodes(ak5, faults);
        va_.WriteOut(ak5, buf_);
      }
      ++segments_;
    }
    ++sets_;
    if (faults.empty()) ++accepted_;
  }

  void CloseGroup() {
    // A fault of the group itself rejects it, whatever its sets.
    const bool own = rt_.Rejected(gsAt_);
    const char* status = own ? "R" : accepted_ == sets_ ? "A" : accepted_ == 0 ? "R" : "P";
    std::vector<AckElement> ak9 = {"AK9", status, std::to_string(sets_), std::to_string(sets_),
                                   std::to_string(accepted_)};
    AddCodes(ak9, rt_.Faults(gsAt_));
    va_.WriteOut(ak9, buf_);
    segments_ += 2;
    va_.WriteOut({"SE", std::to_string(segments_), stControl_}, buf_);
    va_.WriteOut({"GE", "1", gsControl_}, buf_);
    gs_ = false;
  }

  void CloseInterchange() {
    if (gs_) CloseGroup();
    va_.WriteOut({"IEA", std::to_string(groups_), isaControl_}, buf_);
    isa_ = false;
    pendingIsa_ = nullptr;
  }

  Validation& va_;
  const Runtime& rt_;
  const int transaction_;
  const std::string tx_;
  const char* const ak3_;
  const char* const ak4_;
  const char* const ak5_;
  Notes* const notes_;
  const bool dry_;
  std::string buf_;
  char version_ = '4';
  bool long_ = false;  // the group's acknowledgement has the elements of 5010 (AK103, AK203)
  bool isa_ = false;
  bool gs_ = false;
  const SegmentData* pendingIsa_ = nullptr;  // an interchange not written yet
  std::string isaControl_, gsControl_, stControl_;
  int groups_ = 0;
  int64_t segments_ = 0;
  int sets_ = 0;
  int accepted_ = 0;
  int64_t gsAt_ = -1;
};

// The acknowledgements' separators in force while one is written; the
// Runtime keeps those of the input otherwise, so that every report and
// acknowledgement of the file decides from them alike.
class SeparatorsInForce {
 public:
  explicit SeparatorsInForce(Runtime& rt)
      : rt_(rt), segment_(rt.segTerm), element_(rt.eleTerm), component_(rt.subeleTerm) {
    const AckSeparators s = FileSeparators(rt);
    rt.segTerm = s.segment;
    rt.eleTerm = s.element;
    rt.subeleTerm = s.component;
  }
  ~SeparatorsInForce() {
    rt_.segTerm = segment_;
    rt_.eleTerm = element_;
    rt_.subeleTerm = component_;
  }
  SeparatorsInForce(const SeparatorsInForce&) = delete;
  SeparatorsInForce& operator=(const SeparatorsInForce&) = delete;

 private:
  Runtime& rt_;
  const std::string segment_, element_, component_;
};

base::Error WriteTa1(std::ostream* file, Validation& va, Notes* notes, bool dry) {
  const Runtime& rt = va.runtime;
  std::string buf;
  for (size_t i = 0; i < rt.envelope.size(); ++i) {
    const SegmentData& seg = rt.envelope[i];
    if (Elem(seg, 0) != "ISA") continue;
    std::string control = ControlText(0);
    if (!dry) {
      auto n = va.nextCtrlNum("ISA");
      if (!n) return n.error();
      control = ControlText(*n);
    }
    // The first fault noted for the interchange is its note.
    std::string note = "000";
    for (const std::string& c : rt.Faults(static_cast<int64_t>(i))) {
      if (!c.empty()) {
        note = c;
        break;
      }
    }
    const bool rejected = note != "000";
    va.WriteOut(IsaOut(va, seg, 0, control, rt.subeleTerm, notes), buf);
    va.WriteOut({"TA1", Echo(Fit(Elem(seg, 13), 9, 9, true, "The received ISA13", notes)),
                 Echo(Fit(Elem(seg, 9), 6, 6, true, "The received ISA09", notes)),
                 Echo(Fit(Elem(seg, 10), 4, 4, true, "The received ISA10", notes)), rejected ? "R" : "A", note},
                buf);
    va.WriteOut({"IEA", "0", control}, buf);
    if (file) Put(*file, buf);
    buf.clear();
  }
  return {};
}

}  // namespace

AckCounts CountAnswered(const Validation& va) {
  AckCounts n;
  bool isa = false, counted = false;
  for (const SegmentData& seg : va.runtime.envelope) {
    const std::string& tag = Elem(seg, 0);
    if (tag == "ISA") {
      isa = true;
      counted = false;
      ++n.interchanges;
    } else if (tag == "GS" && isa && !IsAckGroup(seg)) {
      ++n.groups;
      if (!counted) ++n.answered;
      counted = true;
    }
  }
  return n;
}

bool HasGroup(const Validation& va) { return CountAnswered(va).groups > 0; }

base::Error Output99X(std::ostream& file, Validation& va, bool, int transaction) {
  SeparatorsInForce seps(va.runtime);
  AckWriter w(va, transaction, nullptr, false);
  for (size_t i = 0; i < va.runtime.envelope.size(); ++i) {
    if (base::Error err = w.Segment(i)) return err;
    Put(file, w.buffer());
  }
  w.End();
  Put(file, w.buffer());
  return {};
}

std::vector<std::string> AckNotes(Validation& va) {
  Notes notes;
  if (!va.Out997 && !va.Out999 && !va.OutTA1) return notes;
  const AckSeparators s = FileSeparators(va.runtime);
  if (s.replaced) {
    notes.push_back(fmt::sprintf(
        "The received separators (segment %s, element %s, component %s) cannot carry an acknowledgement: a "
        "letter, digit or blank, which the acknowledgement writes itself, a byte outside ASCII, or one separator "
        "twice. The acknowledgements use segment %s, element %s and component %s.",
        Shown(va.runtime.segTerm), Shown(va.runtime.eleTerm), Shown(va.runtime.subeleTerm), Shown(s.segment),
        Shown(s.element), Shown(s.component)));
  }
  SeparatorsInForce seps(va.runtime);
  Notes fits;
  for (int t : {997, 999}) {
    if (!(t == 997 ? va.Out997 : va.Out999) || !HasGroup(va)) continue;
    AckWriter w(va, t, &fits, true);
    for (size_t i = 0; i < va.runtime.envelope.size(); ++i) {
      (void)w.Segment(i);
      w.buffer().clear();
    }
    w.End();
  }
  if (va.OutTA1) (void)WriteTa1(nullptr, va, &fits, true);
  for (std::string& n : fits) {
    if (std::find(notes.begin(), notes.end(), n) == notes.end()) notes.push_back(std::move(n));
  }
  return notes;
}

base::Error Output997::Output(std::ostream& file, const std::string&, Validation& validation, bool trace) {
  return Output99X(file, validation, trace, 997);
}

base::Error Output999::Output(std::ostream& file, const std::string&, Validation& validation, bool trace) {
  return Output99X(file, validation, trace, 999);
}

base::Error OutputTa1::Output(std::ostream& file, const std::string&, Validation& va, bool) {
  SeparatorsInForce seps(va.runtime);
  return WriteTa1(&file, va, nullptr, false);
}

}  // namespace valid
