// The map model's queries and the map file.
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>
#include <unordered_set>

#include "lib/base/quote.hpp"
#include "lib/csv/csv.hpp"
#include "lib/files/path.hpp"
#include "lib/files/replace.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"

namespace mapping {

namespace {

// Load refuses a header record with any other field count, and Header writes the same thirteen
// settings in this order; item records hold eight fields.
constexpr std::size_t kHeaderFields = 13;
constexpr std::size_t kItemFields = 8;

// A decimal integer as the map file writes it: an optional sign and digits.
base::Error ParseInt(std::string_view text, const char* what, int64_t line, int* out) {
  std::string_view digits = text;
  // std::from_chars does not take a leading '+', so it is dropped here first; "+7" parses as 7.
  bool plus = !digits.empty() && digits[0] == '+';
  if (plus) digits.remove_prefix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  // Accepts only an optional sign and digits: "", "12x" and "+-3" are refused, the last because a
  // minus may not follow the dropped plus.
  if (digits.empty() || (plus && digits[0] == '-') || ec == std::errc::invalid_argument ||
      end != digits.data() + digits.size()) {
    return base::Errorf("line %d: %s %s is not a decimal integer", line, what, base::Quote(text));
  }
  // Checked after the format, so only well-formed digits that do not fit in an int, such as
  // "99999999999", are reported as out of range.
  if (ec == std::errc::result_out_of_range) {
    return base::Errorf("line %d: %s %s is out of range", line, what, base::Quote(text));
  }
  return {};
}

// Any type other than Elem and Sub is written as "S", just as Load reads any letter but "E" and
// "U" as a segment item.
const char* TypeLetter(ItemType t) {
  if (t == Elem) return "E";
  if (t == Sub) return "U";
  return "S";
}

std::vector<std::string> Record(const Item& it) {
  std::string lookups;
  for (std::size_t i = 0; i < it.Lookups.size(); ++i) {
    if (i) lookups += '|';
    lookups += std::to_string(it.Lookups[i]);
  }
  // Element and component IDs get four leading spaces; Load trims the ID field before parsing it.
  // Lookups are joined with '|', so {-1, 3, 7} becomes "-1|3|7", and a non-empty MappedName is put
  // back in brackets.
  return {
      (it.Type == Elem || it.Type == Sub ? "    " : "") + std::to_string(it.ID),
      TypeLetter(it.Type),
      it.Constant,
      it.Name,
      it.Function,
      std::to_string(it.Spread),
      lookups,
      it.MappedName.empty() ? std::string() : "[" + it.MappedName + "]",
  };
}

std::vector<std::string> Header(const Map& m) {
  return {m.UUID,    m.Name, m.Direction, m.EDIFormat, m.FlatFormat, m.Release, m.TsNum,
          m.DetectSep ? "true" : "false", m.Crlf, m.SegmSep, m.ElemSep, m.SubSep, m.CSVSep};
}

// Writes the header, then one record per item in list order. The first write error returns at
// once, without the flush.
base::Error WriteAll(const Map& m, csv::Writer& w) {
  if (base::Error err = w.Write(Header(m))) return err;
  for (const auto& it : m.Items) {
    if (base::Error err = w.Write(Record(*it))) return err;
  }
  return w.Flush();
}

// The separators that a map from flat to EDI writes with: an X12 reader
// takes the element separator from byte 3 of the ISA, the component
// separator from byte 104 and the segment terminator from byte 105, so the
// first two are one byte each and all three differ; a terminator may be
// longer (a line feed after it, a character of several bytes), but may not
// hold either of the others. An interchange written otherwise cannot be read
// back.
base::Error CheckSeparators(const Map& m) {
  // The name "lf" stands for a line feed; any other value is the terminator's own bytes.
  const std::string term = m.SegmSep == "lf" ? std::string("\n") : m.SegmSep;
  if (m.ElemSep.size() != 1) {
    return base::Errorf("the map's element separator %s is not one byte; an EDI output needs one", base::Quote(m.ElemSep));
  }
  if (m.SubSep.size() != 1) {
    return base::Errorf("the map's component separator %s is not one byte; an EDI output needs one", base::Quote(m.SubSep));
  }
  if (term.empty()) return base::Error("the map has no segment terminator; an EDI output needs one");
  if (m.ElemSep == m.SubSep) {
    return base::Errorf("the map's element and component separators are both %s; an EDI output needs three different separators",
                        base::Quote(m.ElemSep));
  }
  // A terminator may be several bytes but may hold neither one-byte separator; for example, "~*"
  // with element separator "*" is refused.
  for (const auto& [sep, what] : {std::pair{&m.ElemSep, "element separator"}, std::pair{&m.SubSep, "component separator"}}) {
    if (term.find(*sep) != std::string::npos) {
      return base::Errorf("the map's segment terminator %s holds its %s %s; an EDI output needs three different separators",
                          base::Quote(term), what, base::Quote(*sep));
    }
  }
  return {};
}

}  // namespace

base::Result<Map> Load(std::istream& f) {
  csv::ReaderOptions opts;
  // Records of any length get through the reader, so the field counts are checked below with their
  // own messages.
  opts.fields_per_record = -1;
  opts.trim_leading_space = true;
  csv::Reader r(f, opts);
  std::vector<std::string> rec;
  if (base::Error err = r.Read(&rec)) return base::Fail(err);
  if (rec.size() != kHeaderFields) return base::Fail(base::Errorf("got %d fields, expected 13 fields", rec.size()));
  Map m;
  m.UUID = rec[0];
  m.Name = rec[1];
  m.Direction = rec[2];
  m.EDIFormat = rec[3];
  m.FlatFormat = rec[4];
  m.Release = rec[5];
  m.TsNum = rec[6];
  m.DetectSep = rec[7] == "true";
  m.Crlf = rec[8];
  m.SegmSep = rec[9];
  m.ElemSep = rec[10];
  m.SubSep = rec[11];
  m.CSVSep = rec[12];
  // Only flat-to-EDI maps have their separators checked; other directions load whatever the header
  // holds.
  if (m.Direction == "output") {
    if (base::Error err = CheckSeparators(m)) return base::Fail(err);
  }
  for (;;) {
    base::Error err = r.Read(&rec);
    if (base::Is(err, csv::End())) break;
    if (err) return base::Fail(err);
    if (rec.size() != kItemFields) return base::Fail(base::Errorf("got %d fields, expected 8 fields", rec.size()));
    // The line of the record's first field, used in the parse errors of this record.
    int64_t line = r.FieldPos(0).first;
    auto it = std::make_shared<Item>();
    if (base::Error e = ParseInt(tscript::TrimSpace(rec[0]), "ID", line, &it->ID)) return base::Fail(e);
    // Any letter but "E" and "U", including an empty field, makes a segment item.
    it->Type = rec[1] == "E" ? Elem : rec[1] == "U" ? Sub : Segm;
    it->Constant = std::move(rec[2]);
    it->Name = std::move(rec[3]);
    it->Function = std::move(rec[4]);
    if (base::Error e = ParseInt(rec[5], "Spread", line, &it->Spread)) return base::Fail(e);
    std::string_view lookups = rec[6];
    // Splits at '|' and skips empty parts, so "-1|3|" and "-1||3" give {-1, 3}.
    while (!lookups.empty()) {
      std::size_t bar = lookups.find('|');
      std::string_view part = lookups.substr(0, bar);
      lookups = bar == std::string_view::npos ? std::string_view() : lookups.substr(bar + 1);
      if (part.empty()) continue;
      int id = 0;
      if (base::Error e = ParseInt(part, "lookup", line, &id)) return base::Fail(e);
      it->Lookups.push_back(id);
    }
    std::string_view mapped = rec[7];
    // Each bracket is removed only when present: "[ShipTo]" and "ShipTo" both give "ShipTo".
    if (mapped.starts_with('[')) mapped.remove_prefix(1);
    if (mapped.ends_with(']')) mapped.remove_suffix(1);
    it->MappedName = std::string(mapped);
    // Keeps the largest ID read, so that NewItem hands out the next one.
    if (it->ID >= m.maxID_) m.maxID_ = it->ID;
    m.Items.push_back(std::move(it));
  }
  return m;
}

base::Result<Map> LoadFile(const std::string& file) {
  std::error_code ec;
  // When status itself fails, the check is skipped and the open below reports the problem.
  auto st = std::filesystem::status(files::Path(file), ec);
  // A FIFO or a device would hold the reader forever.
  if (!ec && st.type() != std::filesystem::file_type::regular && st.type() != std::filesystem::file_type::not_found) {
    return base::Fail(base::Errorf("open %s: not a regular file", file));
  }
  // errno is cleared so that the message shows the failed open's own errno, or ENOENT when the
  // open set none.
  errno = 0;
  std::ifstream in(files::Path(file), std::ios::binary);
  if (!in) return base::Fail(base::Errorf("open %s: %s", file, std::generic_category().message(errno ? errno : ENOENT)));
  auto m = Load(in);
  if (!m) return m;
  // The file name is recorded only when the map loaded without error.
  m->fileName_ = file;
  return m;
}

base::Error Map::Save(std::ostream& f) const {
  csv::Writer w(f);
  return WriteAll(*this, w);
}

// The whole file is first built in a string, so a write error returns before the file is touched.
base::Error Map::SaveFile(const std::string& file) {
  std::string bytes;
  {
    csv::Writer w(&bytes);
    if (base::Error err = WriteAll(*this, w)) return err;
  }
  if (base::Error err = files::ReplaceFile(file, bytes, files::kModeShared)) return err;
  fileName_ = file;
  return {};
}

// Reports the first item whose ID an earlier item already has.
base::Error Map::CheckUniqueIDs() const {
  std::unordered_set<int> seen;
  for (const auto& it : Items) {
    if (!seen.insert(it->ID).second) {
      return base::Errorf("map has non-unique IDs. Duplicate ID: %d. Reindex map or fix manually.", it->ID);
    }
  }
  return {};
}

// Finds the segment by ID, so the first list item may be another item with the same ID. For the
// list [N1, N101, N102, REF], Nested(N1) gives N1, N101 and N102.
std::vector<Item*> Map::Nested(Item* it) const {
  if (!it) return {};
  if (it->Type != Segm) return {it};
  int at = findIndex(it);
  if (at < 0) return {it};
  std::vector<Item*> out{Items[static_cast<std::size_t>(at)].get()};
  for (std::size_t i = static_cast<std::size_t>(at) + 1; i < Items.size() && Items[i]->Type != Segm; ++i) {
    out.push_back(Items[i].get());
  }
  return out;
}

// The count rises before the comparison, so a loop start belongs to its own region. For [A, L(loop
// start), B], A is in region 0 and both L and B are in region 1.
bool Map::IsSameLoop(const Item* item, const Item* other) const {
  int count = 0, a = 0, b = 0;
  for (const auto& it : Items) {
    if (it->IsLoopStart()) ++count;
    if (it.get() == item) a = count;
    if (it.get() == other) b = count;
  }
  return a == b;
}

Item* Map::FindItem(int id) const {
  for (const auto& it : Items) {
    if (it->ID == id) return it.get();
  }
  return nullptr;
}

// Matches by ID, not identity, so a copy of an item finds the original's position.
int Map::findIndex(const Item* it) const {
  if (!it) return -1;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (Items[i]->ID == it->ID) return static_cast<int>(i);
  }
  return -1;
}

void Map::ClearData() {
  for (auto& it : Items) it->SampleData.clear();
}

}  // namespace mapping
