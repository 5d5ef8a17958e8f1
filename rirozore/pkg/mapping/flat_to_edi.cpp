// Flat to EDI: CSV records or flat XML elements recognised by their record
// key, their fields handed to the mapped items of the record's loop, and the
// map's segments written with the map's separators.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "lib/base/utf.hpp"
#include "lib/csv/csv.hpp"
#include "lib/parser/flat_xml.hpp"
#include "lib/parser/short_copy.hpp"
#include "rirozore/pkg/mapping/bytes.hpp"
#include "rirozore/pkg/mapping/translate.hpp"
#include "rirozore/pkg/tscript/tscript.hpp"

namespace mapping {

namespace {

using internal::Put;

constexpr std::size_t kHandOn = 256u << 10;

// The element of ISA that holds the component separator itself.
constexpr std::size_t kISA16 = 16;

// Record keys are looked up by the view of the field that holds them.
struct KeyHash {
  using is_transparent = void;
  // FNV-1a: keys and tags are short, and looked up for every element.
  std::size_t operator()(std::string_view s) const {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};

std::string Terminator(const Map& mp) {
  std::string t = mp.SegmSep == "lf" ? std::string("\n") : mp.SegmSep;
  if (mp.Crlf == "crlf") t += "\r\n";
  return t;
}

// A byte that continues a character of several bytes.
bool Continues(unsigned char b) { return (b & 0xC0) == 0x80; }

// What a refused byte of a value is, for the error of a value that holds
// one.
std::string SeparatorName(const Map& mp, unsigned char b) {
  const std::string_view c(reinterpret_cast<const char*>(&b), 1);
  if (mp.ElemSep.find(c) != std::string::npos) return "the element separator " + base::Quote(c);
  if (mp.SubSep.find(c) != std::string::npos) return "the component separator " + base::Quote(c);
  const std::string seg = mp.SegmSep == "lf" ? std::string("\n") : mp.SegmSep;
  if (!seg.empty() && static_cast<unsigned char>(seg[0]) == b) {
    if (seg.size() == 1) return "the segment terminator " + base::Quote(c);
    return "the first byte of the segment terminator " + base::Quote(seg) + ", where every X12 reader ends a segment";
  }
  if (seg.find(c) != std::string::npos) return "the segment terminator " + base::Quote(c);
  return "a line end " + base::Quote(c);
}

// Empties a field once its value is written: a long value's storage goes.
void ClearValue(EDIField* f) {
  if (f->Value.capacity() > (1u << 20)) {
    std::string().swap(f->Value);
  } else {
    f->Value.clear();
  }
  f->borrowed = {};
  f->borrowing = false;
}

// `text` without the white space around it. A text that begins and ends
// with a printable ASCII byte has none: the usual value is taken as it
// stands.
std::string_view Trimmed(std::string_view text) {
  if (text.empty()) return text;
  const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
  if (printable(text.front()) && printable(text.back())) return text;
  return tscript::TrimSpace(text);
}

}  // namespace

// --- EDIOutput ---

std::unique_ptr<EDIOutput> NewEDIOutput(Map& mp, Writer& w) {
  std::unique_ptr<EDIOutput> out(new EDIOutput(mp, w));
  for (const auto& sp : mp.Items) {
    Item* it = sp.get();
    if (it->Type == Segm) out->Loops_.emplace_back();
    // Items before the first segment item belong to no segment; the
    // translation refuses such a map before anything is written.
    if (out->Loops_.empty()) continue;
    out->Loops_.back().push_back(EDIField{it, {}});
    out->Loops_.back().back().sub = it->Type == Sub;
  }
  out->index_of_.Build(mp);
  out->byItem_.assign(mp.Items.size(), EDIOutput::Where{nullptr, 0});
  for (std::size_t g = 0; g < out->Loops_.size(); ++g) {
    for (auto& f : out->Loops_[g]) {
      out->byItem_[static_cast<std::size_t>(out->index_of_.Find(f.Item))] = EDIOutput::Where{&f, g};
    }
  }
  out->pending_.assign(out->Loops_.size(), 0);
  out->term_ = Terminator(mp);
  // X12 has no escape: a value holding a separator would split its element
  // or start a segment of its own. Readers split at single bytes: the
  // separators', and the terminator's first byte (the header's byte 105),
  // so those are refused in values, and the line ends written after the
  // terminator. The bytes that only continue a terminator written as a
  // character of several bytes split nothing: another character that shares
  // them is an ordinary value.
  auto forbid = [&](std::string_view s) {
    for (unsigned char c : s) out->seps_[c] = true;
  };
  forbid(mp.ElemSep);
  forbid(mp.SubSep);
  for (std::size_t i = 0; i < out->term_.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out->term_[i]);
    if (i == 0 || !Continues(c)) out->seps_[c] = true;
  }
  return out;
}

EDIField* EDIOutput::fieldOf(Item* item) {
  const int at = index_of_.Find(item);
  if (at < 0) return nullptr;
  const Where& where = byItem_[static_cast<std::size_t>(at)];
  if (where.field && !pending_[where.group]) {
    pending_[where.group] = 1;
    dirty_.push_back(where.group);
  }
  return where.field;
}

base::Error EDIOutput::AddData(Item* item, std::string_view data) {
  SetSample(item, data);
  if (EDIField* f = fieldOf(item)) {
    f->Value.assign(data);
    f->borrowing = false;
  }
  return {};
}

base::Error EDIOutput::AddView(Item* item, std::string_view data) {
  SetSample(item, data);
  if (EDIField* f = fieldOf(item)) {
    if (!f->borrowing) lent_.push_back(f);
    f->borrowed = data;
    f->borrowing = true;
  }
  return {};
}

base::Error EDIOutput::put(std::string_view text) {
  if (text.size() < kHandOn) {
    buf_ += text;
    return {};
  }
  if (base::Error err = hand(true)) return err;
  Err = w_->Write(text);
  return Err;
}

base::Error EDIOutput::hand(bool all) {
  if (Err) return Err;
  if (buf_.empty() || (!all && buf_.size() < kHandOn)) return {};
  Err = w_->Write(buf_);
  buf_.clear();
  return Err;
}

base::Error EDIOutput::writeGroup(std::vector<EDIField>& group) {
  // The last field with a value; constants alone never make a segment.
  std::size_t n = 0;
  for (std::size_t i = group.size(); i-- > 1;) {
    if (!group[i].Pending().empty()) {
      n = i;
      break;
    }
  }
  if (n == 0) return {};
  tscript::Scripts* scripts = mp_->scripts();
  // The texts of the segment first (scripts run, values checked), then its
  // bytes go into the buffer at once.
  if (made_.size() < group.size()) made_.resize(group.size());
  if (parts_.size() < group.size()) parts_.resize(group.size());
  Part* parts = parts_.data();
  std::size_t count = 0;
  std::size_t total = term_.size();
  bool long_text = false;
  // A view of the first text, which stays where it is until the fields are
  // emptied below.
  std::string_view tag;
  bool prev_sub = false;
  for (std::size_t i = 0; i <= n; ++i) {
    EDIField& f = group[i];
    const bool sub = f.sub;
    if (sub && f.Pending().empty()) {
      // A component without a value is left out with its separator when no
      // later component of the same run has one.
      bool later = false;
      for (std::size_t k = i + 1; k <= n && group[k].sub; ++k) {
        if (!group[k].Pending().empty()) {
          later = true;
          break;
        }
      }
      if (!later) continue;
    }
    std::string_view sep;
    if (i > 0) sep = (sub && prev_sub) ? mp_->SubSep : mp_->ElemSep;
    std::string_view text = f.Pending().empty() ? std::string_view(f.Item->Constant) : f.Pending();
    if (f.scripted) {
      auto got = scripts->Execute(f.Item->ID, text);
      if (!got) {
        return base::Wrapf(got.error(), "function failed on item %s with error: %s", base::Quote(f.Item->Name),
                           got.error().message());
      }
      made_[i] = std::move(*got);
      text = made_[i];
    }
    if (i == 0) tag = text;
    if (!(i == kISA16 && tag == "ISA")) {
      if (const std::size_t at = FirstRefused(text); at < text.size()) {
        return base::Errorf("value %s of item %s holds %s, which X12 has no escape for", base::QuoteClip(text),
                            base::Quote(f.Item->Name), SeparatorName(*mp_, static_cast<unsigned char>(text[at])));
      }
    }
    parts[count++] = Part{sep, text, i};
    total += sep.size() + text.size();
    long_text = long_text || text.size() >= kHandOn;
    prev_sub = sub;
  }
  if (!long_text) {
    const std::size_t at = buf_.size();
    buf_.resize_and_overwrite(at + total, [&](char* p, std::size_t) {
      char* q = p + at;
      for (std::size_t k = 0; k < count; ++k) q = Put(Put(q, parts[k].sep), parts[k].text);
      Put(q, term_);
      return at + total;
    });
  } else {
    // A long text goes to the writer as it stands (put), never copied.
    for (std::size_t k = 0; k < count; ++k) {
      const Part& part = parts[k];
      buf_ += part.sep;
      if (part.text.size() < kHandOn) {
        buf_ += part.text;
      } else if (base::Error err = put(part.text)) {
        return err;
      }
    }
    buf_ += term_;
  }
  if (scripts) scripts->RegisterSegment(tag);
  for (std::size_t k = 0; k < count; ++k) {
    EDIField& f = group[parts[k].field];
    ClearValue(&f);
    if (!f.scripted) continue;
    std::string& made = made_[parts[k].field];
    if (made.capacity() > (1u << 20)) {
      std::string().swap(made);
    } else {
      made.clear();
    }
  }
  return {};
}

std::size_t EDIOutput::FirstRefused(std::string_view text) const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Four bytes a look, the first refused one found after.
  while (i + 4 <= n && !(seps_[p[i]] | seps_[p[i + 1]] | seps_[p[i + 2]] | seps_[p[i + 3]])) i += 4;
  while (i < n && !seps_[p[i]]) ++i;
  return i;
}

