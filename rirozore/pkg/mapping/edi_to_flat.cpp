// EDI to flat: an X12 input matched segment by segment against the map's
// segment items, its values collected in record layouts and written as CSV
// records or XML blocks.
#include <algorithm>
#include <utility>

#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "lib/csv/csv.hpp"
#include "lib/csv/internal.hpp"
#include "lib/parser/x12.hpp"
#include "lib/xml/reader.hpp"
#include "rirozore/pkg/mapping/bytes.hpp"
#include "rirozore/pkg/mapping/translate.hpp"

namespace mapping {

namespace {

// What a writer gathers before it hands the bytes on.
constexpr std::size_t kHandOn = 256u << 10;
// The warnings of one file that end it at once.
constexpr std::size_t kMaxWarnings = 10;
// The most fields one item may spread over: a mistyped Spread must not take
// the memory of the process.
constexpr int kMaxSpread = 10000;
// A value this long is handed on by its storage rather than copied.
constexpr std::size_t kOwnAt = 64u << 10;
// A field keeps storage up to this size for the next record's value; a long
// value's storage goes once it is written.
constexpr std::size_t kKeepValue = 1u << 20;
// Long XML text is escaped this much at a time.
constexpr std::size_t kEscapeSlice = 64u << 10;

// Where `text` may be cut without cutting a character of several bytes in
// two: at `at`, or up to three bytes before it at the character's start.
std::size_t CharCut(std::string_view text, std::size_t at) {
  std::size_t q = at;
  for (int k = 0; k < 4; ++k) {
    if (q == 0 || (static_cast<unsigned char>(text[q]) & 0xC0) != 0x80) return q == 0 ? at : q;
    --q;
  }
  // Four continuation bytes in a row: no character reaches past the first.
  return at;
}

void EmptyValue(std::string* v) {
  if (v->capacity() > kKeepValue) {
    std::string().swap(*v);
  } else {
    v->clear();
  }
}

}  // namespace

void SetSample(Item* item, std::string_view data) {
  if (!item->SampleData.empty()) return;
  if (data.size() > kSampleBytes) data = data.substr(0, CharCut(data, kSampleBytes));
  item->SampleData.assign(data);
}

const base::Error& ErrTooManyErrors() {
  static const base::Error e = base::Error::Sentinel("too many errors");
  return e;
}

const base::Error& ErrDuringProcessing() {
  static const base::Error e = base::Error::Sentinel("errors during processing");
  return e;
}

std::string cleanTag(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case ' ': case '\'': case '\\': case '/': case '"': case '(': case ')': case '[': case ']':
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void ItemIndex::Build(const Map& mp) {
  std::size_t size = 2;
  shift_ = 63;
  while (size < 2 * mp.Items.size()) {
    size *= 2;
    --shift_;
  }
  slots_.assign(size, Slot{});
  mask_ = size - 1;
  for (std::size_t i = 0; i < mp.Items.size(); ++i) {
    const Item* it = mp.Items[i].get();
    std::size_t at = Hash(it);
    while (slots_[at].item != nullptr && slots_[at].item != it) at = (at + 1) & mask_;
    if (slots_[at].item == nullptr) slots_[at] = Slot{it, static_cast<int>(i)};
  }
}

// --- FlatOutput ---

FlatOutput::~FlatOutput() = default;

FlatField* FlatOutput::addField(Item* item, bool lookup) {
  store_.push_back(std::make_unique<FlatField>());
  FlatField* f = store_.back().get();
  f->Item = item;
  f->Index = index_++;
  f->Lookup = lookup;
  f->loop = Loops_.size() - 1;
  f->tag = cleanTag(item->MappedName);
  Loops_.back().push_back(f);
  fields_[static_cast<std::size_t>(index_of_.Find(item))].push_back(f);
  return f;
}

base::Result<std::unique_ptr<FlatOutput>> NewFlatOutput(Map& mp, Writer& w) {
  std::unique_ptr<FlatOutput> out(new FlatOutput(mp, w));
  out->FlatFormat = mp.FlatFormat;
  out->index_of_.Build(mp);
  out->fields_.resize(mp.Items.size());
  for (const auto& sp : mp.Items) {
    Item* it = sp.get();
    if (it->MappedName.empty()) continue;
    if (it->IsLoopStart()) {
      out->Loops_.emplace_back();
      out->index_ = 0;
    }
    if (out->Loops_.empty()) {
      return base::Fail(base::Errorf(
          "element %s is mapped but does not have parent loop. Checkmark parent loop.", base::Quote(it->Name)));
    }
    if (it->Spread > kMaxSpread) {
      return base::Fail(base::Errorf("item %s has a Spread of %d; at most %d fields are possible", base::Quote(it->Name),
                                     it->Spread, kMaxSpread));
    }
    for (int i = 0; i < std::max(1, it->Spread); ++i) out->addField(it, false);
    for (std::size_t k = 0; k < it->Lookups.size(); ++k) {
      const int id = it->Lookups[k];
      if (id == -1) continue;
      Item* target = mp.FindItem(id);
      // A field without an item could never be written.
      if (!target) {
        return base::Fail(base::Errorf("item %s looks up item %d, which is not in the map", base::Quote(it->Name), id));
      }
      out->addField(target, true);
    }
  }
  // Own fields come first in each item's list, then its lookup fields, in
  // the order made.
  for (auto& list : out->fields_) {
    std::stable_partition(list.begin(), list.end(), [](const FlatField* f) { return !f->Lookup; });
  }
  out->filled_.assign(out->Loops_.size(), 0);
  if (mp.FlatFormat == "csv") {
    out->csv_ = true;
    if (mp.CSVSep == "tab") {
      out->comma_ = '\t';
    } else if (!mp.CSVSep.empty()) {
      out->comma_ = csv::internal::FirstRune(mp.CSVSep);
    }
  }
  return out;
}

const std::vector<FlatField*>& FlatOutput::Fields(const Item* item) const {
  static const std::vector<FlatField*> none;
  const int at = index_of_.Find(item);
  return at < 0 ? none : fields_[static_cast<std::size_t>(at)];
}

base::Error FlatOutput::AddData(Item* item, std::string_view data) { return add(item, data, nullptr); }

base::Error FlatOutput::AddOwned(Item* item, std::string&& data) {
  std::string owned = std::move(data);
  return add(item, owned, &owned);
}

// `owned`, when given, holds `data` and may be taken by the field that
// stores it.
base::Error FlatOutput::add(Item* item, std::string_view data, std::string* owned) {
  SetSample(item, data);
  const int at = index_of_.Find(item);
  if (at < 0) return {};
  const std::vector<FlatField*>& fields = fields_[static_cast<std::size_t>(at)];
  if (fields.empty()) return {};
  // An own field takes the value, its storage when the caller gives it up.
  auto take = [&](FlatField* f) {
    if (owned != nullptr) {
      f->Value = std::move(*owned);
    } else {
      internal::Assign(&f->Value, data);
    }
    if (!f->Value.empty()) ++filled_[f->loop];
  };
  // Mostly an item has one field of its own and none that looks it up.
  if (fields.size() == 1 && !fields[0]->Lookup && fields[0]->Value.empty()) {
    take(fields[0]);
    return {};
  }
  bool own = false, lookup = false;
  for (FlatField* f : fields) {
    if (f->Lookup) {
      internal::Assign(&f->Value, data);
      lookup = true;
    } else {
      own = true;
    }
  }
  // An item that only other loops look up has nothing more to fill.
  if (!own) return {};
  for (FlatField* f : fields) {
    if (f->Lookup || !f->Value.empty()) continue;
    take(f);
    return {};
  }
  // The first empty field of the item takes the value, and a lookup field
  // that has just taken an empty value is one: nothing is lost.
  if (lookup && data.empty()) return {};
  return base::Errorf("%s value %s can not be stored, all loop fields full, add more Spread fields or change looping",
                      base::Quote(item->Name), base::QuoteClip(data));
}

base::Error FlatOutput::hand(bool all) {
  if (Err) return Err;
  if (buf_.empty() || (!all && buf_.size() < kHandOn)) return {};
  Err = w_->Write(buf_);
  buf_.clear();
  return Err;
}

// Which fields run a script: the same for every record of a file.
void FlatOutput::findScripts() {
  const tscript::Scripts* s = mp_->scripts();
  if (s == scripts_seen_) return;
  scripts_seen_ = s;
  for (auto& f : store_) f->scripted = s && s->Compiled(f->Item->ID);
}

base::Error FlatOutput::script(const FlatField& f, std::string* text) {
  if (!f.scripted) return {};
  auto got = mp_->scripts()->Execute(f.Item->ID, *text);
  if (!got) {
    return base::Wrapf(got.error(), "function failed on item %s with error: %s", base::Quote(f.Item->Name),
                       got.error().message());
  }
  *text = std::move(*got);
  return {};
}

base::Error FlatOutput::writeCSV(std::size_t loop) {
  const auto& fields = Loops_[loop];
  texts_.resize(fields.size());
  if (scratch_.size() < fields.size()) scratch_.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FlatField& f = *fields[i];
    // The loop start's field names the record.
    const std::string& text = f.Item->IsLoopStart() ? f.Item->MappedName : f.Value;
    texts_[i] = text;
    if (!f.scripted) continue;
    scratch_[i] = text;
    if (base::Error err = script(f, &scratch_[i])) return err;
    texts_[i] = scratch_[i];
  }
  if (Err) return Err;
  csv::WriterOptions options;
  options.comma = comma_;
  // A long field goes on to the writer a slice at a time.
  base::Error err = csv::AppendRecord(&buf_, texts_, options, kHandOn, [this] { return hand(true); });
  // Own fields start empty for the next record; lookup fields keep their
  // values for every later record of the loop.
  for (FlatField* f : fields) {
    if (!f->Lookup) EmptyValue(&f->Value);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->scripted) EmptyValue(&scratch_[i]);
  }
  filled_[loop] = 0;
  if (err) {
    if (!Err) Err = err;
    return err;
  }
  return hand(false);
}

