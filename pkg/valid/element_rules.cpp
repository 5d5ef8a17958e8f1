// The element rules that need more than an element's definition: its
// characters, the mandatory components of a composite, and what each
// element error tells the acknowledgements.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "pkg/valid/runner.hpp"

namespace valid {

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether the eight bytes at `p` hold a control character (below 0x20, or
// 0x7F); bytes from 0x80 on are neither.
bool WordHasControl(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  uint64_t x;
  std::memcpy(&x, p, 8);
  const uint64_t below = (x - 0x20 * kOnes) & ~x & kHigh;
  const uint64_t y = x ^ (0x7F * kOnes);
  const uint64_t del = (y - kOnes) & ~y & kHigh;
  return (below | del) != 0;
}

// Whether the bytes hold a control character, eight at a time.
bool HasControl(const char* p, size_t n) {
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (WordHasControl(p + i)) return true;
  }
  // The last bytes in a word that overlaps the one before.
  return i < n && WordHasControl(p + n - 8);
}

// The element usages that may repeat, with the most repeats each may hold:
// those of the 5010 sets that use the repetition separator. The standards
// databases hold no repeat counts, so every other element is taken to
// allow one occurrence, as nearly all do.
struct Repeatable {
  std::string_view tag;
  size_t position;  // from 1
  size_t most;
};
constexpr Repeatable kRepeatable[] = {
    {"EB", 3, 99},   // service type codes of an eligibility answer (271)
    {"EQ", 1, 99},   // service type codes of an eligibility question (270)
    {"DMG", 5, 10},  // race or ethnicity (834, 837)
    {"CTX", 1, 10},  // context identification (999)
};

size_t MostRepeats(std::string_view tag, size_t position) {
  for (const Repeatable& r : kRepeatable) {
    if (r.tag == tag && r.position == position) return r.most;
  }
  return 1;
}

}  // namespace

void Runner::CheckRepeats(std::string_view text) {
  const size_t repeats = static_cast<size_t>(std::count(text.begin(), text.end(), repSep_)) + 1;
  const size_t most = MostRepeats(segmId(), elemIndex_ + 1);
  if (repeats <= most) return;
  const validstd::SegmentPlan* sp = tag_ ? tag_->segment : nullptr;
  if (!sp || elemIndex_ >= sp->elements.size()) return;  // an element the definition lacks has its own item
  repIndex_ = 0;
  NoteElement(12, false, sp->elements[elemIndex_].def);
  const int64_t e = static_cast<int64_t>(elemIndex_) + 1;
  Add(kElementSyntaxRuleFailed,
      most == 1 ? fmt::sprintf("Element %d may not repeat, but holds the repetition separator %s.", e,
                               base::Quote(std::string_view(&repSep_, 1)))
                : fmt::sprintf("Element %d repeats %d times where %d are allowed.", e, repeats, most),
      std::string(text), {});
}

void Runner::NoteElement(int code, bool component, const validstd::Element* def, bool copy) {
  ack_.elementCode = code;
  ack_.elemPos = static_cast<int>(elemIndex_) + 1;
  ack_.compPos = component ? static_cast<int>(subelemIndex_) + 1 : 0;
  ack_.repPos = static_cast<int>(repIndex_);
  // The reference number of a simple element (a composite's id is none).
  ack_.elemRef = def && AllDigits(def->ElemID) ? def->ElemID : std::string();
  ack_.copyValue = copy;
}

bool Runner::HasControlCharacter(std::string_view text) { return HasControl(text.data(), text.size()); }

void Runner::CheckCharacters(std::string_view text) {
  if (!HasControl(text.data(), text.size())) return;
  // Control characters belong to no X12 character set; a line end inside a
  // value is the usual one. One item per element.
  const auto control = [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  };
  const size_t bad = static_cast<size_t>(std::find_if(text.begin(), text.end(), control) - text.begin());
  if (bad == text.size()) return;
  std::string shown;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      shown += fmt::sprintf("<%02X>", static_cast<unsigned>(c));
    } else {
      shown += ch;
    }
  }
  const validstd::SegmentPlan* sp = tag_ ? tag_->segment : nullptr;
  NoteElement(6, false, sp && elemIndex_ < sp->elements.size() ? sp->elements[elemIndex_].def : nullptr, false);
  Add(kElementValueNotAllowed,
      fmt::sprintf("Element %d holds a control character (%02X), which no X12 character set has.",
                   static_cast<int64_t>(elemIndex_) + 1, static_cast<unsigned>(static_cast<unsigned char>(text[bad]))),
      shown, {});
}

void Runner::CheckComponents(std::string_view text, const validstd::ElementPlan& plan) {
  // A composite that is present has its mandatory components; blanks alone
  // are no value. One pass up to the last mandatory component.
  const std::vector<validstd::ComponentPlan>& comps = *plan.components;
  const size_t last = plan.mandatory_components;
  auto missing = [&](size_t j) {
    subelemIndex_ = j;
    NoteElement(1, true, comps[j].def, false);
    Add(kMandatoryElementMissing,
        fmt::sprintf("Mandatory element %d subelement %d is missing.", static_cast<int64_t>(elemIndex_) + 1,
                     static_cast<int64_t>(j) + 1),
        "", {});
  };
  size_t j = 0;
  bool blank = true;
  for (char c : text) {
    if (c == subSep_) {
      if (comps[j].mandatory && blank) missing(j);
      blank = true;
      if (++j == last) break;
    } else if (c != ' ') {
      blank = false;
    }
  }
  if (j < last) {
    if (comps[j].mandatory && blank) missing(j);
    for (++j; j < last; ++j) {
      if (comps[j].mandatory) missing(j);
    }
  }
  subelemIndex_ = 0;
}

}  // namespace valid
