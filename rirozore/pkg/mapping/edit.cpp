// Editing a map: making, finding, moving, copying and deleting items,
// renumbering, printing and comparing maps, example flat files, and the
// items of a segment built from a standard definition file.
#include <algorithm>
#include <iostream>
#include <ostream>
#include <unordered_map>

#include "lib/base/quote.hpp"
#include "lib/base/utf.hpp"
#include "lib/normbook/normbook.hpp"
#include "lib/xml/reader.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"
#include "rirozore/pkg/mapping/translate.hpp"

namespace mapping {

namespace {

base::Error NoItem(int id) { return base::Errorf("no item with ID %d in the map", id); }

// The position of the item itself (not of another item with its ID).
int IndexOf(const ItemList& items, const Item* it) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].get() == it) return static_cast<int>(i);
  }
  return -1;
}

// Where an operation finds the item it is handed: the item itself when it
// is in the list, otherwise the first item with its ID. A map file edited by
// hand can hold an ID twice; the item that was picked is then the one that
// moves, goes or is copied, not an earlier one that shares its ID.
int Locate(const Map& m, const Item* it) {
  int at = IndexOf(m.Items, it);
  return at >= 0 ? at : m.findIndex(it);
}

// The items of the list from `at` on that Nested gives for the item there: a
// segment item with the items up to the next segment item, another item
// alone.
ItemList GroupAt(const ItemList& items, int at) {
  auto first = items.begin() + at;
  auto end = first + 1;
  if ((*first)->Type == Segm) {
    while (end != items.end() && (*end)->Type != Segm) ++end;
  }
  return ItemList(first, end);
}

// Takes every entry `id` out of every item's lookups. The marker -1 that
// makes an item a loop start is never taken out.
void DropLookups(ItemList& items, int id) {
  if (id == -1) return;
  for (auto& it : items) std::erase(it->Lookups, id);
}

}  // namespace

// --- Item ---

std::string Item::String() const {
  if (IsLoopStart()) return Name + " **LoopStart";
  if (!MappedName.empty()) return fmt::sprintf("%s, Mapped to: %s", Name, base::Quote(MappedName));
  return Name;
}

void Item::RemoveMapping(Map& mp) {
  MappedName.clear();
  if (ID == -1) return;  // the loop-start marker is not this item
  for (auto& it : mp.Items) it->RemoveLookup(ID);
}

void Item::SetLoopStart(std::string_view loopName) {
  MappedName = loopName;
  if (Lookups.empty()) Lookups.push_back(-1);
}

void Item::RemoveLoopStart() {
  MappedName.clear();
  Lookups.clear();
}

void Item::RemoveLookup(int id) {
  auto last = std::find(Lookups.rbegin(), Lookups.rend(), id);
  if (last != Lookups.rend()) Lookups.erase(std::next(last).base());
}

// --- Making and finding items ---

std::shared_ptr<Item> Map::NewItem(ItemType typ, std::string_view name) {
  auto it = std::make_shared<Item>();
  it->ID = ++maxID_;
  it->Type = typ;
  it->Name = name;
  return it;
}

std::shared_ptr<Item> Map::NewSegment(std::string_view name, std::string_view qual) {
  auto it = NewItem(Segm, name);
  it->Constant = qual;
  return it;
}

std::shared_ptr<Item> Map::NewElement(std::string_view name) { return NewItem(Elem, name); }

std::shared_ptr<Item> Map::NewSubElement(std::string_view name) { return NewItem(Sub, name); }

void Map::ResetMaxID() {
  for (const auto& it : Items) maxID_ = std::max(maxID_, it->ID);
}

Item* Map::FindSegm(const Item* child) const {
  Item* segm = nullptr;
  for (const auto& it : Items) {
    if (it->Type == Segm) segm = it.get();
    if (it.get() == child) return segm;
  }
  return nullptr;
}

base::Result<std::pair<std::string, int>> Map::FindSegmentAndPos(int id) const {
  std::string constant;
  int pos = -1;
  for (const auto& it : Items) {
    if (it->Type == Segm) {
      constant = it->Constant;
      pos = -1;
    } else {
      ++pos;
    }
    if (it->ID == id) return std::pair{constant, pos};
  }
  return base::Fail(NoItem(id));
}