base::Error FlatOutput::putEscaped(std::string_view text) {
  while (text.size() > kEscapeSlice) {
    const std::size_t cut = CharCut(text, kEscapeSlice);
    xml::AppendEscapedText(&buf_, text.substr(0, cut));
    text.remove_prefix(cut);
    if (base::Error err = hand(false)) return err;
  }
  xml::AppendEscapedText(&buf_, text);
  return {};
}

base::Error FlatOutput::writeXML(std::size_t loop) {
  const auto& fields = Loops_[loop];
  for (FlatField* f : fields) {
    if (f->Item->IsLoopStart()) {
      buf_ += '<';
      buf_ += f->tag;
      buf_ += ">\r\n";
      if (!f->Lookup) f->Value.clear();
      continue;
    }
    if (base::Error err = script(*f, &f->Value)) return err;
    const std::string& tag = f->tag;
    buf_ += "    <";
    buf_ += tag;
    buf_ += '>';
    if (base::Error err = putEscaped(f->Value)) return err;
    buf_ += "</";
    buf_ += tag;
    buf_ += ">\r\n";
    // Lookup fields keep what the script made of their value.
    if (!f->Lookup) EmptyValue(&f->Value);
  }
  filled_[loop] = 0;
  // Every layout begins with its loop start's own field.
  buf_ += "</";
  buf_ += fields.front()->tag;
  buf_ += ">\r\n";
  return hand(false);
}