base::Error EDIOutput::Write() {
  // Which fields run a script: the same for every segment of a file.
  if (const tscript::Scripts* s = mp_->scripts(); s != scripts_seen_) {
    scripts_seen_ = s;
    for (auto& group : Loops_) {
      for (auto& f : group) f.scripted = s && s->Compiled(f.Item->ID);
    }
  }
  base::Error err = Err;
  // The groups with values, in map order; after an error the rest stay
  // pending.
  std::sort(dirty_.begin(), dirty_.end());
  std::size_t done = 0;
  for (; done < dirty_.size() && !err; ++done) {
    const std::size_t g = dirty_[done];
    pending_[g] = 0;
    err = writeGroup(Loops_[g]);
    if (!err) err = hand(false);
  }
  dirty_.erase(dirty_.begin(), dirty_.begin() + static_cast<std::ptrdiff_t>(done));
  // A viewed value that was not written (a segment's own field, where no
  // element has a value) stays pending as the value's own copy: the view
  // ends with this Write.
  for (EDIField* f : lent_) {
    if (!f->borrowing) continue;
    f->Value.assign(f->borrowed);
    f->borrowed = {};
    f->borrowing = false;
  }
  lent_.clear();
  if (err) return err;
  return Err;
}

base::Error EDIOutput::WriteLast() { return hand(true); }

