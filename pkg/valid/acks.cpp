#include "pkg/valid/acks.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "pkg/valid/dates.hpp"
#include "pkg/valid/validation.hpp"

namespace valid {

namespace {

constexpr std::array<size_t, 17> kIsaWidths = {0, 2, 10, 2, 10, 2, 15, 2, 15, 6, 4, 1, 5, 9, 1, 1, 1};

const std::string& Elem(const SegmentData& seg, size_t index) {
  static const std::string* none = new std::string();
  return index < seg.size() ? seg[index] : *none;
}

// The text of a generated control number: "1" and at least eight digits.
std::string ControlText(int64_t n) { return fmt::sprintf("1%08d", n); }

// The elements of a generated ISA: sender and receiver of the received one
// swapped, the date and time of now, the new control number. Values of the
// fixed-width fields are padded with blanks to their width. `transaction`
// 0 takes no substitutions (TA1). The qualifiers and codes are written as
// they are, the identifiers as echoed values.
std::vector<AckElement> IsaOut(const Validation& va, const SegmentData& seg, int transaction,
                               const std::string& control) {
  auto v = [&](int element, size_t index) {
    std::string text = transaction ? va.Subst(seg, index, transaction, element) : Elem(seg, index);
    const size_t width = kIsaWidths[static_cast<size_t>(element)];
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
          v(11, 11),
          v(12, 12),
          control,
          v(14, 14),
          v(15, 15),
          va.runtime.subeleTerm};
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
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) buffer += rt.eleTerm;
    const AckElement& e = elements[i];
    if (!e.echoed) {
      buffer += e.text;
      continue;
    }
    for (char c : e.text) buffer += separator(c) ? ' ' : c;
  }
  buffer += rt.segTerm;
  if (CRLF) buffer += "\r\n";
}

namespace {

// The 997 or 999 of one file, built as the received envelope is walked.
// An interchange, group or set whose trailer is missing is closed where
// the next header or the end of the file shows it (its fault was noted by
// the check).
class AckWriter {
 public:
  AckWriter(Validation& va, int transaction)
      : va_(va), rt_(va.runtime), transaction_(transaction), tx_(std::to_string(transaction)),
        ak3_(transaction == 999 ? "IK3" : "AK3"), ak5_(transaction == 999 ? "IK5" : "AK5") {}

  base::Error Segment(size_t i) {
    const SegmentData& seg = rt_.envelope[i];
    const std::string& tag = Elem(seg, 0);
    if (tag == "ISA") {
      if (isa_) CloseInterchange();
      return OpenInterchange(seg);
    }
    if (tag == "GS") {
      if (!isa_) return {};
      if (gs_) CloseGroup();
      return OpenGroup(seg, static_cast<int64_t>(i));
    }
    if (tag == "ST") {
      if (gs_) WriteSet(seg, static_cast<int64_t>(i));
    } else if (tag == "GE") {
      if (gs_) CloseGroup();
    } else if (tag == "IEA") {
      if (isa_) CloseInterchange();
    }
    return {};
  }

  void End() {
    if (isa_) CloseInterchange();
  }

  std::string& buffer() { return buf_; }

 private:
  base::Error OpenInterchange(const SegmentData& seg) {
    auto n = va_.nextCtrlNum("ISA");
    if (!n) return n.error();
    isaControl_ = ControlText(*n);
    if (Elem(seg, 12).size() >= 4) version_ = Elem(seg, 12)[2];
    groups_ = 0;
    isa_ = true;
    va_.WriteOut(IsaOut(va_, seg, transaction_, isaControl_), buf_);
    return {};
  }

