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

// Whether every interchange, group and set that the file opens is closed
// again: a file that ends inside one gets no 997 or 999, which would lack
// its AK9, SE, GE or IEA.
bool EnvelopeClosed(const std::vector<SegmentData>& envelope) {
  bool isa = false, gs = false, st = false;
  for (const SegmentData& seg : envelope) {
    const std::string& tag = Elem(seg, 0);
    if (tag == "ISA") isa = true;
    else if (tag == "GS") gs = true;
    else if (tag == "ST") st = true;
    else if (tag == "SE") st = false;
    else if (tag == "GE") gs = false;
    else if (tag == "IEA") isa = false;
  }
  return !isa && !gs && !st;
}

// The elements of a generated ISA: sender and receiver of the received one
// swapped, the date and time of now, the new control number. Values of the
// fixed-width fields are padded with blanks to their width. `transaction`
// 0 takes no substitutions (TA1).
std::vector<std::string> IsaOut(const Validation& va, const SegmentData& seg, int transaction,
                                const std::string& control) {
  auto v = [&](int element, size_t index) {
    return transaction ? va.Subst(seg, index, transaction, element) : Elem(seg, index);
  };
  std::vector<std::string> out = {"ISA",
                                  v(1, 1),
                                  v(2, 2),
                                  v(3, 3),
                                  v(4, 4),
                                  v(5, 7),
                                  v(6, 8),
                                  v(7, 5),
                                  v(8, 6),
                                  CurrentDate("D6"),
                                  CurrentTime("T4"),
                                  v(11, 11),
                                  v(12, 12),
                                  control,
                                  v(14, 14),
                                  v(15, 15),
                                  va.runtime.subeleTerm};
  for (size_t k = 1; k <= 15; ++k) {
    if (out[k].size() < kIsaWidths[k]) out[k].resize(kIsaWidths[k], ' ');
  }
  return out;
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

void Validation::WriteOut(const std::vector<std::string>& elements, std::string& buffer) const {
  const Runtime& rt = runtime;
  auto separator = [&](char c) {
    return rt.eleTerm.find(c) != std::string::npos || rt.segTerm.find(c) != std::string::npos ||
           rt.subeleTerm.find(c) != std::string::npos;
  };
  const bool isa = !elements.empty() && elements[0] == "ISA";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) buffer += rt.eleTerm;
    if (isa && i == 16) {
      buffer += elements[i];
      continue;
    }
    for (char c : elements[i]) buffer += separator(c) ? ' ' : c;
  }
  buffer += rt.segTerm;
  if (CRLF) buffer += "\r\n";
}

base::Error Output99X(std::ostream& file, Validation& va, bool, int transaction) {
  const Runtime& rt = va.runtime;
  if (rt.hasEnvelopeErr || !EnvelopeClosed(rt.envelope)) return {};
  const std::string tx = std::to_string(transaction);
  const char* ak3 = transaction == 999 ? "IK3" : "AK3";
  const char* ak5 = transaction == 999 ? "IK5" : "AK5";
  char version = '4';
  std::string isaControl, gsControl, stControl;
  int groups = 0;
  int64_t segments = 0;
  int sets = 0, accepted = 0;
  int64_t gsAt = -1;
  std::string buf;
  for (size_t i = 0; i < rt.envelope.size(); ++i) {
    const SegmentData& seg = rt.envelope[i];
    const std::string& tag = Elem(seg, 0);
    const int64_t at = static_cast<int64_t>(i);
    if (tag == "ISA") {
      auto n = va.nextCtrlNum("ISA");
      if (!n) return n.error();
      isaControl = ControlText(*n);
      if (Elem(seg, 12).size() >= 4) version = Elem(seg, 12)[2];
      groups = 0;
      va.WriteOut(IsaOut(va, seg, transaction, isaControl), buf);
    } else if (tag == "GS") {
      auto g = va.nextCtrlNum("GS");
      if (!g) return g.error();
      auto s = va.nextCtrlNum("ST");
      if (!s) return s.error();
      gsControl = ControlText(*g);
      stControl = ControlText(*s);
      gsAt = at;
      va.WriteOut({"GS", va.Subst(seg, 1, transaction, 1), va.Subst(seg, 3, transaction, 2),
                   va.Subst(seg, 2, transaction, 3), CurrentDate("D8"), CurrentTime("T4"), gsControl,
                   va.Subst(seg, 7, transaction, 7), va.Subst(seg, 8, transaction, 8)},
                  buf);
      if (version == '5' || version == '6' || version == '7') {
        va.WriteOut({"ST", tx, stControl, va.SubstAs("ST", seg, 8, transaction, 3)}, buf);
        va.WriteOut({"AK1", Elem(seg, 1), Elem(seg, 6), Elem(seg, 8)}, buf);
      } else {
        va.WriteOut({"ST", tx, stControl}, buf);
        va.WriteOut({"AK1", Elem(seg, 1), Elem(seg, 6)}, buf);
      }
      ++groups;
      segments = 2;
      sets = 0;
      accepted = 0;
    } else if (tag == "ST") {
      const bool rejected = rt.HasFindings(at);
      if (va.AK2) {
        std::vector<std::string> ak2 = {"AK2", Elem(seg, 1), Elem(seg, 2)};
        if (seg.size() > 3) ak2.push_back(seg[3]);
        va.WriteOut(ak2, buf);
        ++segments;
        if (va.AK3) {
          for (const ReportItem& it : rt.items) {
            if (it.StAt != at) continue;
            va.WriteOut({ak3, it.SegmId, std::to_string(it.SegmIndexST), "", std::to_string(it.AK3Code)}, buf);
            ++segments;
          }
        }
        if (rejected) va.WriteOut({ak5, "R", "5"}, buf);
        else va.WriteOut({ak5, "A"}, buf);
        ++segments;
      }
      ++sets;
      if (!rejected) ++accepted;
    } else if (tag == "GE") {
      const char* status = !rt.HasFindings(gsAt) ? "A" : accepted == 0 ? "R" : "P";
      va.WriteOut({"AK9", status, std::to_string(sets), std::to_string(sets), std::to_string(accepted)}, buf);
      segments += 2;
      va.WriteOut({"SE", std::to_string(segments), stControl}, buf);
      va.WriteOut({"GE", "1", gsControl}, buf);
      sets = 0;
      accepted = 0;
    } else if (tag == "IEA") {
      va.WriteOut({"IEA", std::to_string(groups), isaControl}, buf);
    }
    Put(file, buf);
  }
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
    const bool marked = rt.EnvelopeMarked(i);
    va.WriteOut(IsaOut(va, seg, 0, control), buf);
    va.WriteOut({"TA1", Elem(seg, 13), Elem(seg, 9), Elem(seg, 10), marked ? "R" : "A", marked ? "024" : "000"}, buf);
    va.WriteOut({"IEA", "0", control}, buf);
    Put(file, buf);
  }
  return {};
}

}  // namespace valid