base::Error FlatOutput::Write() {
  const bool xml = FlatFormat == "xml";
  if (!csv_ && !xml) {
    // No writer for this format: the values are only collected.
    for (std::size_t l = 0; l < Loops_.size(); ++l) {
      if (filled_[l] == 0) continue;
      for (FlatField* f : Loops_[l]) {
        if (!f->Lookup) EmptyValue(&f->Value);
      }
      filled_[l] = 0;
    }
    return {};
  }
  if (Err) return Err;
  findScripts();
  if (xml && !headerXML_) {
    headerXML_ = true;
    buf_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<edi>\r\n";
  }
  for (std::size_t l = 0; l < Loops_.size(); ++l) {
    if (filled_[l] == 0) continue;
    if (base::Error err = xml ? writeXML(l) : writeCSV(l)) return err;
  }
  return hand(false);
}

base::Error FlatOutput::WriteLast() {
  if (Err) return Err;
  if (FlatFormat == "xml") buf_ += "</edi>\r\n";
  return hand(true);
}

// --- EDIMatcher ---

// What the matching needs of the map, worked out once per input: where the
// segment items stand, their nested items, their expressions and
// qualifiers, and the loop region of every item.
struct EDIMatcher::Plan {
  // An expression, searched without the engine when it is letters and
  // digits only: such a pattern matches where the text holds it.
  struct Pattern {
    const regex::Regexp* re = nullptr;
    bool plain = false;
    std::string_view lit;
    explicit operator bool() const { return re != nullptr; }
    bool Search(std::string_view text) const {
      if (!plain) return re->Search(text);
      if (lit.size() > text.size()) return false;
      if (lit.size() == text.size()) {
        for (std::size_t i = 0; i < lit.size(); ++i) {
          if (lit[i] != text[i]) return false;
        }
        return true;
      }
      return text.find(lit) != std::string_view::npos;
    }
  };
  static Pattern Of(const regex::Regexp* re) {
    Pattern p;
    p.re = re;
    if (re == nullptr) return p;
    p.lit = re->pattern();
    p.plain = !p.lit.empty();
    for (char c : p.lit) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) p.plain = false;
    }
    return p;
  }
  struct Qualifier {
    int e = 0, c = 0;
    Pattern re;
  };
  struct Segm {
    Pattern tag;  // none: the item has no Constant
    std::vector<Item*> nested;           // the item, then its element items
    std::vector<Qualifier> quals;
  };
  std::vector<Item*> items;
  std::vector<int> region;       // loop starts at or before each item
  std::vector<int> segm;         // per item: its entry in segms, -1 for others
  std::vector<int> next_segm;    // per item and one past: the first segment item at or after it
  std::vector<Segm> segms;
};

