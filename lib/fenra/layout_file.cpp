/*
 * Converts a window's saved placement and its controls' positions to and from a small JSON layout
 * file. The placement travels as one string of ten decimal numbers. FormatWindowState writes it,
 * and ParseWindowState reads it back, checking the count, the separators and the 32-bit ranges.
 * RestorablePlacement then decides which saved values may be applied, given the current window and
 * screen. EncodeLayout writes the document by hand, and DecodeLayout reads it with a depth-bounded
 * parser, matching member names without regard to case.
 */
#include "lib/fenra/layout_file.hpp"

#include <fmt/format.h>

#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>

#include "lib/base/json_depth.hpp"
#include "lib/base/json_error.hpp"

namespace fenra {

std::string FormatWindowState(const Placement& p) {
  // The order is flags, show command, minimised corner, maximised corner, then the normal rect as
  // left, top, right, bottom. ParseWindowState reads the numbers back in this order.
  return fmt::format("{} {} {} {} {} {} {} {} {} {}", p.flags, p.showCmd, p.minX, p.minY, p.maxX, p.maxY, p.left,
                     p.top, p.right, p.bottom);
}

namespace {

// Tests for the six ASCII white-space characters, whatever the locale.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One decimal number at `pos` within [lo, hi]; `pos` moves past it.
base::Result<int64_t> Number(std::string_view s, size_t& pos, int64_t lo, int64_t hi, int which) {
  bool neg = false;
  size_t start = pos;
  // An optional sign comes first. Digits are counted from after it, so a lone "-" counts as no
  // number.
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) neg = s[pos++] == '-';
  size_t digits = pos;
  int64_t v = 0;
  bool over = false;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // Once the value passes 2^33 it stops growing but still consumes digits. A long run therefore
    // cannot overflow, and it is reported as out of range rather than as a bad character.
    if (!over) {
      v = v * 10 + (s[pos] - '0');
      if (v > (int64_t{1} << 33)) over = true;
    }
    pos++;
  }
  // With no digits at the end of the text, the list was short and which - 1 numbers were read.
  // Otherwise the character here is not a digit.
  if (pos == digits) {
    if (start >= s.size()) {
      return base::Fail(base::Errorf("window state: %d numbers instead of 10", which - 1));
    }
    return base::Fail(base::Errorf("window state: number %d is not a decimal number", which));
  }
  // The range check comes after negation, so "-2147483648" fits a signed field while "-1" fails
  // the unsigned flags.
  if (neg) v = -v;
  if (over || v < lo || v > hi) return base::Fail(base::Errorf("window state: number %d is out of range", which));
  return v;
}

}  // namespace

base::Result<Placement> ParseWindowState(std::string_view text) {
  int64_t v[10];
  size_t pos = 0;
  for (int i = 0; i < 10; i++) {
    size_t before = pos;
    while (pos < text.size() && Space(text[pos])) pos++;
    // After a number, at least one white-space character must come before the next one. In "3 4x"
    // the parse stops at "x" and names number 2, the number the junk follows. At the end of the
    // text, Number reports the short count instead.
    if (i > 0 && pos == before && pos < text.size()) {
      return base::Fail(base::Errorf("window state: number %d is not a decimal number", i));
    }
    // The flags and show command are unsigned 32-bit and the eight coordinates are signed 32-bit,
    // so each cast below keeps the value. Text after the tenth number is not read.
    bool is_unsigned = i < 2;
    auto n = Number(text, pos, is_unsigned ? 0 : std::numeric_limits<int32_t>::min(),
                    is_unsigned ? std::numeric_limits<uint32_t>::max() : std::numeric_limits<int32_t>::max(), i + 1);
    if (!n) return base::Fail(n.error());
    v[i] = *n;
  }
  Placement p;
  p.flags = static_cast<uint32_t>(v[0]);
  p.showCmd = static_cast<uint32_t>(v[1]);
  p.minX = static_cast<int32_t>(v[2]);
  p.minY = static_cast<int32_t>(v[3]);
  p.maxX = static_cast<int32_t>(v[4]);
  p.maxY = static_cast<int32_t>(v[5]);
  p.left = static_cast<int32_t>(v[6]);
  p.top = static_cast<int32_t>(v[7]);
  p.right = static_cast<int32_t>(v[8]);
  p.bottom = static_cast<int32_t>(v[9]);
  return p;
}

Placement RestorablePlacement(const Placement& saved, const Placement& current, const ScreenRect& screen) {
  constexpr uint32_t kShowNormal = 1, kShowMaximized = 3;
  constexpr uint32_t kKnownFlags = 0x1 | 0x2;  // set minimised position, restore to maximised
  constexpr int32_t kMin = -32768, kMax = 32767;
  Placement p = saved;
  // Any show command other than maximised becomes normal, so a window saved minimised comes back
  // shown. Only the two known flag bits are kept.
  if (p.showCmd != kShowMaximized) p.showCmd = kShowNormal;
  p.flags &= kKnownFlags;
  auto in_range = [&](int32_t v) { return v >= kMin && v <= kMax; };
  // A rect with no width or height, or with an edge outside the 16-bit range, counts as damaged.
  bool damaged = p.right <= p.left || p.bottom <= p.top || !in_range(p.left) || !in_range(p.top) ||
                 !in_range(p.right) || !in_range(p.bottom);
  // The overlap test treats the right and bottom edges as exclusive. A saved rect from 2000 to
  // 2400 on a screen 1920 wide is off the screen.
  bool on_screen = p.left < screen.right && p.right > screen.left && p.top < screen.bottom && p.bottom > screen.top;
  // Only the normal rect is replaced by the current one; the show command, flags and min and max
  // corners stay as saved.
  if (damaged || !on_screen) {
    p.left = current.left;
    p.top = current.top;
    p.right = current.right;
    p.bottom = current.bottom;
  }
  return p;
}