std::vector<Item*> Map::NestedReversed(Item* it) const {
  std::vector<Item*> out = Nested(it);
  std::reverse(out.begin(), out.end());
  return out;
}

bool Map::HasQualifierBelow(int index, Item* it) const {
  std::vector<Item*> nested = Nested(it);
  for (std::size_t i = 0; i < nested.size(); ++i) {
    if (static_cast<int>(i) > index && !nested[i]->Constant.empty()) return true;
  }
  return false;
}

int Map::findSegmBelow(const Item* after) const {
  int at = IndexOf(Items, after);
  if (at < 0) return -1;
  for (std::size_t i = static_cast<std::size_t>(at) + 1; i < Items.size(); ++i) {
    if (Items[i]->Type == Segm) return static_cast<int>(i);
  }
  return -1;
}

// --- Changing the list ---

base::Error Map::insert(const Item* after, std::shared_ptr<Item> it) {
  int at = Locate(*this, after);
  if (at < 0) return NoItem(after ? after->ID : 0);
  Items.insert(Items.begin() + at + 1, std::move(it));
  return {};
}

base::Error Map::Insert(const Item* after, std::shared_ptr<Item> it) {
  int to = Locate(*this, after);
  if (to < 0) return NoItem(after ? after->ID : 0);
  int from = IndexOf(Items, it.get());
  if (from < 0) return insert(after, std::move(it));  // a new item: no elements yet
  // An item of the list moves, a segment item with its elements.
  int end = from + 1;
  if (it->Type == Segm) {
    while (end < static_cast<int>(Items.size()) && Items[static_cast<std::size_t>(end)]->Type != Segm) ++end;
  }
  if (to >= from && to < end) {
    if (to == from) return {};  // after itself: where it is
    return base::Errorf("item %d cannot be put after item %d, which belongs to it", it->ID, after->ID);
  }
  ItemList group(Items.begin() + from, Items.begin() + end);
  Items.erase(Items.begin() + from, Items.begin() + end);
  if (to > from) to -= end - from;
  Items.insert(Items.begin() + to + 1, group.begin(), group.end());
  return {};
}

int Map::InsertAfterSegm(const Item* after, const ItemList& items) {
  int at = findSegmBelow(after);
  if (at < 0) return -1;
  Items.insert(Items.begin() + at, items.begin(), items.end());
  return at;
}

base::Error Map::deleteItem(const Item* it) {
  int at = Locate(*this, it);
  if (at < 0) return NoItem(it ? it->ID : 0);
  const int id = Items[static_cast<std::size_t>(at)]->ID;
  Items.erase(Items.begin() + at);
  // An item that is gone cannot be looked up, whatever kind of item it was;
  // a lookup left behind would name no item (or, after a reindex, another
  // one). While another item has the same ID the lookups stay.
  if (!FindItem(id)) DropLookups(Items, id);
  return {};
}

base::Result<ItemList> Map::Delete(Item* it) {
  int at = Locate(*this, it);
  if (at < 0) return base::Fail(NoItem(it ? it->ID : 0));
  ItemList out = GroupAt(Items, at);
  std::reverse(out.begin(), out.end());
  for (const auto& x : out) deleteItem(x.get());
  return out;
}

std::shared_ptr<Item> Map::copy(const Item& it) {
  auto c = std::make_shared<Item>(it);
  c->ID = ++maxID_;
  c->Spread = 0;
  return c;
}

base::Error Map::Copy(Item* it) {
  int at = Locate(*this, it);
  if (at < 0) return NoItem(it ? it->ID : 0);
  ItemList group = GroupAt(Items, at);
  for (auto x = group.rbegin(); x != group.rend(); ++x) copied_.push_back(copy(**x));
  return {};
}

base::Error Map::Paste(const Item* after) {
  if (Locate(*this, after) < 0) return NoItem(after ? after->ID : 0);
  // The copy list keeps what was copied as it was; each paste puts in
  // copies of its own, so that no item stands twice in the list and every
  // pasted item has an ID of its own.
  for (const auto& x : copied_) insert(after, copy(*x));
  return {};
}

base::Error Map::Cut(Item* it) {
  if (base::Error err = Copy(it)) return err;
  auto gone = Delete(it);
  return gone ? base::Error() : gone.error();
}