// --- FlatMatcher ---

base::Error FlatMatcher::Run(Map& mp, std::istream& r, Output& out) {
  base::Error err = run(mp, r, out);
  if (err) {
    mp.ReleaseControlNum();
    return err;
  }
  return mp.SaveControlNum();
}

base::Error FlatMatcher::run(Map& mp, std::istream& r, Output& out) {
  Warnings.clear();
  if (base::Error err = mp.CompileScripts()) return err;
  std::unique_ptr<parser::FlatXML> reader;
  std::unique_ptr<csv::Reader> records;
  if (mp.FlatFormat == "csv") {
    // The records are read as the CSV segment reader reads them (the same
    // reader and options), but as views of the reader's buffer: the values
    // are copied once, into the items they are handed to.
    const std::string_view sep = mp.CSVSep == "tab" ? std::string_view("\t") : std::string_view(mp.CSVSep);
    csv::ReaderOptions opts;
    if (!sep.empty()) {
      int width = 0;
      opts.comma = base::DecodeRune(sep, &width);
    }
    opts.fields_per_record = -1;  // records may differ in length
    records = std::make_unique<csv::Reader>(r, opts);
    posBased = true;
  } else if (mp.FlatFormat == "xml") {
    reader = parser::NewFlatXML(r);
    posBased = false;
  } else if (mp.FlatFormat == "odbc") {
    return base::Error("FlatFormat odbc names a database source; flat to EDI reads only csv and xml files");
  } else {
    return base::Error("unexpected value in FlatFormat");
  }

  layout.clear();
  for (const auto& sp : mp.Items) {
    Item* it = sp.get();
    if (it->MappedName.empty()) continue;
    if (it->IsLoopStart()) layout.emplace_back();
    if (layout.empty()) {
      return base::Errorf("element %s is mapped but does not have parent loop. Checkmark parent loop.",
                          base::Quote(it->Name));
    }
    layout.back().push_back(it);
  }
  // Every element and component belongs to the segment item before it.
  if (!mp.Items.empty() && mp.Items.front()->Type != Segm) {
    return base::Errorf("the first item of the map, %s, is not a segment item", base::Quote(mp.Items.front()->Name));
  }
  mp.ClearData();
  if (mp.Items.empty()) return base::Error("no items in the mapping");

  // The layouts of each record key (CSV: the loop start's mapped name; XML:
  // its tag), in map order, and the tags of each layout's items.
  std::unordered_map<std::string, std::vector<std::size_t>, KeyHash, std::equal_to<>> by_key;
  // XML: per layout, the items of each tag in layout order, so that a
  // child element finds its items by one lookup of its name.
  using TagItems = std::unordered_map<std::string, std::vector<std::size_t>, KeyHash, std::equal_to<>>;
  std::vector<TagItems> tags(layout.size());
  for (std::size_t l = 0; l < layout.size(); ++l) {
    const std::string& name = layout[l].front()->MappedName;
    by_key[posBased ? name : cleanTag(name)].push_back(l);
    if (!posBased) {
      for (std::size_t i = 0; i < layout[l].size(); ++i) tags[l][cleanTag(layout[l][i]->MappedName)].push_back(i);
    }
  }

  // A record may match several layouts; each is handed its values in turn.
  // The values are views of the record, which the next read replaces, so
  // they are written at once: what the next record's Write would write,
  // now, in the same order.
  auto hand = [&](std::string_view key, auto&& give) -> base::Error {
    auto hit = by_key.find(key);
    if (hit == by_key.end()) return {};
    for (std::size_t l : hit->second) {
      if (base::Error err = out.Write()) return err;
      if (base::Error err = give(layout[l], l)) return err;
      if (base::Error err = out.Write()) return err;
    }
    return {};
  };
  base::Error read_err;
  if (posBased) {
    std::vector<std::string_view> rec;
    for (;;) {
      base::Error e = records->ReadViews(&rec);
      if (base::Is(e, csv::End())) break;
      if (e) {
        read_err = e;
        break;
      }
      // Values by column; texts as they stand.
      base::Error err = hand(rec.empty() ? std::string_view() : rec.front(), [&](const std::vector<Item*>& items, std::size_t) -> base::Error {
        for (std::size_t i = 1; i < items.size() && i < rec.size(); ++i) {
          if (base::Error err = out.AddView(items[i], rec[i])) return err;
        }
        return {};
      });
      if (err) return err;
    }
  } else {
    // The children of an element, and the items of each, as the last
    // element of the same layout had them: the elements of a loop mostly
    // repeat their children, which then need no lookup.
    struct Seen {
      std::string name;
      const std::vector<std::size_t>* items = nullptr;
    };
    std::vector<std::vector<Seen>> seen(layout.size());
    std::string_view name;
    std::vector<parser::FlatXML::Node> kids;
    while (reader->ScanNodes(&name, &kids)) {
      base::Error err = hand(name, [&](const std::vector<Item*>& items, std::size_t l) -> base::Error {
        const TagItems& of_tag = tags[l];
        std::vector<Seen>& last = seen[l];
        if (last.size() < kids.size()) last.resize(kids.size());
        for (std::size_t c = 0; c < kids.size(); ++c) {
          const parser::FlatXML::Node& child = kids[c];
          Seen& was = last[c];
          if (!parser::SameBytes(was.name, child.Name)) {
            const auto hit = of_tag.find(child.Name);
            parser::AssignBytes(&was.name, child.Name);
            was.items = hit == of_tag.end() ? nullptr : &hit->second;
          }
          if (was.items == nullptr) continue;
          for (std::size_t i : *was.items) {
            if (base::Error err = out.AddView(items[i], Trimmed(child.Text))) return err;
          }
        }
        return {};
      });
      if (err) return err;
    }
    read_err = reader->Err();
  }
  if (base::Error err = out.Write()) return err;
  if (base::Error err = out.WriteLast()) return err;
  return read_err;
}

}  // namespace mapping
