/*
 * Turns one directory-listing line into an Entry. parseListLine runs five parsers in a fixed
 * order. Each parser returns the one shared sentinel when a line is not of its kind, and any other
 * outcome ends the chain. Sizes go through parsePrefixed, which handles base prefixes and
 * underscores. Times are read by the TimeText cursor and checked by utc. ls dates are first
 * rebuilt into one text form and read by parseLsTime. dir dates are tried in two fixed
 * 17-character layouts, and MLSD modify facts are read by parseModify. The scanner splits the
 * leading fields, and whatever it leaves becomes the name.
 */
#include "pkg/ftp/list.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <optional>

#include "lib/base/quote.hpp"

namespace ftp {

namespace {

using namespace std::chrono;

// A function-local static, so every parser hands back the very same object that base::Is compares
// against.
const base::Error& unsupported() {
  static const base::Error err = base::Error::Sentinel("Unsupported LIST line");
  return err;
}

// Returns false past the end, so callers may probe any index without first checking the length.
bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

base::Error badNumber(std::string_view text) { return base::Errorf("invalid number %s", base::Quote(text)); }

// Whether the underscores of a number text stand only between digits (a base
// prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // The class of the previous character: '^' at the start, '0' for a digit, '_' for an underscore,
  // '!' for anything else.
  char saw = '^';
  size_t i = 0;
  bool hex = false;
  // A base prefix counts as a digit, so "0x_1f" passes, while "_1" fails because nothing stands
  // before the underscore.
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = lower(s[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Two underscores in a row fail here: for "1__2" the second one sees saw == '_'.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore, as in "1_", fails.
  return saw != '_';
}

// An unsigned 64-bit number whose base follows its prefix.
base::Result<uint64_t> parsePrefixed(std::string_view text) {
  std::string_view s = text;
  if (s.empty()) return base::Fail(badNumber(text));
  unsigned base = 10;
  // With a leading 0, a b, o or x prefix needs at least one more character. So "0x" alone falls to
  // octal with "x" left over, and "x" is then refused as a digit. A bare "0" is octal with nothing
  // left, which gives 0; "017" gives 15.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  for (char ch : s) {
    char c = lower(ch);
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      // Letters take the values 10 to 35, so any letter beyond the base is refused by the check
      // that follows.
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return base::Fail(badNumber(text));
    }
    if (d >= base) return base::Fail(badNumber(text));
    // Tests the result before multiplying: n * base + d fits only if n <= (UINT64_MAX - d) / base.
    // For example, 18446744073709551616 (2^64) fails here.
    if (n > (UINT64_MAX - d) / base) return base::Fail(base::Errorf("number out of range %s", base::Quote(text)));
    n = n * base + d;
  }
  // Underscores are skipped while the value is built and checked against the whole text
  // afterwards, so "1_000" gives 1000.
  if (underscores && !underscoreOK(text)) return base::Fail(badNumber(text));
  return n;
}

// Plain decimal digits, nothing else.
std::optional<uint64_t> parseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    // Any other character rejects the text, for example the comma in "1,024".
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// --- times -------------------------------------------------------------------

base::Error badTime(std::string_view text) { return base::Errorf("invalid time %s", base::Quote(text)); }

// A cursor over a time text, read field by field.
struct TimeText {
  std::string_view s;
  // Cleared by the first field that does not match. Callers then skip the later reads, so one
  // failure makes the whole text fail.
  bool ok = true;

  // `n` digits exactly.
  int fixed(size_t n) {
    // On failure the text is not advanced.
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!isDigit(s, i)) {
        ok = false;
        return 0;
      }
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return v;
  }
  // One or two digits.
  int upToTwo() {
    if (!isDigit(s, 0)) {
      ok = false;
      return 0;
    }
    // Greedy: two digits are taken whenever the second character is a digit.
    return isDigit(s, 1) ? fixed(2) : fixed(1);
  }
  void literal(std::string_view lit) {
    if (!s.starts_with(lit)) {
      ok = false;
      return;
    }
    s.remove_prefix(lit.size());
  }
  // An English month abbreviation, any case.
  int month() {
    // Only the first three characters are compared, so "March" would consume "Mar" and leave "ch"
    // for the next step.
    static constexpr std::array<std::string_view, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() < 3) {
      ok = false;
      return 0;
    }
    for (size_t m = 0; m < names.size(); ++m) {
      if (lower(s[0]) == names[m][0] && lower(s[1]) == names[m][1] && lower(s[2]) == names[m][2]) {
        s.remove_prefix(3);
        return static_cast<int>(m) + 1;
      }
    }
    ok = false;
    return 0;
  }
};

