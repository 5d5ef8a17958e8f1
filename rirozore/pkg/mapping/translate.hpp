// The lite translator: EDI to flat (EDIMatcher reads an X12 interchange and
// FlatOutput writes CSV or XML records) and flat to EDI (FlatMatcher reads
// CSV or flat XML records and EDIOutput writes X12 segments), each as a map
// describes. Map::Run (mapping.hpp) runs them over a set of input files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/parser/segment.hpp"
#include "lib/parser/x12.hpp"
#include "lib/regex/regex.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"

namespace mapping {

// Where the writers put their bytes. The writers gather what they write and
// hand it on in large pieces; a failure is the writer's first error.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Error Write(std::string_view bytes) = 0;
};

// A Writer that keeps everything in a text.
class StringWriter : public Writer {
 public:
  base::Error Write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

// What a translation writes to: a value for an item, then Write whenever a
// record or a set of segments is complete, WriteLast at the end.
class Output {
 public:
  virtual ~Output() = default;
  // Stores a value for an item.
  virtual base::Error AddData(Item* item, std::string_view data) = 0;
  // Writes what is pending.
  virtual base::Error Write() = 0;
  // Writes what closes the output and hands on everything still gathered.
  virtual base::Error WriteLast() = 0;
  // Stores a value whose storage the caller gives up: a writer may keep
  // that rather than a copy, so a long value stands in memory once.
  virtual base::Error AddOwned(Item* item, std::string&& data) { return AddData(item, data); }
  // Stores a value that stays valid until the next Write: a writer may keep
  // the view rather than a copy.
  virtual base::Error AddView(Item* item, std::string_view data) { return AddData(item, data); }
};

// What an item keeps as its SampleData of a value: the value, or the first
// kSampleBytes of a longer one (cut at a character's start), so that a long
// value is not held a second time only to be shown.
inline constexpr std::size_t kSampleBytes = 4096;
void SetSample(Item* item, std::string_view data);

// "too many errors": the tenth warning of a file ends it at once.
const base::Error& ErrTooManyErrors();
// "errors during processing": the file was translated to its end, with
// warnings.
const base::Error& ErrDuringProcessing();

// A mapped name as an XML tag: without blanks, apostrophes, backslashes,
// slashes, double quotes, parentheses and square brackets.
std::string cleanTag(std::string_view s);

// The position of each item of a map, found by the item's address: the
// writers look an item up for every value they are handed.
class ItemIndex {
 public:
  void Build(const Map& mp);
  // The item's position in the map, or -1.
  int Find(const Item* item) const {
    if (slots_.empty()) return -1;
    for (std::size_t at = Hash(item);; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (s.item == item) return s.pos;
      if (s.item == nullptr) return -1;
    }
  }

 private:
  struct Slot {
    const Item* item = nullptr;
    int pos = -1;
  };
  std::size_t Hash(const Item* item) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(item) >> 4) * 0x9E3779B97F4A7C15ull >> shift_);
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int shift_ = 63;
};

// --- EDI to flat ---

struct FlatField {
  mapping::Item* Item = nullptr;
  int Index = 0;  // position in its record layout
  std::string Value;
  bool Lookup = false;  // repeats the value of an item of an earlier loop
  std::size_t loop = 0;  // its record layout
  bool scripted = false;  // its item has a script in the file being translated
  std::string tag;  // the XML tag of its item's mapped name, made once per file
};

// Collects the values of one X12 input in record layouts, one layout per
// mapped loop start, and writes a record of each layout that holds values
// whenever the input enters a new loop instance.
class FlatOutput : public Output {
 public:
  ~FlatOutput() override;

  base::Error AddData(Item* item, std::string_view data) override;
  base::Error AddOwned(Item* item, std::string&& data) override;
  base::Error Write() override;
  base::Error WriteLast() override;

  // The fields of each item (its own, then its lookup fields) and the
  // record layouts, in map order.
  const std::vector<FlatField*>& Fields(const Item* item) const;
  const std::vector<std::vector<FlatField*>>& Loops() const { return Loops_; }
  std::string FlatFormat;
  base::Error Err;  // the first write error; nothing more is written after it

 private:
  friend base::Result<std::unique_ptr<FlatOutput>> NewFlatOutput(Map& mp, Writer& w);
  FlatOutput(Map& mp, Writer& w) : w_(&w), mp_(&mp) {}
  FlatField* addField(Item* item, bool lookup);
  base::Error writeCSV(std::size_t loop);
  base::Error writeXML(std::size_t loop);
  base::Error script(const FlatField& f, std::string* text);
  void findScripts();
  base::Error hand(bool all);
  base::Error add(Item* item, std::string_view data, std::string* owned);
  // Appends `text` escaped as XML text, handing the buffer on in between
  // when it is long.
  base::Error putEscaped(std::string_view text);

