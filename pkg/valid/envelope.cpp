// The envelope and segment-specific checks: the fixed-length ISA header,
// group and set headers, the counts and control numbers of the trailers,
// the HL hierarchy, LX numbering, dates and times.
#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "lib/parser/x12_line_end.hpp"
#include "pkg/valid/errors.hpp"
#include "pkg/valid/runner.hpp"

namespace valid {

namespace {

using validstd::ParseInt;

constexpr std::array<size_t, 17> kIsaLengths = {0, 2, 10, 2, 10, 2, 15, 2, 15, 6, 4, 1, 5, 9, 1, 1, 1};

const std::vector<std::string>& IsaCodes(size_t element) {
  static const auto* none = new std::vector<std::string>();
  static const auto* isa01 = new std::vector<std::string>{"00", "01", "02", "03", "04", "05", "06"};
  static const auto* isa03 = new std::vector<std::string>{"00", "01"};
  static const auto* isa05 = [] {
    auto* v = new std::vector<std::string>{"01", "02", "03", "04"};
    for (int i = 7; i <= 38; ++i) v->push_back(fmt::sprintf("%02d", i));
    for (const char* c : {"AM", "NR", "SA", "SN", "ZZ"}) v->push_back(c);
    return v;
  }();
  static const auto* isa12 = [] {
    auto* v = new std::vector<std::string>();
    for (int i = 400; i <= 406; ++i) v->push_back(fmt::sprintf("%05d", i));
    for (int i = 500; i <= 506; ++i) v->push_back(fmt::sprintf("%05d", i));
    for (int i = 600; i <= 606; ++i) v->push_back(fmt::sprintf("%05d", i));
    v->push_back("00700");
    v->push_back("00701");
    return v;
  }();
  static const auto* isa14 = new std::vector<std::string>{"0", "1"};
  static const auto* isa15 = new std::vector<std::string>{"I", "P", "T"};
  switch (element) {
    case 1: return *isa01;
    case 3: return *isa03;
    case 5:
    case 7: return *isa05;
    case 12: return *isa12;
    case 14: return *isa14;
    case 15: return *isa15;
    default: return *none;
  }
}

constexpr std::array<size_t, 9> kGsMin = {0, 2, 2, 2, 8, 4, 1, 1, 1};
constexpr std::array<size_t, 9> kGsMax = {0, 2, 15, 15, 8, 8, 9, 2, 12};

constexpr std::string_view kGs01Codes[] = {
    "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AK", "AL", "AM", "AN", "AO", "AP", "AQ", "AR", "AS",
    "AT", "AU", "AV", "AW", "AX", "AY", "AZ", "BA", "BB", "BC", "BD", "BE", "BF", "BL", "BS", "CA", "CB", "CC",
    "CD", "CE", "CF", "CH", "CI", "CJ", "CK", "CL", "CM", "CN", "CO", "CP", "CQ", "CR", "CS", "CT", "CU", "CV",
    "CW", "D3", " T", "D4", "D5", "DA", "DD", "DF", "DI", "DM", "DS", "DX", "EC", "ED", "EI", "EN", "EP", "ER",
    "ES", "EV", "EX", "FA", "FB", "FC", "FG", "FR", "FT", "GC", "GE", "GF", "GL", "GP", "GR", "GT", "HB", "HC",
    "HI", "HN", "HP", "HR", "HS", "HU", "HV", "IA", "IB", "IC", "ID", "IE", "IF", "IG", "IH", "IJ", "IM", "IN",
    "IO", "IR", "IS", "JB", "KM", "LA", "LB", "LI", "LN", "LR", "LS", "LT", "MA", "MC", "MD", "ME", "MF", "MG",
    "MH", "MI", "MJ", "MK", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MV", "MW", "MX", "MY", "MZ", "NC",
    "NL", "NP", "NR", "NT", "OC", "OG", "OR", "OW", "PA", "PB", "PC", "PD", "PE", "PF", "PG", "PH", "PI", "PJ",
    "PK", "PL", "PN", "PO", "PQ", "PR", "PS", "PT", "PU", "PV", "PW", "PY", "QG", "QM", "QO", "RA", "RB", "RC",
    "RD", "RE", "RF", "RG", "RH", "RI", "RJ", "RK", "RL", "RM", "RN", "RO", "RP", "RQ", "RR", "RS", "RT", "RU",
    "RV", "RW", "RX", "RY", "RZ", "SA", "SB", "SC", "SD", "SE", "SH", "SI", "SJ", "SL", "SM", "SN", "SO", "SP",
    "SQ", "SR", "SS", "ST", "SU", "SV", "SW", "TA", "TB", "TD", "TE", "TF", "TI", "TJ", "TM", "TN", "TO", "TP",
    "TR", "TS", "TT", "TU", "TX", "UA", "UB", "UC", "UD", "UI", "UP", "UW", "VA", "VB", "VC", "VD", "VE", "VH",
    "VI", "VS", "WA", "WB", "WG", "WI", "WL", "WR", "WT"
};

// The six-digit prefixes of the GS08 releases the validation knows.
const std::vector<std::string>& ReleasePrefixes() {
  static const auto* v = [] {
    auto* out = new std::vector<std::string>();
    for (int major : {4, 5, 6}) {
      out->push_back(fmt::sprintf("00%d000", major));
      const int minors = major == 6 ? 5 : 6;
      for (int m = 1; m <= minors; ++m) {
        for (int sub = 0; sub <= 2; ++sub) out->push_back(fmt::sprintf("00%d0%d%d", major, m, sub));
      }
    }
    out->push_back("007000");
    out->push_back("007010");
    return out;
  }();
  return *v;
}

bool In(std::string_view s, const std::vector<std::string>& arr) {
  for (const std::string& a : arr) {
    if (a == s) return true;
  }
  return false;
}

bool PrefixInArray(std::string_view s, const std::vector<std::string>& arr) {
  for (const std::string& a : arr) {
    if (s.starts_with(a)) return true;
  }
  return false;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Eight digits forming a calendar date: year, month and day.
bool IsDate(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto num = [&](size_t at, size_t n) {
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int64_t y = num(0, 4), m = num(4, 2), d = num(6, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const int64_t most = kDays[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
  return d <= most;
}

std::string Str(int64_t v) { return std::to_string(v); }

// What is wrong with a date of the given format (the message format of its
// item), or nullptr.
const char* DateProblem(std::string_view format, std::string_view s) {
  if (format == "D6") {
    if (s.size() != 6) return "Element %s must be 6 characters long.";
    if (!IsDate("20" + std::string(s))) return "Element %s has invalid date.";
  } else if (format == "D8") {
    if (s.size() != 8) return "Element %s must be 8 characters long.";
    if (!IsDate(s)) return "Element %s has invalid date.";
  } else if (format == "RD8") {
    if (s.size() != 17) return "Element %s must be 17 characters long.";
    if (s[8] != '-') return "Element %s must have - character between dates.";
    if (!IsDate(s.substr(0, 8))) return "Element %s has invalid date 1.";
    if (!IsDate(s.substr(9, 8))) return "Element %s has invalid date 2.";
  }
  return nullptr;
}

const char* TimeProblem(std::string_view s) {
  const size_t n = s.size();
  if (n != 4 && n != 6 && n != 7 && n != 8) return "Element %s must be 4, 6, 7, 8 characters long.";
  int64_t hours = 0, minutes = 0, seconds = 0, fraction = 0;
  bool ok = ParseInt(s.substr(0, 2), &hours) && ParseInt(s.substr(2, 2), &minutes);
  if (ok && n >= 6) ok = ParseInt(s.substr(4, 2), &seconds);
  if (ok && n >= 7) ok = ParseInt(s.substr(6), &fraction);
  if (!ok) return "Element %s has invalid time.";
  if (hours < 0 || hours > 23) return "Element %s has invalid hours.";
  if (minutes < 0 || minutes > 59) return "Element %s has invalid minutes.";
  if (seconds < 0 || seconds > 59) return "Element %s has invalid seconds.";
  return nullptr;
}

// The AK4/IK4 code of a problem of DateProblem (8, invalid date) or of
// TimeProblem (9, invalid time).
int DateTimeCode(std::string_view problem) {
  for (const char* word : {"time", "hours", "minutes", "seconds", "4, 6, 7, 8"}) {
    if (problem.find(word) != std::string_view::npos) return 9;
  }
  return 8;
}

}  // namespace

const char* IsaNote(size_t k) {
  static constexpr const char* kNotes[17] = {"024", "010", "011", "012", "013", "005", "006", "007", "008",
                                             "014", "015", "016", "017", "018", "019", "020", "027"};
  return k < 17 ? kNotes[k] : "024";
}

bool Runner::hasHLParent(std::string_view parentID) const { return hlParent_.contains(std::string(parentID)); }

namespace {

// An element error of a segment-specific check, for the acknowledgements.
AckNote ElementNote(int code, int position, bool copy) {
  AckNote n;
  n.elementCode = code;
  n.elemPos = position;
  n.copyValue = copy;
  return n;
}

}  // namespace

void Runner::LogEF(std::string_view format, std::string_view elemName, std::string_view value) {
  // The element's position is the name's last two digits ("DTP03").
  if (elemName.size() > 2) {
    int64_t pos = 0;
    if (ParseInt(elemName.substr(elemName.size() - 2), &pos) && pos > 0) {
      if (elemIndex_ != static_cast<size_t>(pos - 1)) repIndex_ = 0;
      elemIndex_ = static_cast<size_t>(pos - 1);
      const validstd::SegmentPlan* sp = tag_ ? tag_->segment : nullptr;
      NoteElement(DateTimeCode(format), false,
                  sp && elemIndex_ < sp->elements.size() ? sp->elements[elemIndex_].def : nullptr);
    }
  }
  Add(kElementFunctionalRuleFailed, fmt::sprintf(format, elemName), std::string(value), {});
}

base::Error Runner::ValidateISA() {
  if (segm_.size() != 17) {
    ReportError(kEnvelopeError, "ISA must have 16 elements.");
    return ErrISAElems;
  }
  gsCount_ = 0;
  isaControl_.assign(segm_[13]);
  // From release 00501 on, ISA11 separates the repeats of an element. A
  // sender that moved to a later release but kept the older standards
  // identifier "U" there does not mean every "U" of its data to split it.
  repSep_ = 0;
  if (segm_[12] >= "00501" && segm_[11].size() == 1) {
    const char r = segm_[11][0];
    if (r == subSep_) {
      // A repetition separator that is the component separator cannot
      // tell a repeat from a component: the interchange is refused. Its
      // data is read with components only.
      Fault(isaAt_, IsaNote(11), kEnvelopeError,
            "ISA11 repetition separator is the same character as the component separator (ISA16).",
            std::string(segm_[11]), {});
    } else if (r != elemSep_ && r != segSep_ && r != 'U') {
      repSep_ = r;
    }
  }
  // Each fault is answered in the TA1 with the note of its field.
  bool broken[17] = {};
  for (size_t k = 1; k <= 16; ++k) {
    const std::string_view v = segm_[k];
    // (ISA16 is the component separator itself, whatever byte it is.)
    if (const size_t at = k < 16 ? v.find_first_of("\r\n") : std::string_view::npos; at != std::string_view::npos) {
      broken[k] = true;
      // A line break inside the header: the one item of its field.
      Fault(isaAt_, IsaNote(k), kEnvelopeError,
            fmt::sprintf("File contains invalid %s in ISA header%s: element %d (ISA%02d) holds it.",
                         v[at] == '\r' ? "carriage return" : "line feed", isaWhere_, k, k),
            std::string(v));
      continue;
    }
    if (v.size() != kIsaLengths[k]) {
      Fault(isaAt_, IsaNote(k), kEnvelopeError, fmt::sprintf("ISA element %d has incorrect length", k), std::string(v),
            {Str(static_cast<int64_t>(kIsaLengths[k]))});
    }
    const std::vector<std::string>& codes = IsaCodes(k);
    if (!codes.empty() && !In(v, codes)) {
      Fault(isaAt_, IsaNote(k), kEnvelopeError, fmt::sprintf("ISA element %d has not allowed value.", k),
            std::string(v), codes);
    }
  }
  if (const char* problem = broken[9] ? nullptr : DateProblem("D6", segm_[9])) {
    Fault(isaAt_, IsaNote(9), kElementFunctionalRuleFailed, fmt::sprintf(problem, "ISA09"), std::string(segm_[9]));
  }
  if (const char* problem = broken[10] ? nullptr : TimeProblem(segm_[10])) {
    Fault(isaAt_, IsaNote(10), kElementFunctionalRuleFailed, fmt::sprintf(problem, "ISA10"), std::string(segm_[10]));
  }
  return {};
}

size_t IsaSeparatorAt(size_t k) {
  size_t at = 3;
  for (size_t i = 1; i < k && i < kIsaLengths.size(); ++i) at += kIsaLengths[i] + 1;
  return at;
}

void Runner::SplitIsaAtPlaces(std::string_view isa) {
  // A header of the fixed length whose every separator place holds the
  // element separator or a line break (a line break put where a separator
  // belongs) is read by its places: its fields stay whole.
  if (isa.size() != EdiParser::kIsaLength - 1) return;
  const char sep = isa[3];
  std::vector<size_t> broken;
  for (size_t k = 2; k <= 16; ++k) {
    const char b = isa[IsaSeparatorAt(k)];
    if (b == sep) continue;
    if (b != '\r' && b != '\n') return;
    broken.push_back(k);
  }
  if (broken.empty()) return;
  segm_.assign(1, isa.substr(0, 3));
  for (size_t k = 1; k <= 16; ++k) segm_.push_back(isa.substr(IsaSeparatorAt(k) + 1, kIsaLengths[k]));
  brokenSeps_ = std::move(broken);
}

bool Runner::CheckIsaLayout(std::string_view isa, int64_t startsAt) {
  // The fixed layout: 16 elements of their widths, ISA16 at byte 104 and
  // the terminator at 105. Split by the element separator, the first field
  // of another width is the one at fault.
  const char sep = isa.size() > 3 ? isa[3] : '*';
  size_t start = 4;
  for (size_t k = 1; k <= 15; ++k) {
    const size_t at = isa.find(sep, start);
    const size_t len = (at == std::string_view::npos ? isa.size() : at) - start;
    if (len != kIsaLengths[k]) {
      const bool longer = len > kIsaLengths[k] || at == std::string_view::npos;
      std::string_view field =
          isa.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
      // A line break in the field is the usual cause (a header folded at
      // 80 columns); in a field that runs to the end of the header it may
      // be the line end after the terminator, and the field ends there.
      size_t lb = field.find_first_of("\r\n");
      if (at == std::string_view::npos && lb != std::string_view::npos) {
        field = field.substr(0, lb);
        lb = std::string_view::npos;
      }
      const std::string cause =
          lb == std::string_view::npos
              ? std::string()
              : fmt::sprintf("File contains invalid %s in ISA header: ", field[lb] == '\r' ? "carriage return" : "line feed");
      Fault(isaAt_, IsaNote(k), kEnvelopeError,
            fmt::sprintf("%s%s is not 106 bytes long: element %d (ISA%02d) is %s than its %d characters, so the "
                         "separators cannot be found.",
                         cause, startsAt < 0 ? std::string("ISA") : fmt::sprintf("The ISA at byte %d", startsAt), k, k,
                         longer ? "longer" : "shorter", kIsaLengths[k]),
            std::string(field), {Str(static_cast<int64_t>(kIsaLengths[k]))});
      return false;
    }
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return true;
}

namespace {

// Whether `b` may stand as a separator the header's fields do not hold.
bool SeparatorLike(char b) {
  const unsigned char u = static_cast<unsigned char>(b);
  return !std::isalnum(u) && u != ' ';
}

}  // namespace

void Runner::TellSeparators(std::string_view head) {
  // The element separator is the byte after "ISA". The component separator
  // and the terminator are the two bytes after the sixteenth element
  // separator, where they can be told: two bytes that may be separators,
  // followed by the next segment (GS, TA1 or IEA) or the end of the input.
  // Otherwise the acknowledgements use the usual ones.
  Runtime& rt = current_.runtime;
  const char elem = head.size() > 3 ? head[3] : '*';
  char sub = ':', term = '~';
  size_t k = 3, seps = 0;
  std::vector<size_t> at;
  for (; k < head.size(); ++k) {
    if (head[k] != elem) continue;
    at.push_back(k);
    if (++seps == 16) break;
  }
  bool told = false;
  if (seps == 16 && k + 2 < head.size()) {
    const char s = head[k + 1], t = head[k + 2];
    std::string_view next = head.substr(k + 3);
    while (!next.empty() && parser::IsLineBlank(next.front())) next.remove_prefix(1);
    const bool follows = (next.empty() && head.size() < EdiParser::kHeadKept) ||
                         ((next.starts_with("GS") || next.starts_with("TA1") || next.starts_with("IEA")) &&
                          next.find(elem) == (next[0] == 'G' ? 2 : 3));
    if (SeparatorLike(s) && (SeparatorLike(t) || t == '\r' || t == '\n') && s != elem && t != elem && s != t &&
        s != '\r' && s != '\n' && follows) {
      sub = s;
      term = t;
      told = true;
    }
  }
  if (told && !rt.envelope.empty()) {
    // The header's fields as its separators give them, for the TA1 that
    // echoes them.
    SegmentData fields{"ISA"};
    for (size_t i = 0; i + 1 < at.size(); ++i) fields.emplace_back(head.substr(at[i] + 1, at[i + 1] - at[i] - 1));
    fields.emplace_back(1, sub);
    rt.envelope.back() = std::move(fields);
  }
  if (current_.Elemsep.empty()) rt.eleTerm = std::string(1, elem);
  if (current_.Subelemsep.empty()) rt.subeleTerm = std::string(1, sub);
  if (current_.Segmsep.empty()) rt.segTerm = std::string(1, term);
}

void Runner::ValidateTA1() {
  // An interchange acknowledgement received: TA101 the control number it
  // answers (9 digits), TA102 and TA103 that interchange's date and time,
  // TA104 the acknowledgement code, TA105 the note code. Its faults are the
  // interchange's.
  ta1Seen_ = true;
  static const auto* codes104 = new std::vector<std::string>{"A", "E", "R"};
  static const auto* codes105 = [] {
    auto* v = new std::vector<std::string>();
    for (int i = 0; i <= 31; ++i) v->push_back(fmt::sprintf("%03d", i));
    return v;
  }();
  if (segm_.size() < 6) {
    Fault(isaAt_, "024", kEnvelopeError, "TA1 must have 5 elements.");
    return;
  }
  constexpr size_t kLengths[] = {0, 9, 6, 4, 1, 3};
  for (size_t k = 1; k <= 5; ++k) {
    if (segm_[k].size() != kLengths[k]) {
      Fault(isaAt_, "024", kEnvelopeError, fmt::sprintf("TA1 element %d has incorrect length", k),
            std::string(segm_[k]), {Str(static_cast<int64_t>(kLengths[k]))});
    }
  }
  if (segm_.size() > 6) Fault(isaAt_, "024", kEnvelopeError, "TA1 has more than 5 elements.");
  int64_t n = 0;
  if (segm_[1].size() == 9 && (!ParseInt(segm_[1], &n) || n < 0 || segm_[1][0] == '+')) {
    Fault(isaAt_, "024", kEnvelopeError, "TA1 element 1 must be a number.", std::string(segm_[1]));
  }
  if (const char* problem = segm_[2].size() == 6 ? DateProblem("D6", segm_[2]) : nullptr) {
    Fault(isaAt_, "024", kElementFunctionalRuleFailed, fmt::sprintf(problem, "TA102"), std::string(segm_[2]));
  }
  if (const char* problem = segm_[3].size() == 4 ? TimeProblem(segm_[3]) : nullptr) {
    Fault(isaAt_, "024", kElementFunctionalRuleFailed, fmt::sprintf(problem, "TA103"), std::string(segm_[3]));
  }
  if (!In(segm_[4], *codes104)) {
    Fault(isaAt_, "024", kEnvelopeError, "TA1 element 4 has not allowed value.", std::string(segm_[4]), *codes104);
  }
  if (segm_[5].size() == 3 && !In(segm_[5], *codes105)) {
    Fault(isaAt_, "024", kEnvelopeError, "TA1 element 5 has not allowed value.", std::string(segm_[5]), *codes105);
  }
}

void Runner::ValidateIEA() {
  if (segm_.size() < 3) {
    ReportError(kEnvelopeError, "IEA must have at least 2 elements.");
    return;
  }
  if (segm_[1] != Str(gsCount_)) {
    Fault(isaAt_, "021", kEnvelopeError, "IEA has wrong number of included functional groups.",
          std::string(segm_[1]), {Str(gsCount_)});
  }
  if (segm_[2] != isaControl_) {
    Fault(isaAt_, "001", kEnvelopeError, "IEA and ISA interchange control numbers do not match",
          std::string(segm_[2]), {isaControl_});
  }
}

base::Error Runner::ValidateGS() {
  tsCount_ = 0;
  ++gsCount_;
  // A group is checked by its release; one whose release is not known is
  // rejected whole (its sets are not checked), and the file goes on.
  release_.clear();
  groupRead_ = segm_.size() >= 9;
  if (!groupRead_) {
    // A group header that cannot be read whole: a syntax error of the group.
    Fault(gsAt_, "6", kEnvelopeError, "GS must have 8 elements.");
    gsControl_.assign(Elem(6));
    tsRelease_.clear();
    return {};
  }
  // The lengths of GS01 to GS08; elements after the eighth have none.
  for (size_t k = 1; k <= 8; ++k) {
    const std::string_view v = segm_[k];
    if (v.size() < kGsMin[k]) {
      ReportError(kEnvelopeError, fmt::sprintf("GS element %d is too short.", k), std::string(v),
                  {Str(static_cast<int64_t>(kGsMin[k]))});
    }
    if (v.size() > kGsMax[k]) {
      ReportError(kEnvelopeError, fmt::sprintf("GS element %d is too long.", k), std::string(v),
                  {Str(static_cast<int64_t>(kGsMax[k]))});
    }
  }
  const std::string_view gs01 = segm_[1];
  if (gs01.size() == 2 && std::find(std::begin(kGs01Codes), std::end(kGs01Codes), gs01) == std::end(kGs01Codes)) {
    Fault(gsAt_, "1", kEnvelopeError, "GS01 functional identifier reference unrecognized.", std::string(gs01));
  }
  ValidateDate("D8", segm_[4], "GS04");
  ValidateTime(segm_[5], "GS05");
  if (segm_[7] != "T" && segm_[7] != "X") {
    ReportError(kEnvelopeError, "GS element 7 has not allowed value.", std::string(segm_[7]), {"T, X"});
  }
  gsControl_.assign(segm_[6]);
  tsRelease_.assign(segm_[8]);
  if (tsRelease_.size() < 6) {
    Fault(gsAt_, "2", kEnvelopeError, "GS08 standards release must be at least 6 characters long.", tsRelease_);
    return {};
  }
  switch (tsRelease_[2]) {
    case '4': release_ = "4010"; break;
    case '5': release_ = "5010"; break;
    case '6': release_ = "6010"; break;
    case '7': release_ = "7010"; break;
    default:
      Fault(gsAt_, "2", kEnvelopeError, "GS08 standards release unrecognized. Unable to process this standard.",
            tsRelease_);
      return {};
  }
  if (!PrefixInArray(tsRelease_, ReleasePrefixes())) {
    Fault(gsAt_, "2", kEnvelopeError, "GS08 standards release unrecognized.", tsRelease_);
  }
  return {};
}

void Runner::ValidateGE() {
  if (segm_.size() < 3) {
    ReportError(kEnvelopeError, "GE must have at least 2 elements.");
    return;
  }
  if (segm_[1] != Str(tsCount_)) {
    Fault(gsAt_, "5", kEnvelopeError, "GE has wrong number of included transactions.", std::string(segm_[1]),
          {Str(tsCount_)});
  }
  // (A GS too short to be read has no control number to match.)
  if (groupRead_ && segm_[2] != gsControl_) {
    Fault(gsAt_, "4", kEnvelopeError, "GS and GE functional group control numbers do not match.",
          std::string(segm_[2]), {gsControl_});
  }
}

void Runner::SkipSet() {
  meta_.reset();
  plan_ = nullptr;
  ResetRepeatCounts();
  unsupported_ = true;
}

base::Error Runner::ValidateST() {
  seCount_ = 1;
  hlCount_ = 0;
  hlParent_.clear();
  ++tsCount_;
  unsupported_ = false;
  // Each set is walked from the start of its own schema.
  pathIndex_ = 0;
  curr_ = -1;
  prev_ = -1;
  placed_ = false;
  resume_ = -1;
  tsNum_ = 0;
  tsControl_.assign(Elem(2));
  strayedSet_ = !inGroup_;
  if (segm_.size() < 3) {
    // Without its identifier and control number a set cannot be checked;
    // it is rejected, and the file goes on.
    Fault(stAt_, Elem(1).empty() ? "6" : "7", kEnvelopeError, "ST must have at least 2 elements.");
    SkipSet();
    return {};
  }
  const std::string_view st01 = segm_[1];
  if (!ParseInt(st01, &tsNum_)) {
    Fault(stAt_, "6", kEnvelopeError, "ST transaction set must be a valid number.", std::string(st01));
    tsNum_ = 0;
  }
  if (st01.size() != 3) Fault(stAt_, "6", kEnvelopeError, "ST01 expected length is 3.", std::string(st01));
  if (tsControl_.size() < 4 || tsControl_.size() > 9) {
    Fault(stAt_, "7", kEnvelopeError, "ST02 expected length should be 4 to 9 alphanumeric.", tsControl_);
  }
  if (segm_.size() > 3 && (segm_[3].empty() || segm_[3].size() > 35)) {
    ReportError(kEnvelopeError, "ST03 expected length should be 1 to 35 alphanumeric.", std::string(segm_[3]));
  }
  if (!inGroup_) {
    // A set outside any group: its place is the item (the order check's),
    // its content is not checked.
    SkipSet();
    return {};
  }
  if (release_.empty()) {
    Fault(stAt_, "1", kEnvelopeError,
          fmt::sprintf("Transaction set %s cannot be checked: the release %s of its group is not known.", st01,
                       base::Quote(tsRelease_)),
          std::string(st01));
    SkipSet();
    return {};
  }
  auto meta = current_.LoadMetadata(release_, tsNum_);
  if (!meta && base::Is(meta.error(), ErrSetNotInDB)) {
    // The set is answered as not supported; the rest of the file is
    // checked.
    Fault(stAt_, "1", kEnvelopeError,
          fmt::sprintf("Transaction set %s of release %s is not in the standards database.", st01, release_),
          std::string(st01));
    SkipSet();
    return {};
  }
  if (!meta) return meta.error();
  meta_ = std::move(*meta);
  plan_ = &meta_->Plan();
  ResetRepeatCounts();
  return {};
}

void Runner::ValidateSE() {
  if (segm_.size() < 3) {
    ReportError(kEnvelopeError, "SE must have at leat 2 elements.");
    return;
  }
  if (segm_[1] != Str(seCount_)) {
    Fault(stAt_, "4", kEnvelopeError, "SE has wrong number of included segments.", std::string(segm_[1]),
          {Str(seCount_)});
  }
  if (segm_[2] != tsControl_) {
    Fault(stAt_, "3", kEnvelopeError, "ST and SE functional group control numbers do not match.",
          std::string(segm_[2]), {tsControl_});
  }
}

void Runner::ValidateHL() {
  if (segm_.size() < 4) {
    ack_ = ElementNote(1, static_cast<int>(segm_.size()), false);
    ReportError(kElementFunctionalRuleFailed, "HL must have at least 3 elements.");
    return;
  }
  ++hlCount_;
  if (segm_[1] != Str(hlCount_)) {
    ack_ = ElementNote(7, 1, true);
    ReportError(kElementFunctionalRuleFailed, "HL has wrong number in element 1.", std::string(segm_[1]),
                {Str(hlCount_)});
  }
  // HL02 names a level met before that may have children: every level but
  // one whose HL04 says it has none ("0"). HL04 is optional, so a level
  // without it may be a parent; a level without HL02 stands at the top.
  const std::string_view parent = segm_[2];
  if (!parent.empty() && !hasHLParent(parent)) {
    ack_ = ElementNote(7, 2, true);
    ReportError(kElementFunctionalRuleFailed, "HL has wrong parent number in element 2.", std::string(parent),
                {std::string(segm_[1])});
  }
  if (Elem(4) != "0") hlParent_.emplace(segm_[1]);
}

void Runner::ValidateLX() {
  if (segm_.size() < 2) {
    ack_ = ElementNote(1, 1, false);
    ReportError(kElementFunctionalRuleFailed, "LX must have at least 1 element.");
    return;
  }
  const std::string_view lx01 = segm_[1];
  int64_t n = 0;
  if (lx01.size() > 6) {
    ack_ = ElementNote(5, 1, true);
    ReportError(kElementFunctionalRuleFailed, "LX element 1 has to be 1 to 6 positions long.", std::string(lx01));
  } else if (!ParseInt(lx01, &n)) {
    ack_ = ElementNote(6, 1, true);
    ReportError(kElementFunctionalRuleFailed, "LX has to have a number in element 1.", std::string(lx01));
  }
}

void Runner::ValidateDTP() {
  if (segm_.size() < 4) {
    ack_ = ElementNote(1, static_cast<int>(segm_.size()), false);
    ReportError(kElementSyntaxRuleFailed, "DTP segment must have at leat 3 elements");
    return;
  }
  ValidateDate(segm_[2], segm_[3], "DTP03");
}

void Runner::ValidateDTM() {
  if (segm_.size() >= 7) ValidateDate(segm_[5], segm_[6], "DTM06");
}

void Runner::ValidateDMG() {
  if (segm_.size() >= 3) ValidateDate(segm_[1], segm_[2], "DMG02");
}


void Runner::ValidateDate(std::string_view format, std::string_view s, std::string_view elemName) {
  if (const char* problem = DateProblem(format, s)) LogEF(problem, elemName, s);
}

void Runner::ValidateTime(std::string_view s, std::string_view elemName) {
  if (const char* problem = TimeProblem(s)) LogEF(problem, elemName, s);
}

void Runner::CheckType(const validstd::ElementPlan& plan) {
  if (value_.empty()) return;
  // The element's name is made only for an item.
  const char* problem = nullptr;
  switch (plan.type) {
    case validstd::TypeCheck::kDateD8: problem = DateProblem("D8", value_); break;
    case validstd::TypeCheck::kDateD6: problem = DateProblem("D6", value_); break;
    case validstd::TypeCheck::kTime: problem = TimeProblem(value_); break;
    case validstd::TypeCheck::kNone: break;
  }
  if (problem) LogEF(problem, MakeElemName(), value_);
}

}  // namespace valid