EDIMatcher::EDIMatcher() = default;
EDIMatcher::~EDIMatcher() = default;

base::Error EDIMatcher::Run(Map& mp, std::istream& r, Output& out) {
  base::Error err = run(mp, r, out);
  // A file with warnings is still written whole, and its output is kept:
  // the numbers it used are stored like those of a file that went well, so
  // that no later output repeats them.
  if (!err || base::Is(err, ErrDuringProcessing())) {
    if (base::Error save = mp.SaveControlNum()) return save;
    return err;
  }
  mp.ReleaseControlNum();
  return err;
}

int EDIMatcher::test(const Plan& plan, int at, std::string_view name,
                     std::span<const parser::ElementView> elems) const {
  const Plan::Segm& s = plan.segms[static_cast<std::size_t>(plan.segm[static_cast<std::size_t>(at)])];
  if (!s.tag) return kNoExpression;
  if (!s.tag.Search(name)) return 0;
  if (s.quals.empty()) return 1;
  // Element and component numbers of the segment's elements, as the
  // qualifiers are numbered: a simple element starts the next element
  // number, a component counts within it.
  std::size_t q = 0;
  int n = 0, k = 0;
  for (std::size_t j = 1; j < elems.size() && q < s.quals.size(); ++j) {
    const parser::ElementView& el = elems[j];
    if (el.Sub) {
      ++k;
    } else {
      ++n;
      k = 0;
    }
    const Plan::Qualifier& want = s.quals[q];
    // A qualifier between two of the segment's positions meets no element.
    if (want.e < n || (want.e == n && want.c < k)) return 0;
    if (want.e == n && want.c == k) {
      if (!want.re.Search(el.Text)) return 0;
      ++q;
    }
  }
  // Every qualifier must have met an element.
  return q == s.quals.size() ? 1 : 0;
}

base::Result<int> EDIMatcher::match(const Plan& plan, std::string_view name,
                                    std::span<const parser::ElementView> elems) {
  const int count = static_cast<int>(plan.items.size());
  auto loop_start = [&](int i) { return plan.items[static_cast<std::size_t>(i)]->IsLoopStart(); };
  auto missing = [&](int i) {
    return base::Error("regexp cache missing item with name " + plan.items[static_cast<std::size_t>(i)]->Name);
  };
  // Forward from the item that matched last, from segment item to segment
  // item.
  for (int i = curr < count ? plan.next_segm[static_cast<std::size_t>(curr)] : count; i < count;
       i = plan.next_segm[static_cast<std::size_t>(i) + 1]) {
    const int ok = test(plan, i, name, elems);
    if (ok == kNoExpression) return base::Fail(missing(i));
    if (ok) return curr = i;
    if (i != curr && loop_start(i)) break;
  }
  // Backward.
  for (int i = curr - 1; i >= 0; --i) {
    if (plan.segm[static_cast<std::size_t>(i)] < 0) continue;
    const int ok = test(plan, i, name, elems);
    if (ok == kNoExpression) return base::Fail(missing(i));
    if (ok) return curr = i;
    if (loop_start(i)) break;
  }
  // Every loop start.
  for (int i = 0; i < count; ++i) {
    if (plan.segm[static_cast<std::size_t>(i)] < 0 || !loop_start(i)) continue;
    const int ok = test(plan, i, name, elems);
    if (ok == kNoExpression) return base::Fail(missing(i));
    if (ok) return curr = i;
  }
  return -1;
}