// 69 to 99 map into the 1900s and 00 to 68 into the 2000s; for example, "60" gives 2060.
int twoDigitYear(int yy) { return yy >= 69 ? 1900 + yy : 2000 + yy; }

// The instant of a civil time in UTC, when every field is in range.
std::optional<base::TimePoint> utc(int y, int mo, int d, int h, int mi, int sec, int64_t nanos = 0) {
  // Negative fields cannot occur, since every field is read from digits.
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ymd.ok() rejects days that do not exist, such as Feb 29 2023 or Mar 32.
  if (d < 1 || !ymd.ok()) return std::nullopt;
  return time_point_cast<base::TimePoint::duration>(sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) +
                                                    nanoseconds(nanos));
}

// "_2 Jan 06 15:04 GMT": the text an ls date is rebuilt into.
base::Result<base::TimePoint> parseLsTime(std::string_view text) {
  TimeText t{text};
  // One leading blank is allowed for a day padded to two places.
  if (t.s.starts_with(' ')) t.s.remove_prefix(1);
  int d = t.upToTwo();
  t.literal(" ");
  int mo = t.ok ? t.month() : 0;
  t.literal(" ");
  int yy = t.ok ? t.fixed(2) : 0;
  t.literal(" ");
  int h = t.ok ? t.upToTwo() : 0;
  t.literal(":");
  int mi = t.ok ? t.fixed(2) : 0;
  t.literal(" GMT");
  // The whole text must be consumed; text left after " GMT" is refused.
  if (!t.ok || !t.s.empty()) return base::Fail(badTime(text));
  auto tp = utc(twoDigitYear(yy), mo, d, h, mi, 0);
  if (!tp) return base::Fail(badTime(text));
  return *tp;
}

// The two dir-style layouts, 17 characters each: "01-02-06  03:04PM" and
// "2006-01-02  15:04".
constexpr size_t kDirTimeLength = 17;

std::optional<base::TimePoint> parseDirTime12(std::string_view text) {
  TimeText t{text};
  int mo = t.fixed(2);
  t.literal("-");
  int d = t.ok ? t.fixed(2) : 0;
  t.literal("-");
  int yy = t.ok ? t.fixed(2) : 0;
  t.literal("  ");
  int h = t.ok ? t.fixed(2) : 0;
  t.literal(":");
  int mi = t.ok ? t.fixed(2) : 0;
  // The rest of the text must be exactly "AM" or "PM". 12AM becomes hour 0, 12PM stays 12, and
  // 03PM becomes 15; for example, "12:05AM" gives 00:05.
  if (!t.ok || h > 12) return std::nullopt;
  if (t.s == "PM") {
    if (h < 12) h += 12;
  } else if (t.s == "AM") {
    if (h == 12) h = 0;
  } else {
    return std::nullopt;
  }
  return utc(twoDigitYear(yy), mo, d, h, mi, 0);
}

std::optional<base::TimePoint> parseDirTime24(std::string_view text) {
  TimeText t{text};
  int y = t.fixed(4);
  t.literal("-");
  int mo = t.ok ? t.fixed(2) : 0;
  t.literal("-");
  int d = t.ok ? t.fixed(2) : 0;
  t.literal("  ");
  int h = t.ok ? t.upToTwo() : 0;
  t.literal(":");
  int mi = t.ok ? t.fixed(2) : 0;
  // The whole 17-character head must match, as in "2024-01-31  10:15".
  if (!t.ok || !t.s.empty()) return std::nullopt;
  return utc(y, mo, d, h, mi, 0);
}

