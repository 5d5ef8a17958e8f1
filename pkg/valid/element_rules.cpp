// The element rules that need more than an element's definition: its
// characters, the mandatory components of a composite, and what each
// element error tells the acknowledgements.
#include <fmt/printf.h>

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

bool Blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

void Runner::NoteElement(int code, bool component, const validstd::Element* def, bool copy) {
  ack_.elementCode = code;
  ack_.elemPos = static_cast<int>(elemIndex_) + 1;
  ack_.compPos = component ? static_cast<int>(subelemIndex_) + 1 : 0;
  ack_.repPos = static_cast<int>(repIndex_);
  // The reference number of a simple element (a composite's id is none).
  ack_.elemRef = def && AllDigits(def->ElemID) ? def->ElemID : std::string();
  ack_.copyValue = copy;
}

void Runner::CheckCharacters(std::string_view text) {
  // Control characters belong to no X12 character set; a line end inside a
  // value is the usual one. One item per element.
  size_t bad = 0;
  while (bad < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[bad]);
    if (c < 0x20 || c == 0x7F) break;
    ++bad;
  }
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
  if (!plan.composite || !plan.components) return;
  // A composite that is present has its mandatory components; blanks alone
  // are no value.
  const std::vector<validstd::ComponentPlan>& comps = *plan.components;
  size_t start = 0;
  bool more = true;  // a component stands at `start`
  for (size_t j = 0; j < comps.size(); ++j) {
    std::string_view part;
    if (more) {
      const size_t at = text.find(subSep_, start);
      part = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
      more = at != std::string_view::npos;
      start = more ? at + 1 : text.size();
    }
    const validstd::Element* def = comps[j].def;
    if (!def || (def->Req != "M" && def->Req != "M/Z") || !Blank(part)) continue;
    subelemIndex_ = j;
    NoteElement(1, true, def, false);
    Add(kMandatoryElementMissing,
        fmt::sprintf("Mandatory element %d subelement %d is missing.", static_cast<int64_t>(elemIndex_) + 1,
                     static_cast<int64_t>(j) + 1),
        "", {});
  }
  subelemIndex_ = 0;
}

}  // namespace valid