base::Error EDIMatcher::run(Map& mp, std::istream& r, Output& out) {
  Warnings.clear();
  if (base::Error err = mp.CompileScripts()) return err;
  parser::X12 reader(r);
  // The elements are read as views of the segment and copied only into
  // the values they give; a long element is handed on by the storage the
  // segment was read into (below).
  reader.UseViews();

  regCache.clear();
  for (const auto& it : mp.Items) {
    if (it->Constant.empty()) continue;
    auto re = regex::Regexp::Compile(it->Constant);
    if (!re) return base::Errorf("invalid constant or qualifier for item %s", base::Quote(it->Name));
    regCache.insert_or_assign(it->ID, std::move(*re));
  }
  auto expression = [&](const Item& it) -> const regex::Regexp* {
    auto f = regCache.find(it.ID);
    return f == regCache.end() ? nullptr : &f->second;
  };

  Plan plan;
  const std::size_t count = mp.Items.size();
  plan.items.reserve(count);
  plan.region.reserve(count);
  plan.segm.assign(count, -1);
  int region = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Item* it = mp.Items[i].get();
    plan.items.push_back(it);
    if (it->IsLoopStart()) ++region;
    plan.region.push_back(region);
    if (it->Type != Segm) continue;
    plan.segm[i] = static_cast<int>(plan.segms.size());
    Plan::Segm s;
    s.tag = Plan::Of(it->Constant.empty() ? nullptr : expression(*it));
    s.nested = mp.Nested(it);
    int e = 0, c = 0;
    for (std::size_t k = 1; k < s.nested.size(); ++k) {
      const Item& el = *s.nested[k];
      if (el.Type == Elem) {
        ++e;
        c = 0;
      } else if (el.Type == Sub) {
        ++c;
      }
      if (!el.Constant.empty()) s.quals.push_back({e, c, Plan::Of(expression(el))});
    }
    plan.segms.push_back(std::move(s));
  }

  plan.next_segm.assign(count + 1, static_cast<int>(count));
  for (std::size_t i = count; i-- > 0;) {
    plan.next_segm[i] = plan.segm[i] >= 0 ? static_cast<int>(i) : plan.next_segm[i + 1];
  }
  if (mp.Items.empty()) return base::Error("no items in the mapping");
  mp.ClearData();
  curr = 0;
  int prev = -1;  // the segment item that matched last; none yet

  // Every warning counts; the tenth ends the file at once.
  auto warn = [&](std::string text) -> bool {
    Warnings.push_back(std::move(text));
    return Warnings.size() >= kMaxWarnings;
  };

  while (reader.Scan()) {
    const std::string& name = reader.Segment().Name;
    const std::span<const parser::ElementView> elems = reader.Views();
    auto found = match(plan, name, elems);
    if (!found) return found.error();
    if (*found < 0) {
      if (warn(fmt::sprintf("Segment %s does not match any items in the map", base::QuoteClip(reader.RawView())))) {
        return ErrTooManyErrors();
      }
      continue;
    }
    const int at = *found;
    const Item* item = plan.items[static_cast<std::size_t>(at)];
    const int prev_region = prev < 0 ? 0 : plan.region[static_cast<std::size_t>(prev)];
    if (item->IsLoopStart() || plan.region[static_cast<std::size_t>(at)] != prev_region) {
      if (base::Error err = out.Write()) return err;
    }
    // The element items take the elements in turn; component items only
    // take components. An element item takes a simple element, or the
    // whole text of a composite where the map has a simple element (a
    // value holding the component separator): no value is lost, and the
    // elements after it still reach their items.
    const auto& nested = plan.segms[static_cast<std::size_t>(plan.segm[static_cast<std::size_t>(at)])].nested;
    std::size_t j = 0;
    for (Item* it : nested) {
      if (j >= elems.size()) break;
      if (it->Type == Sub && !elems[j].Sub) continue;
      if (it->Type == Elem && elems[j].Sub) {
        // Components that the map has no items for end where the next
        // element starts.
        while (j < elems.size() && elems[j].Sub && elems[j].SubIndex > 0) ++j;
        if (j >= elems.size()) break;
      }
      base::Error err;
      if (it->Type == Elem && elems[j].Sub) {
        std::string whole(elems[j].Text);
        for (++j; j < elems.size() && elems[j].Sub && elems[j].SubIndex > 0; ++j) {
          whole += reader.Separators().subelement;
          whole += elems[j].Text;
        }
        err = out.AddData(it, whole);
      } else if (elems[j].Text.size() >= kOwnAt) {
        err = out.AddOwned(it, reader.TakeText(j));
        ++j;
      } else {
        err = out.AddData(it, elems[j].Text);
        ++j;
      }
      if (err && warn(err.message())) return ErrTooManyErrors();
    }
    prev = at;
  }
  if (base::Error err = out.Write()) return err;
  if (base::Error err = out.WriteLast()) return err;
  if (base::Error err = reader.Err()) return err;
  if (!Warnings.empty()) return ErrDuringProcessing();
  return {};
}

}  // namespace mapping