// "20060102150405", a fraction of a second after a point or comma allowed.
base::Result<base::TimePoint> parseModify(std::string_view text) {
  TimeText t{text};
  int y = t.fixed(4);
  int mo = t.ok ? t.fixed(2) : 0;
  int d = t.ok ? t.fixed(2) : 0;
  int h = t.ok ? t.upToTwo() : 0;
  int mi = t.ok ? t.fixed(2) : 0;
  int sec = t.ok ? t.fixed(2) : 0;
  int64_t nanos = 0;
  // A point or comma counts only when a digit follows it; otherwise it stays in the text and the
  // check below refuses it.
  if (t.ok && t.s.size() >= 2 && (t.s[0] == '.' || t.s[0] == ',') && isDigit(t.s, 1)) {
    size_t n = 1;
    int64_t scale = 100000000;
    // Each digit is worth a tenth of the one before it, so ".250" gives 250000000 ns. From the
    // tenth digit on, scale is 0, so further digits add nothing.
    for (; isDigit(t.s, n); ++n) {
      nanos += (t.s[n] - '0') * scale;
      scale /= 10;
    }
    t.s.remove_prefix(n);
  }
  if (!t.ok || !t.s.empty()) return base::Fail(badTime(text));
  auto tp = utc(y, mo, d, h, mi, sec, nanos);
  if (!tp) return base::Fail(badTime(text));
  return *tp;
}

std::string_view trimLeftBlanks(std::string_view s) {
  size_t i = s.find_first_not_of(' ');
  // A text of blanks only gives an empty view.
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

}  // namespace

// The same object that the parsers return, so callers can compare with base::Is.
const base::Error& errUnsupportedListLine() { return unsupported(); }

// --- scanner -----------------------------------------------------------------

std::string_view scanner::Next() {
  while (position_ < bytes_.size() && bytes_[position_] == ' ') ++position_;
  // The field starts after any run of blanks.
  size_t start = position_;
  while (position_ < bytes_.size()) {
    // The field stops before this blank, and the cursor moves past just this one blank. Further
    // blanks stay in Remaining, as in "  rest of  it".
    if (bytes_[position_] == ' ') {
      ++position_;
      return bytes_.substr(start, position_ - 1 - start);
    }
    ++position_;
  }
  // At the end of the line this is the rest, which is empty when only blanks were left.
  return bytes_.substr(start);
}

std::vector<std::string_view> scanner::NextFields(size_t count) {
  std::vector<std::string_view> fields;
  for (size_t i = 0; i < count; ++i) {
    std::string_view f = Next();
    // At the end of the line Next gives an empty field, so fewer than `count` fields may come
    // back.
    if (f.empty()) break;
    fields.push_back(f);
  }
  return fields;
}

// --- entries -----------------------------------------------------------------

base::Error Entry::setSize(std::string_view text) {
  // On a parse error, Size and HasSize are left as they were.
  auto n = parsePrefixed(text);
  if (!n) return n.error();
  Size = *n;
  HasSize = true;
  return {};
}

base::Error Entry::setTime(std::string_view month, std::string_view day, std::string_view third) {
  // A colon means a time of day with no year, so the year must be chosen.
  if (third.find(':') != std::string_view::npos) {
    // No year: this one, or the last one when that day is still ahead (ls
    // gives the year of a file dated ahead; a day's slack covers a server
    // whose clock or time zone is ahead of ours).
    const base::TimePoint now = base::Now();
    // The year is taken from local time now.
    int y = base::LocalTime(now).year;
    for (int year : {y, y - 1}) {
      // The year is cut to two digits, kept positive by the extra modulo, and the text is rebuilt
      // as "5 Mar 26 14:30 GMT".
      auto t = parseLsTime(fmt::format("{} {} {:02d} {} GMT", day, month, ((year % 100) + 100) % 100, third));
      if (!t) return t.error();
      Time = *t;
      // Stops at the first year that is at most a day ahead. For example, at 2027-01-01 00:30,
      // "Dec 31 23:50" would be nearly a year ahead in 2027, so 2026 is kept. If neither year
      // qualifies, last year's time remains.
      if (*t <= now + std::chrono::hours(24)) break;
    }
    return {};
  }
  if (third.size() != 4) return base::Error("Invalid year format in time string");
  // Only the last two characters of the year are used, so "1960" becomes 2060 through
  // twoDigitYear.
  auto t = parseLsTime(fmt::format("{} {} {} 00:00 GMT", day, month, third.substr(2)));
  if (!t) return t.error();
  Time = *t;
  return {};
}