void Map::Reindex() {
  std::unordered_map<int, int> renamed;  // old ID -> new ID
  for (const auto& it : Items) {
    for (int id : it->Lookups) {
      if (id != -1) renamed.emplace(id, 0);  // 0 until an item with that ID is found
    }
  }
  // The copy list's lookups name items of the list too; they follow them,
  // so that a later paste looks up the same items.
  for (const auto& it : copied_) {
    for (int id : it->Lookups) {
      if (id != -1) renamed.emplace(id, 0);
    }
  }
  int next = 0;
  for (auto& it : Items) {
    const int old = it->ID;
    it->ID = ++next;
    auto r = renamed.find(old);
    if (r != renamed.end()) r->second = it->ID;  // a later item with the same old ID wins
  }
  maxID_ = next;
  auto follow = [&](ItemList& items) {
    for (auto& it : items) {
      for (int& id : it->Lookups) {
        if (id != -1) id = renamed[id];
      }
    }
  };
  follow(Items);
  follow(copied_);
}

// --- Printing, comparing, examples ---

void Map::Print() const { Print(std::cout); }

void Map::Print(std::ostream& out) const {
  out << fmt::sprintf("%s, EDI: %s, Flat %s\n", UUID, base::Quote(EDIFormat), base::Quote(FlatFormat));
  for (const auto& it : Items) {
    if (it->Type == Elem || it->Type == Sub) out << "    ";
    out << it->String() << '\n';
  }
  out.flush();
}

bool Map::Same(const Map& other) const {
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (i >= other.Items.size() || !Items[i]->Same(*other.Items[i])) return false;
  }
  return true;
}

base::Error Map::GenerateExample(std::ostream& writer, std::string_view lineEnd) const {
  const std::string end = lineEnd.empty() ? std::string("\r\n") : std::string(lineEnd);
  std::string text;
  if (FlatFormat == "csv") {
    std::string sep = ",";
    if (CSVSep == "tab") {
      sep = "\t";
    } else if (!CSVSep.empty()) {
      int width = 0;
      base::DecodeRune(CSVSep, &width);
      sep = CSVSep.substr(0, static_cast<std::size_t>(width));
    }
    bool first = true;
    for (const auto& it : Items) {
      if (it->MappedName.empty()) continue;
      if (!first) text += it->IsLoopStart() ? end : sep;
      first = false;
      text += it->MappedName;
    }
    text += end;
  } else if (FlatFormat == "xml") {
    // One element per loop, holding an element per mapped item with the
    // value it had in the last file translated.
    text += "<edi>" + end;
    std::string open;  // the tag of the loop element still open
    for (const auto& it : Items) {
      const std::string tag = cleanTag(it->MappedName);
      if (tag.empty()) continue;
      if (it->IsLoopStart()) {
        if (!open.empty()) text += "</" + open + ">" + end;
        text += "<" + tag + ">" + end;
        open = tag;
        continue;
      }
      text += "    <" + tag + ">";
      xml::AppendEscapedText(&text, it->SampleData);
      text += "</" + tag + ">" + end;
    }
    if (!open.empty()) text += "</" + open + ">" + end;
    text += "</edi>" + end;
  } else {
    return {};
  }
  writer.write(text.data(), static_cast<std::streamsize>(text.size()));
  writer.flush();
  if (!writer) return base::Error("example: write failed");
  return {};
}

base::Result<ItemList> Map::LoadFromStandard(std::string_view stdpath, std::string_view release,
                                             std::string_view tsnum, std::string_view segmID) {
  auto std = normbook::LoadFile(stdpath, "x12", release);
  if (!std) return base::Fail(std.error());
  // The set comes as a completed copy; the standard stays as it was read.
  auto tr = std->LoadTransaction(tsnum);
  if (!tr) return base::Fail(tr.error());
  ItemList out;
  for (const normbook::Segment& seg : tr->Segms) {
    if (seg.SegmID != segmID) continue;
    out.push_back(NewSegment(seg.SegmID + " - " + seg.Name, seg.SegmID));
    for (const normbook::Element& el : seg.Elems) {
      if (el.Subs.empty()) {
        out.push_back(NewElement(el.Name));
        continue;
      }
      for (const normbook::Element& sub : el.Subs) out.push_back(NewSubElement(sub.Name));
    }
    break;
  }
  return out;
}

}  // namespace mapping