std::string EncodeLayout(const Placement& p, const std::vector<CtlState>& controls) {
  std::string out = "{\"WindowState\":\"" + FormatWindowState(p) + "\",\"Controls\":";
  // An empty list is written as null, which DecodeLayout reads back as no control list.
  if (controls.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < controls.size(); i++) {
      const CtlState& c = controls[i];
      if (i > 0) out += ',';
      out += fmt::format("{{\"X\":{},\"Y\":{},\"Width\":{},\"Height\":{}}}", c.X, c.Y, c.Width, c.Height);
    }
    out += ']';
  }
  out += "}\n";
  return out;
}

namespace {

using Json = nlohmann::ordered_json;  // members in document order: the last of two names that match wins

// The document parser, with the parser's message kept instead of thrown.
// Nesting deeper than the bound ends the parse.
struct DomReader : base::DepthBoundJson<Json> {
  explicit DomReader(Json& j) : DepthBoundJson(j, false) {}
  std::string error;
  // Records the parser's message and returns false, which stops the parse without throwing;
  // DecodeLayout reports this message.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }
};

// Compares ASCII bytes ignoring case, so "width" matches "Width". Each byte goes through unsigned
// char because tolower needs values in that range.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

base::Result<int64_t> Int(const Json& v, const char* name) {
  // Positions and sizes are window-system coordinates: 32-bit integers.
  constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // The library counts unsigned values as integers too, so signed ones are picked out first. For
  // example, -5 passes here, while 3000000000 reaches the unsigned branch and fails.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    auto n = v.get<int64_t>();
    if (n >= lo && n <= hi) return n;
  } else if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n <= static_cast<uint64_t>(hi)) return static_cast<int64_t>(n);
  } else if (v.is_null()) {
    // A null member reads as 0.
    return 0;
  } else if (!v.is_number()) {
    return base::Fail(base::Errorf("layout file: %s is not a number", name));
  }
  // Floats such as 2.5 and integers outside the 32-bit range end up here.
  return base::Fail(base::Errorf("layout file: %s is not a 32-bit integer", name));
}

base::Result<CtlState> Control(const Json& obj) {
  CtlState c;
  // Unknown members are skipped, and a name given twice keeps the later value. A missing name
  // leaves its field as CtlState starts it.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    int64_t* field = nullptr;
    const char* name = nullptr;
    if (SameName(it.key(), "X")) field = &c.X, name = "X";
    else if (SameName(it.key(), "Y")) field = &c.Y, name = "Y";
    else if (SameName(it.key(), "Width")) field = &c.Width, name = "Width";
    else if (SameName(it.key(), "Height")) field = &c.Height, name = "Height";
    if (field == nullptr) continue;
    auto n = Int(it.value(), name);
    if (!n) return base::Fail(n.error());
    *field = *n;
  }
  return c;
}

}  // namespace

base::Result<LayoutState> DecodeLayout(std::string_view bytes) {
  Json doc;
  DomReader reader(doc);
  // Not strict: what follows the first value is not read.
  bool ok = Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, false);
  // A parse stopped by the depth bound reports that bound. Other failures give the parser's
  // message, or a general one when the parser left none.
  if (!ok || reader.is_errored()) {
    if (reader.too_deep) return base::Fail(base::Errorf("layout file: nested deeper than %d levels", base::kMaxJsonDepth));
    return base::Fail(base::Error("layout file: " + (reader.error.empty() ? "malformed JSON" : reader.error)));
  }
  LayoutState st;
  // A document that is just null gives a default LayoutState without error.
  if (doc.is_null()) return st;
  if (!doc.is_object()) return base::Fail(base::Error("layout file: not a JSON object"));
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const Json& v = it.value();
    // Top-level names are matched without regard to case, and unknown ones are ignored. The window
    // state string is stored as it is, for ParseWindowState to read.
    if (SameName(it.key(), "WindowState")) {
      if (v.is_null()) continue;
      if (!v.is_string()) return base::Fail(base::Error("layout file: WindowState is not a string"));
      st.WindowState = v.get<std::string>();
    } else if (SameName(it.key(), "Controls")) {
      // A null Controls clears any list that an earlier matching member set, so "no list" and "an
      // empty list" stay distinct.
      if (v.is_null()) {
        st.Controls.reset();
        continue;
      }
      if (!v.is_array()) return base::Fail(base::Error("layout file: Controls is not a list"));
      std::vector<std::optional<CtlState>> list;
      for (const Json& e : v) {
        if (e.is_null()) {
          // A null entry keeps its place as an empty slot, so the entries after it keep their
          // positions.
          list.emplace_back();
          continue;
        }
        if (!e.is_object()) return base::Fail(base::Error("layout file: an entry of Controls is not an object"));
        auto c = Control(e);
        if (!c) return base::Fail(c.error());
        list.emplace_back(*c);
      }
      st.Controls = std::move(list);
    }
  }
  return st;
}

}  // namespace fenra