// --- parsers -----------------------------------------------------------------

base::Result<Entry> parseRFC3659ListLine(std::string_view line) {
  size_t semicolon = line.find(';');
  size_t blank = line.find(' ');
  // A machine line needs a ';' before its first blank.
  if (semicolon == std::string_view::npos || blank == std::string_view::npos || semicolon > blank) {
    return base::Fail(unsupported());
  }
  Entry e;
  // The name is everything after the first blank, so it may hold blanks.
  e.Name = std::string(line.substr(blank + 1));
  // The character before the blank closes the last fact.
  std::string_view facts = line.substr(0, blank - 1);
  for (;;) {
    size_t end = facts.find(';');
    std::string_view fact = facts.substr(0, end);
    size_t eq = fact.find('=');
    // A fact with no '=' or an empty name, such as "size" in "type=file;size; a", makes the line
    // unsupported.
    if (eq == std::string_view::npos || eq < 1) return base::Fail(unsupported());
    std::string name;
    // Fact names are compared without regard to case, but type values below are compared exactly.
    for (char c : fact.substr(0, eq)) name.push_back(lower(c));
    std::string_view value = fact.substr(eq + 1);
    if (name == "modify") {
      auto t = parseModify(value);
      // A broken modify fact is a real error, so it stops the chain of parsers.
      if (!t) return base::Fail(t.error());
      e.Time = *t;
    } else if (name == "type") {
      if (value == "dir" || value == "cdir" || value == "pdir") {
        e.Type = EntryTypeFolder;
      } else if (value == "file") {
        e.Type = EntryTypeFile;
      } else {
        // A symbolic link: "OS.unix=slink" (with ":target" or not), or
        // "OS.unix=symlink".
        std::string v;
        for (char c : value) v.push_back(lower(c));
        // Any other type value leaves the type as a file.
        if (v.starts_with("os.unix=slink") || v == "os.unix=symlink") e.Type = EntryTypeLink;
      }
    } else if (name == "size") {
      // A size that is not a number leaves 0.
      (void)e.setSize(value);
    }
    if (end == std::string_view::npos) break;
    facts.remove_prefix(end + 1);
  }
  return e;
}

base::Result<Entry> parseLsListLine(std::string_view line) {
  // A ten-character mode field first.
  if (line.find(' ') != 10) return base::Fail(unsupported());
  scanner s(line);
  std::vector<std::string_view> fields = s.NextFields(6);
  if (fields.size() < 6) return base::Fail(unsupported());
  Entry e;
  // A form with "folder 0" in place of the link count and owner, followed by month, day and year
  // or time.
  if (fields[1] == "folder" && fields[2] == "0") {
    e.Type = EntryTypeFolder;
    e.Name = std::string(s.Remaining());
    if (auto err = e.setTime(fields[3], fields[4], fields[5])) return base::Fail(err);
    return e;
  }
  // A link count of 0: the fields are mode, 0, size, one more field, month and day, with the
  // seventh field holding the year or time.
  if (fields[1] == "0") {
    std::string_view seventh = s.Next();
    if (seventh.empty()) return base::Fail(unsupported());
    e.Type = EntryTypeFile;
    e.Name = std::string(s.Remaining());
    // A size that is not a number is unsupported rather than an error, so lines with a count of 0
    // that have names where the size should be go on to parseHostedFTPLine.
    if (e.setSize(fields[2])) return base::Fail(unsupported());
    if (auto err = e.setTime(fields[4], fields[5], seventh)) return base::Fail(err);
    return e;
  }
  // The ordinary eight fields: mode, links, owner, group, size, month, day, and year or time.
  for (std::string_view f : s.NextFields(2)) fields.push_back(f);
  if (fields.size() < 8) return base::Fail(unsupported());
  // The rest of the line is the name, so "ln -> target" is kept whole.
  e.Name = std::string(s.Remaining());
  switch (fields[0][0]) {
    case '-':
      e.Type = EntryTypeFile;
      if (auto err = e.setSize(fields[4])) return base::Fail(err);
      break;
    case 'd':
      e.Type = EntryTypeFolder;
      break;
    case 'l':
      e.Type = EntryTypeLink;
      break;
    default:
      // A real error: other modes, such as a pipe, stop the chain instead of passing to the later
      // parsers.
      return base::Fail(base::Error("Unknown entry type"));
  }
  if (auto err = e.setTime(fields[5], fields[6], fields[7])) return base::Fail(err);
  return e;
}

