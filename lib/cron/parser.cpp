// Reading cron texts into schedules.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/log.hpp"
#include "lib/base/quote.hpp"
#include "lib/cron/cron.hpp"

namespace cron {
namespace {

// A keyword accepted in place of a number in a field, with the value it stands for.
struct Name {
  std::string_view name;
  uint64_t value;
};

// The inclusive range a field may hold, plus its keyword table; names is null and name_count 0 for
// fields read only as numbers.
struct Bounds {
  uint64_t min;
  uint64_t max;
  const Name* names;
  size_t name_count;
};

constexpr Name kMonthNames[] = {
    {"jan", 1}, {"feb", 2}, {"mar", 3}, {"apr", 4},  {"may", 5},  {"jun", 6},
    {"jul", 7}, {"aug", 8}, {"sep", 9}, {"oct", 10}, {"nov", 11}, {"dec", 12},
};
// Day of week counts from sun as 0, so 0-6 is the whole range and 7 is rejected as above the
// maximum.
constexpr Name kDowNames[] = {
    {"sun", 0}, {"mon", 1}, {"tue", 2}, {"wed", 3}, {"thu", 4}, {"fri", 5}, {"sat", 6},
};

// No maximum exceeds 59, so every value fits as one bit of a 64-bit mask.
constexpr Bounds kSeconds{0, 59, nullptr, 0};
constexpr Bounds kMinutes{0, 59, nullptr, 0};
constexpr Bounds kHours{0, 23, nullptr, 0};
constexpr Bounds kDom{1, 31, nullptr, 0};
constexpr Bounds kMonths{1, 12, kMonthNames, std::size(kMonthNames)};
constexpr Bounds kDow{0, 6, kDowNames, std::size(kDowNames)};

// A parse failure; Parse logs it, with the whole text it was reading.
template <typename... Args>
base::Error Failf(std::string_view format, const Args&... args) {
  return base::Errorf(format, args...);
}

// The six ASCII whitespace characters, tested directly without consulting any locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Cuts at runs of whitespace and drops empty pieces, so leading, trailing or doubled spaces, tabs
// and newlines never add a field; "\t0  0\n12 1 * *" gives five fields.
std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Splits at every `sep`, keeping empty pieces.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  // Always returns at least one piece, even for empty input, which is why callers index [0]
  // unchecked; "2,,4," gives "2", "", "4", "".
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// A decimal integer with an optional sign, as a 64-bit value.
base::Result<int64_t> ReadInt(std::string_view s) {
  std::string_view digits = s;
  bool neg = false;
  // A leading '+' is accepted, which is how "+7" reads as 7; a sign with nothing after it leaves
  // no digits and fails.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return base::Fail(base::Errorf("parsing %s: invalid syntax", base::QuoteClip(s)));
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::Fail(base::Errorf("parsing %s: invalid syntax", base::QuoteClip(s)));
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Rejects before multiplying: v*10+d stays within uint64 exactly when v <= (max-d)/10, so
    // "99999999999999999999" fails here without wrapping.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      return base::Fail(base::Errorf("parsing %s: value out of range", base::QuoteClip(s)));
    }
    v = v * 10 + d;
  }
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further, so a magnitude of 2^63 passes only with '-', and the
  // next line returns it as the minimum directly since it cannot be negated.
  if (!neg && v > kMaxPos) return base::Fail(base::Errorf("parsing %s: value out of range", base::QuoteClip(s)));
  if (neg && v > kMaxPos + 1) return base::Fail(base::Errorf("parsing %s: value out of range", base::QuoteClip(s)));
  if (neg) return v == kMaxPos + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

base::Result<uint64_t> ParseNonNegative(std::string_view expr) {
  auto n = ReadInt(expr);
  if (!n) return base::Fail(Failf("Failed to parse int from %s: %s", base::ShownClip(expr), n.error().message()));
  if (*n < 0) return base::Fail(Failf("Negative number (%d) not allowed: %s", *n, base::ShownClip(expr)));
  return static_cast<uint64_t>(*n);
}

// Keywords are tried first, after ASCII lowercasing, so "MON" and "Fri" match; text that is not an
// exact keyword, such as "monday", falls through to number parsing and fails there.
base::Result<uint64_t> ParseIntOrName(std::string_view expr, const Bounds& b) {
  if (b.names) {
    std::string lower(expr);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (size_t i = 0; i < b.name_count; ++i) {
      if (b.names[i].name == lower) return b.names[i].value;
    }
  }
  return ParseNonNegative(expr);
}

base::Result<uint64_t> GetRange(std::string_view expr, const Bounds& b) {
  auto range_and_step = Split(expr, '/');
  auto low_and_high = Split(range_and_step[0], '-');
  bool single = low_and_high.size() == 1;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t step = 1;
  uint64_t star = 0;
  // "?" reads the same as "*": the full bounds, with kStarBit recording that the field was starred
  // rather than listed.
  if (low_and_high[0] == "*" || low_and_high[0] == "?") {
    start = b.min;
    end = b.max;
    star = kStarBit;
  } else {
    auto s = ParseIntOrName(low_and_high[0], b);
    if (!s) return base::Fail(s.error());
    start = *s;
    switch (low_and_high.size()) {
      case 1:
        end = start;
        break;
      case 2: {
        auto e = ParseIntOrName(low_and_high[1], b);
        if (!e) return base::Fail(e.error());
        end = *e;
        break;
      }
      default:
        return base::Fail(Failf("Too many hyphens: %s", base::ShownClip(expr)));
    }
  }
  switch (range_and_step.size()) {
    case 1:
      break;
    case 2: {
      auto st = ParseNonNegative(range_and_step[1]);
      if (!st) return base::Fail(st.error());
      step = *st;
      // "N/step" runs from N to the field's end.
      if (single) end = b.max;
      break;
    }
    default:
      return base::Fail(Failf("Too many slashes: %s", base::ShownClip(expr)));
  }
  // Check order picks the message: "60" in seconds has start equal to end, passes the minimum and
  // fails on the maximum, while "0" as day of month fails on the minimum.
  if (start < b.min) {
    return base::Fail(Failf("Beginning of range (%d) below minimum (%d): %s", start, b.min, base::ShownClip(expr)));
  }
  if (end > b.max) {
    return base::Fail(Failf("End of range (%d) above maximum (%d): %s", end, b.max, base::ShownClip(expr)));
  }
  if (start > end) {
    return base::Fail(
        Failf("Beginning of range (%d) beyond end of range (%d): %s", start, end, base::ShownClip(expr)));
  }
  // A step of 0 would never get past the start.
  if (step == 0) return base::Fail(Failf("Step of range must be positive: %s", base::ShownClip(expr)));
  uint64_t bits = 0;
  // end <= 59 and step < 2^63, so i never wraps.
  for (uint64_t i = start; i <= end; i += step) bits |= uint64_t{1} << i;
  return bits | star;
}

base::Result<uint64_t> GetField(std::string_view field, const Bounds& b) {
  uint64_t bits = 0;
  // Pieces left empty by stray commas are skipped, so ",," yields 0: no bits and no kStarBit, a
  // field that matches nothing.
  for (std::string_view expr : Split(field, ',')) {
    if (expr.empty()) continue;
    auto r = GetRange(expr, b);
    if (!r) return r;
    bits |= *r;
  }
  return bits;
}

// Durations such as "1h30m", "90s", "1.5h", "-2m", "0".
base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] { return base::Fail(base::Errorf("invalid duration %s", base::QuoteClip(text))); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", signed or not, is the only number allowed without a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  // 2^63 is the magnitude of the most negative int64, so totals may reach it; only a positive
  // total is later held to 2^63-1.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t total = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    // Each pass reads one number-and-unit segment, so "1h30m" takes two passes whose values add
    // up.
    if (!(s[0] == '.' || digit(s[0]))) return invalid();
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && digit(s[i]); ++i) {
      if (whole > (kLimit - 1) / 10) return invalid();
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t frac = 0;
    // scale becomes 10 to the number of fraction digits kept, so the fraction's value is
    // frac/scale.
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && digit(s[j]); ++j) {
        if (overflow) continue;
        if (frac > (std::numeric_limits<uint64_t>::max() / 10) - 1) {
          overflow = true;  // later digits cannot matter
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[j] - '0');
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A lone "." has digits on neither side and is rejected.
    if (!pre && !post) return invalid();
    size_t u = 0;
    while (u < s.size() && !(s[u] == '.' || digit(s[u]))) ++u;
    if (u == 0) return base::Fail(base::Errorf("missing unit in duration %s", base::QuoteClip(text)));
    std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = 0;
    if (unit_text == "ns") {
      unit = 1;
    } else if (unit_text == "us" || unit_text == "\xC2\xB5s" || unit_text == "\xCE\xBCs") {
      unit = 1000;
    } else if (unit_text == "ms") {
      unit = 1000000;
    } else if (unit_text == "s") {
      unit = 1000000000;
    } else if (unit_text == "m") {
      unit = 60ull * 1000000000;
    } else if (unit_text == "h") {
      unit = 3600ull * 1000000000;
    } else {
      return base::Fail(
          base::Errorf("unknown unit %s in duration %s", base::QuoteClip(unit_text), base::QuoteClip(text)));
    }
    // Checked before multiplying: "9999999999h" exceeds 2^63/3.6e12, about 2562047, so it fails
    // here.
    if (whole > kLimit / unit) return invalid();
    uint64_t v = whole * unit;
    if (frac > 0) {
      // Example: "1.5h" has whole 1, frac 5, scale 10, giving 3.6e12 + 5 × 3.6e11 = 5.4e12 ns; the
      // cast drops any fraction of a nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  if (neg) return std::chrono::nanoseconds(total == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(total));
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

// Delays under one second, zero and negative ones included, become one second; others are
// truncated by duration_cast, so 1500ms gives 1 and 2m59.9s gives 179.
std::shared_ptr<const Schedule> Every(std::chrono::nanoseconds d) {
  if (d < std::chrono::seconds(1)) d = std::chrono::seconds(1);
  return std::make_shared<ConstantDelaySchedule>(std::chrono::duration_cast<std::chrono::seconds>(d));
}

// Parameters follow the text's field order: second, minute, hour, day of month, month, day of
// week.
std::shared_ptr<const Schedule> Fixed(uint64_t second, uint64_t minute, uint64_t hour, uint64_t dom, uint64_t month,
                                      uint64_t dow) {
  auto s = std::make_shared<SpecSchedule>();
  s->Second = second;
  s->Minute = minute;
  s->Hour = hour;
  s->Dom = dom;
  s->Month = month;
  s->Dow = dow;
  return s;
}

// The same mask a "*" parses to in that field, so each descriptor equals its written form bit for
// bit.
uint64_t All(const Bounds& b) {
  uint64_t bits = 0;
  for (uint64_t i = b.min; i <= b.max; ++i) bits |= uint64_t{1} << i;
  return bits | kStarBit;
}

// Descriptors must match exactly: "@daily " with a trailing space and "@every" without its space
// both reach the final error.
base::Result<std::shared_ptr<const Schedule>> ParseDescriptor(std::string_view spec) {
  constexpr uint64_t one = 1;
  if (spec == "@yearly" || spec == "@annually") {
    return Fixed(one << 0, one << 0, one << 0, one << 1, one << 1, All(kDow));
  }
  if (spec == "@monthly") return Fixed(one << 0, one << 0, one << 0, one << 1, All(kMonths), All(kDow));
  // Day-of-week bit 0 is sun, so @weekly fires at midnight on Sunday.
  if (spec == "@weekly") return Fixed(one << 0, one << 0, one << 0, All(kDom), All(kMonths), one << 0);
  if (spec == "@daily" || spec == "@midnight") {
    return Fixed(one << 0, one << 0, one << 0, All(kDom), All(kMonths), All(kDow));
  }
  if (spec == "@hourly") return Fixed(one << 0, one << 0, All(kHours), All(kDom), All(kMonths), All(kDow));
  constexpr std::string_view kEvery = "@every ";
  // Everything after "@every " goes to ParseDuration, so "@every " alone parses an empty duration
  // and fails as invalid.
  if (spec.starts_with(kEvery)) {
    auto d = ParseDuration(spec.substr(kEvery.size()));
    if (!d) return base::Fail(Failf("Failed to parse duration %s: %s", base::ShownClip(spec), d.error().message()));
    return Every(*d);
  }
  return base::Fail(Failf("Unrecognized descriptor: %s", base::ShownClip(spec)));
}

base::Result<std::shared_ptr<const Schedule>> ParseSpec(std::string_view spec) {
  // Checked first so spec[0] below is in range.
  if (spec.empty()) return base::Fail(Failf("Empty spec string"));
  if (spec[0] == '@') return ParseDescriptor(spec);
  auto fields = SplitFields(spec);
  // Whitespace-only text has zero fields and fails here.
  if (fields.size() != 5 && fields.size() != 6) {
    return base::Fail(Failf("Expected 5 or 6 fields, found %d: %s", fields.size(), base::ShownClip(spec)));
  }
  // Five fields are seconds through month, not minutes through day of week: the missing sixth is
  // day of week, filled in as "*".
  if (fields.size() == 5) fields.push_back("*");
  const Bounds* bounds[] = {&kSeconds, &kMinutes, &kHours, &kDom, &kMonths, &kDow};
  uint64_t bits[6];
  for (int i = 0; i < 6; ++i) {
    auto f = GetField(fields[i], *bounds[i]);
    if (!f) return base::Fail(f.error());
    bits[i] = *f;
  }
  return Fixed(bits[0], bits[1], bits[2], bits[3], bits[4], bits[5]);
}

}  // namespace

base::Result<std::shared_ptr<const Schedule>> Parse(std::string_view spec) {
  auto parsed = ParseSpec(spec);
  // The log line names the text: a message such as "End of range (25) above
  // maximum (23): 25" alone does not say which of a job's texts it is.
  if (!parsed) base::LogLine("cron text " + base::QuoteClip(spec) + ": " + parsed.error().message());
  return parsed;
}

}  // namespace cron