  base::Error OpenGroup(const SegmentData& seg, int64_t at) {
    const int t = transaction_;
    auto g = va_.nextCtrlNum("GS");
    if (!g) return g.error();
    auto s = va_.nextCtrlNum("ST");
    if (!s) return s.error();
    gsControl_ = ControlText(*g);
    stControl_ = ControlText(*s);
    gsAt_ = at;
    va_.WriteOut({"GS", va_.Subst(seg, 1, t, 1), Echo(va_.Subst(seg, 3, t, 2)), Echo(va_.Subst(seg, 2, t, 3)),
                  CurrentDate("D8"), CurrentTime("T4"), gsControl_, va_.Subst(seg, 7, t, 7),
                  Echo(va_.Subst(seg, 8, t, 8))},
                 buf_);
    if (version_ == '5' || version_ == '6' || version_ == '7') {
      va_.WriteOut({"ST", tx_, stControl_, Echo(va_.SubstAs("ST", seg, 8, t, 3))}, buf_);
      va_.WriteOut({"AK1", Elem(seg, 1), Echo(Elem(seg, 6)), Echo(Elem(seg, 8))}, buf_);
    } else {
      va_.WriteOut({"ST", tx_, stControl_}, buf_);
      va_.WriteOut({"AK1", Elem(seg, 1), Echo(Elem(seg, 6))}, buf_);
    }
    ++groups_;
    gs_ = true;
    segments_ = 2;
    sets_ = 0;
    accepted_ = 0;
    return {};
  }

  void WriteSet(const SegmentData& seg, int64_t at) {
    const std::vector<std::string>& faults = rt_.Faults(at);
    if (va_.AK2) {
      std::vector<AckElement> ak2 = {"AK2", Elem(seg, 1), Echo(Elem(seg, 2))};
      if (seg.size() > 3) ak2.push_back(Echo(seg[3]));
      va_.WriteOut(ak2, buf_);
      ++segments_;
      if (va_.AK3) {
        for (const ReportItem& it : rt_.items) {
          if (it.StAt != at || !it.SegmentError) continue;
          va_.WriteOut({ak3_, it.SegmId, std::to_string(it.SegmIndexST), "", std::to_string(it.AK3Code)}, buf_);
          ++segments_;
        }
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
  }

  Validation& va_;
  const Runtime& rt_;
  const int transaction_;
  const std::string tx_;
  const char* const ak3_;
  const char* const ak5_;
  std::string buf_;
  char version_ = '4';
  bool isa_ = false;
  bool gs_ = false;
  std::string isaControl_, gsControl_, stControl_;
  int groups_ = 0;
  int64_t segments_ = 0;
  int sets_ = 0;
  int accepted_ = 0;
  int64_t gsAt_ = -1;
};

}  // namespace

bool HasGroup(const Validation& va) {
  for (const SegmentData& seg : va.runtime.envelope) {
    if (Elem(seg, 0) == "GS") return true;
  }
  return false;
}

base::Error Output99X(std::ostream& file, Validation& va, bool, int transaction) {
  AckWriter w(va, transaction);
  for (size_t i = 0; i < va.runtime.envelope.size(); ++i) {
    if (base::Error err = w.Segment(i)) return err;
    Put(file, w.buffer());
  }
  w.End();
  Put(file, w.buffer());
  return {};
}

base::Error Output997::Output(std::ostream& file, const std::string&, Validation& validation, bool trace) {
  return Output99X(file, validation, trace, 997);
}

base::Error Output999::Output(std::ostream& file, const std::string&, Validation& validation, bool trace) {
  return Output99X(file, validation, trace, 999);
}

base::Error OutputTa1::Output(std::ostream& file, const std::string&, Validation& va, bool) {
  const Runtime& rt = va.runtime;
  std::string buf;
  for (size_t i = 0; i < rt.envelope.size(); ++i) {
    const SegmentData& seg = rt.envelope[i];
    if (Elem(seg, 0) != "ISA") continue;
    auto n = va.nextCtrlNum("ISA");
    if (!n) return n.error();
    const std::string control = ControlText(*n);
    // The first fault noted for the interchange is its note.
    std::string note = "000";
    for (const std::string& c : rt.Faults(static_cast<int64_t>(i))) {
      if (!c.empty()) {
        note = c;
        break;
      }
    }
    const bool rejected = note != "000";
    va.WriteOut(IsaOut(va, seg, 0, control), buf);
    va.WriteOut({"TA1", Echo(Elem(seg, 13)), Echo(Elem(seg, 9)), Echo(Elem(seg, 10)), rejected ? "R" : "A", note},
                buf);
    va.WriteOut({"IEA", "0", control}, buf);
    Put(file, buf);
  }
  return {};
}

}  // namespace valid