  std::vector<std::unique_ptr<FlatField>> store_;
  ItemIndex index_of_;
  std::vector<std::vector<FlatField*>> fields_;  // by the item's position in the map
  const tscript::Scripts* scripts_seen_ = nullptr;
  std::vector<std::vector<FlatField*>> Loops_;
  // Own fields with a value, per layout: a layout with none writes nothing.
  std::vector<int> filled_;
  Writer* w_;
  bool csv_ = false;
  char32_t comma_ = ',';
  int index_ = 0;
  bool headerXML_ = false;
  Map* mp_;
  std::string buf_;
  std::vector<std::string_view> texts_;
  std::vector<std::string> scratch_;
};

// Builds the record layouts of the map: "element %q is mapped but does not
// have parent loop. Checkmark parent loop." for a mapped item before the
// first mapped loop start; an error for a lookup of an item the map does not
// have.
base::Result<std::unique_ptr<FlatOutput>> NewFlatOutput(Map& mp, Writer& w);

// Reads one X12 input and hands each element's text to the item of the map
// that describes it.
class EDIMatcher {
 public:
  EDIMatcher();
  ~EDIMatcher();
  // Translates the whole input. Ends the map's file: its control numbers
  // are written back when it went well and let go otherwise.
  base::Error Run(Map& mp, std::istream& r, Output& out);

  std::vector<std::string> Warnings;  // of the current input

 private:
  struct Plan;
  base::Error run(Map& mp, std::istream& r, Output& out);
  base::Result<int> match(const Plan& plan, std::string_view name, std::span<const parser::ElementView> elems);
  // 1 when the segment item `at` takes the segment, 0 when not,
  // kNoExpression when the item has no expression to test.
  static constexpr int kNoExpression = -1;
  int test(const Plan& plan, int at, std::string_view name, std::span<const parser::ElementView> elems) const;

  std::unordered_map<int, regex::Regexp> regCache;
  int curr = 0;
};

// --- Flat to EDI ---

struct EDIField {
  mapping::Item* Item = nullptr;
  std::string Value;  // pending; empty when none
  bool scripted = false;  // its item has a script in the file being translated
  bool sub = false;  // its item is a component item
  // A pending value that the field only views (AddView) instead of Value.
  std::string_view borrowed;
  bool borrowing = false;
  std::string_view Pending() const { return borrowing ? borrowed : std::string_view(Value); }
};

// Keeps one pending value per map item and writes, at each Write, every
// segment of the map that has values, in map order.
class EDIOutput : public Output {
 public:
  base::Error AddData(Item* item, std::string_view data) override;
  base::Error AddView(Item* item, std::string_view data) override;
  base::Error Write() override;
  base::Error WriteLast() override;

  // One group per segment item: its field, then one per element and
  // component item.
  const std::vector<std::vector<EDIField>>& Loops() const { return Loops_; }
  base::Error Err;  // the first write error; nothing more is written after it

 private:
  friend std::unique_ptr<EDIOutput> NewEDIOutput(Map& mp, Writer& w);
  EDIOutput(Map& mp, Writer& w) : w_(&w), mp_(&mp) {}
  base::Error writeGroup(std::vector<EDIField>& group);
  // Where `text` first holds a byte no value may hold; its size if nowhere.
  std::size_t FirstRefused(std::string_view text) const;
  base::Error hand(bool all);
  EDIField* fieldOf(Item* item);
  // Appends `text`; a long one goes to the writer as it stands.
  base::Error put(std::string_view text);

  std::vector<std::vector<EDIField>> Loops_;
  struct Where {
    EDIField* field;
    std::size_t group;
  };
  ItemIndex index_of_;
  std::vector<Where> byItem_;  // by the item's position in the map
  const tscript::Scripts* scripts_seen_ = nullptr;
  std::vector<unsigned char> pending_;  // per group: a value came since its last write
  std::vector<std::size_t> dirty_;  // the groups pending_ marks
  // The segment writeGroup is making: its separators and texts, and what
  // the scripts made of the values, by field.
  struct Part {
    std::string_view sep;
    std::string_view text;
    std::size_t field;
  };
  std::vector<Part> parts_;
  std::vector<std::string> made_;
  std::vector<EDIField*> lent_;  // fields that took a view since the last write
  Writer* w_;
  Map* mp_;
  std::string term_;
  std::array<bool, 256> seps_{};  // bytes no written value may hold
  std::string buf_;
};

std::unique_ptr<EDIOutput> NewEDIOutput(Map& mp, Writer& w);

// Reads CSV records or a flat XML document and hands each record's fields
// to the mapped items of the record's loop.
class FlatMatcher {
 public:
  // Translates the whole input; ends the map's file as EDIMatcher::Run does.
  base::Error Run(Map& mp, std::istream& r, Output& out);

  std::vector<std::string> Warnings;  // this direction records none

 private:
  base::Error run(Map& mp, std::istream& r, Output& out);

  std::vector<std::vector<Item*>> layout;
  bool posBased = false;
};

}  // namespace mapping