base::Result<Entry> parseDirListLine(std::string_view line) {
  Entry e;
  // A line of 17 characters or fewer has no date and keeps the zero time, as "<DIR> short" does.
  if (line.size() > kDirTimeLength) {
    std::string_view head = line.substr(0, kDirTimeLength);
    std::optional<base::TimePoint> t = parseDirTime12(head);
    if (!t) t = parseDirTime24(head);
    if (!t) return base::Fail(unsupported());
    e.Time = *t;
    line.remove_prefix(kDirTimeLength);
  }
  line = trimLeftBlanks(line);
  if (line.starts_with("<DIR>")) {
    e.Type = EntryTypeFolder;
    line.remove_prefix(5);
  } else {
    size_t blank = line.find(' ');
    // The size must be followed by a blank and a name.
    if (blank == std::string_view::npos) return base::Fail(unsupported());
    std::optional<uint64_t> size = parseDecimal(line.substr(0, blank));
    if (!size) return base::Fail(unsupported());
    e.Type = EntryTypeFile;
    e.Size = *size;
    e.HasSize = true;
    // Cut at the blank; the blanks before the name are trimmed below.
    line.remove_prefix(blank);
  }
  e.Name = std::string(trimLeftBlanks(line));
  return e;
}

base::Result<Entry> parseHostedFTPLine(std::string_view line) {
  if (line.find(' ') != 10) return base::Fail(unsupported());
  scanner s(line);
  std::vector<std::string_view> fields = s.NextFields(2);
  // Only a link count of exactly "0" is this service's form.
  if (fields.size() != 2 || fields[1] != "0") return base::Fail(unsupported());
  // The same line with a link count of 1 is an ordinary ls line.
  std::string rebuilt = std::string(fields[0]) + " 1 " + std::string(s.Remaining());
  return parseLsListLine(rebuilt);
}

base::Result<Entry> parseLiaisonFTPLine(std::string_view line) {
  // A quick test before splitting the line; the exact first field is checked after the split.
  if (line.find("ISA") == std::string_view::npos && line.find("Type") == std::string_view::npos) {
    return base::Fail(unsupported());
  }
  scanner s(line);
  std::vector<std::string_view> fields = s.NextFields(7);
  if (fields.size() < 7) return base::Fail(unsupported());
  if (fields[0] != "ISA" && fields[0] != "Type") return base::Fail(unsupported());
  // The fifth field is the size, so a header line such as "Type From To Date Size Time Name" is
  // refused.
  std::optional<uint64_t> size = parseDecimal(fields[4]);
  if (!size) return base::Fail(unsupported());
  Entry e;
  e.Type = EntryTypeFile;
  e.Size = *size;
  e.HasSize = true;
  // Only the seventh field is the name; later fields, such as "trailing", are dropped. These lines
  // give no time.
  e.Name = std::string(trimLeftBlanks(fields[6]));
  return e;
}

base::Result<Entry> parseListLine(std::string_view line) {
  using Parser = base::Result<Entry> (*)(std::string_view);
  // The order matters. Machine lines need ';' before the first blank. The hosted form is reached
  // only after the ls parser refuses its sizes that are not numbers.
  static constexpr Parser listLineParsers[] = {parseRFC3659ListLine, parseLsListLine, parseDirListLine,
                                               parseHostedFTPLine, parseLiaisonFTPLine};
  for (Parser p : listLineParsers) {
    auto e = p(line);
    // The first entry or real error ends the chain, so a broken line is never handed to a later
    // parser.
    if (e || !base::Is(e.error(), unsupported())) return e;
  }
  return base::Fail(unsupported());
}

}  // namespace ftp
