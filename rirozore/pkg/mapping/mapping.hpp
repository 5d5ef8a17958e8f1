// Translator maps: the ordered list of items that ties the segments,
// elements and components of one EDI layout to the fields of a flat layout,
// with the map's header settings; the map file (CSV, ".vnmap") that holds
// them; and the control numbers that the map's scripts hand out, kept in a
// control-number file beside the map.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/files/input.hpp"
#include "rirozore/pkg/tscript/tscript.hpp"

namespace mapping {

// The kind of an item.
using ItemType = int;
inline constexpr ItemType Segm = 0;  // a segment
inline constexpr ItemType Elem = 1;  // a simple element
inline constexpr ItemType Sub = 2;   // one component of a composite element

class Map;

struct Item {
  int ID = 0;  // unique within the map; lookups and scripts name items by it
  ItemType Type = Segm;
  std::string Name;        // what the item is shown as
  std::string MappedName;  // the flat field it maps to; empty: not mapped
  // Segment: an expression searched in the tag, and the tag written.
  // Element or component: a qualifier expression that the text must match,
  // and the value written when the flat data gives none.
  std::string Constant;
  std::string Function;    // the item's script or a built-in script's name
  std::string SampleData;  // first value of the last file translated; not stored
  // Empty: an ordinary item. Otherwise the item starts a loop: the marker -1,
  // then the IDs of items whose latest value every record of the loop repeats.
  std::vector<int> Lookups;
  int Spread = 0;  // flat fields for repeated values in one record (0 and 1: one)

  bool IsLoopStart() const { return !Lookups.empty(); }
  bool operator==(const Item&) const = default;

  // --- Editing (edit.cpp) ---

  // "<Name> **LoopStart" for a loop start, "<Name>, Mapped to: %q" for a
  // mapped item, else the name.
  std::string String() const;
  // The same type and name.
  bool Same(const Item& other) const { return Type == other.Type && Name == other.Name; }
  void SetMapping(std::string_view mapping) { MappedName = mapping; }
  // Unmaps the item and takes its ID out of the lookups of every item of
  // `mp` (once from each, as RemoveLookup does).
  void RemoveMapping(Map& mp);
  // Maps the item to `loopName` and makes it a loop start (lookups it has
  // already stay).
  void SetLoopStart(std::string_view loopName);
  void RemoveLoopStart();
  void AddLookup(int id) { Lookups.push_back(id); }
  // Takes out the last entry `id`; nothing when there is none.
  void RemoveLookup(int id);
};

class ControlNumHold;

// A list of items, as the map and its copy list hold them.
using ItemList = std::vector<std::shared_ptr<Item>>;

// An entry that an input pattern matched and that was not translated: a
// folder, a named pipe, a device or a socket, a symbolic link (whatever it
// leads to), or a file whose name would make "$inputfile" name a folder.
struct SkippedInput {
  std::string path;
  std::string why;
};

// What Map::Run did. Warnings come only together with an error.
struct RunResult {
  std::vector<std::string> Warnings;
  base::Error Err;
  std::vector<SkippedInput> Skipped;
  // Every output published, in order (also that of a file translated with
  // warnings).
  std::vector<files::Made> Published;
};

// How Map::Run makes its outputs last.
struct RunOptions {
  // Every output's bytes are forced to the disk before it is named; the
  // caller then flushes the output folders' entries once (sys::SyncFolder).
  // Where the whole file system can be flushed at the end instead
  // (sys::SyncFileSystem) that is far cheaper for many small files.
  bool sync_each = false;
};

class Map {
 public:
  Map();
  ~Map();
  Map(Map&&) noexcept;
  Map& operator=(Map&&) noexcept;

  // Header settings, in file order.
  std::string UUID;
  std::string Name;
  std::string Direction;  // "output": flat to EDI; anything else: EDI to flat
  std::string EDIFormat;
  std::string FlatFormat;  // "csv", "xml" or "odbc"
  std::string Release;
  std::string TsNum;
  bool DetectSep = false;
  std::string Crlf;     // "crlf": CR LF after each segment terminator
  std::string SegmSep;  // segment terminator; "lf" is a line feed
  std::string ElemSep;
  std::string SubSep;
  std::string CSVSep;  // "tab", else its first character; empty: a comma
  // The items in map order: each segment item is followed by its element
  // and component items. Items are shared so that lists of the translation
  // and of the editing can point at them.
  std::vector<std::shared_ptr<Item>> Items;

  // Writes the map file format to `f` through a buffer and flushes it; the
  // first write error is returned.
  base::Error Save(std::ostream& f) const;
  // Writes the map as the whole new content of `file`: the old file stays
  // as it was until the new one is complete. Records `file` as the map's
  // file name on success.
  base::Error SaveFile(const std::string& file);

  // "map has non-unique IDs. Duplicate ID: %d. Reindex map or fix
  // manually." at the first ID that an earlier item has too.
  base::Error CheckUniqueIDs() const;
  // A segment item (found by its ID) with the items up to the next segment
  // item; an element or component item alone.
  std::vector<Item*> Nested(Item* it) const;
  // Whether both lie in the same loop region: the number of loop starts at
  // or before each is the same. An item not in the list (or none) is in
  // region 0. Items are compared by identity.
  bool IsSameLoop(const Item* item, const Item* other) const;
  // The first item with this ID, or null.
  Item* FindItem(int id) const;
  // The position of the first item with the ID of `it`; -1 when none.
  int findIndex(const Item* it) const;
  // Empties SampleData of every item.
  void ClearData();

  // The largest item ID handed out (new items take the next one).
  int maxID() const { return maxID_; }
  // The file the map was loaded from or last saved to; empty when none.
  const std::string& fileName() const { return fileName_; }
  // The copy list of the editing operations.
  std::vector<std::shared_ptr<Item>>& copied() { return copied_; }

  // --- Editing (edit.cpp) ---
  //
  // Operations that find an item (the item itself when it is in the list,
  // else the first item with its ID), or need an item to be in the list,
  // change nothing and fail with "no item with ID %d in the map" when there
  // is none.

  // A new item with the next ID (maxID + 1), not yet in the list.
  std::shared_ptr<Item> NewItem(ItemType typ, std::string_view name);
  // A new segment item whose tag (Constant) is `qual`.
  std::shared_ptr<Item> NewSegment(std::string_view name, std::string_view qual);
  std::shared_ptr<Item> NewElement(std::string_view name);
  std::shared_ptr<Item> NewSubElement(std::string_view name);
  // Appends the item to the list.
  void Add(std::shared_ptr<Item> it) { Items.push_back(std::move(it)); }
  // Raises maxID to the largest ID in the list; never lowers it.
  void ResetMaxID();

  // The segment item at or before `child` (itself for a segment item); null
  // when `child` is not in the list or no segment item comes before it.
  Item* FindSegm(const Item* child) const;
  // The tag (Constant) of the segment item that owns the item `id`, and the
  // item's position among the items after it from 0 (-1 for the segment
  // item itself).
  base::Result<std::pair<std::string, int>> FindSegmentAndPos(int id) const;
  // Nested in reverse: the last child first, the segment item last.
  std::vector<Item*> NestedReversed(Item* it) const;
  // Whether an item of Nested(it) after position `index` has a Constant.
  bool HasQualifierBelow(int index, Item* it) const;
  // The position of the first segment item after `after`, or -1.
  int findSegmBelow(const Item* after) const;

  // Puts `it` right after the item with the ID of `after`.
  base::Error insert(const Item* after, std::shared_ptr<Item> it);
  // Puts `it`, with its elements when it is a segment item of the list,
  // right after `after`. An item of the list moves there with its elements.
  base::Error Insert(const Item* after, std::shared_ptr<Item> it);
  // Inserts `items` before the first segment item that follows `after`
  // (after the whole segment of `after`) and returns that position; -1, and
  // nothing inserted, when no segment item follows or `after` is not in the
  // list.
  int InsertAfterSegm(const Item* after, const ItemList& items);
  // Takes the item with the ID of `it` out of the list, and its ID out of
  // every item's lookups.
  base::Error deleteItem(const Item* it);
  // Takes the item and its elements out of the list; returns them as
  // NestedReversed gives them.
  base::Result<ItemList> Delete(Item* it);
  // A copy of the item with the next ID: every field but Spread (0).
  std::shared_ptr<Item> copy(const Item& it);
  // Adds copies of the item and its elements to the copy list.
  base::Error Copy(Item* it);
  // Puts fresh copies of the copy list, each with a new ID, right after
  // `after`, in the order they were copied; pasting again pastes new copies.
  base::Error Paste(const Item* after);
  // Copy, then Delete.
  base::Error Cut(Item* it);
  // Numbers the items 1, 2, 3, ... in list order and follows the lookups.
  void Reindex();

  // Writes the map to standard output (or `out`), one line per item.
  void Print() const;
  void Print(std::ostream& out) const;
  // Whether the other map has, at every position of this map's list, an
  // item of the same type and name.
  bool Same(const Map& other) const;
  // Writes an example flat file: one CSV line per loop with its mapped
  // names, or an XML document with the items' sample data. An empty
  // `lineEnd` is CR LF.
  base::Error GenerateExample(std::ostream& writer, std::string_view lineEnd) const;
  // The items of the segment `segmID` of the transaction set `tsnum`, from
  // the X12 standard definition file of `release` in the folder `stdpath`:
  // the segment item, then an element item per simple element and a
  // sub-element item per component. New IDs; not put in the list. Empty
  // when the set has no such segment.
  base::Result<ItemList> LoadFromStandard(std::string_view stdpath, std::string_view release, std::string_view tsnum,
                                       std::string_view segmID);

  // --- Scripts and control numbers of the file being translated ---
  //
  // Each input file is translated between CompileScripts and one of
  // SaveControlNum (the file went well) or ReleaseControlNum (it did not).
  // When the map's scripts hand out control numbers, CompileScripts takes
  // the lock of the map's control-number file (within the process and
  // between processes) and keeps it until then, so that two runs with the
  // same map never hand out the same number. (So one thread ends a file
  // before it starts one with another Map of the same map file.)

  // Starts a file: a new Scripts object (counters at 0), the script of every
  // item compiled (a script compiled for an earlier file of this map is
  // reused while its text is the same), the control numbers read from the
  // control-number file. Fails on the first script that does not compile
  // and when an existing control-number file cannot be read or decoded; a
  // missing one gives 1, 1, 1.
  base::Error CompileScripts();
  // Reads the control-number file into the scripts' ControlNum.
  base::Error LoadControlNum();
  // Ends a file that went well: writes the control numbers back when a
  // control-number operation ran, then lets go of the lock.
  base::Error SaveControlNum();
  // Ends a file without writing the control numbers; the next file starts
  // from the stored ones again.
  void ReleaseControlNum();
  // "controlnum-<map file name without .vnmap>.json" in the map's folder.
  std::string ControlNumFile() const;
  // --- Translation (translate.hpp) ---

  // Translates every file that the pattern `input` matches (wildcards also
  // in folder names; name order), one after the other, into an output file
  // named by `output` with its macros (rirozore/pkg/macro): flat to EDI when
  // Direction is "output", EDI to flat otherwise. An output is published
  // under its name only once its file is translated (and its control
  // numbers are stored): never over another file, under the next free
  // "_2", "_3", ... name when the name is taken. The first failing file ends
  // the run: "file: %q, %v" with the input path, and its warnings. A
  // folder of the pattern (before its first wildcard) that does not exist
  // is an error.
  RunResult Run(std::string_view input, std::string_view output, RunOptions options = {});

  // The scripts of the file being translated; null before CompileScripts.
  tscript::Scripts* scripts() const { return scripts_.get(); }

 private:
  friend base::Result<Map> Load(std::istream& f);
  friend base::Result<Map> LoadFile(const std::string& file);

  int maxID_ = 0;
  std::vector<std::shared_ptr<Item>> copied_;
  std::unique_ptr<tscript::Scripts> scripts_;
  std::string fileName_;
  std::unique_ptr<ControlNumHold> hold_;
};

// Reads the map file format; on any error no map. A map from flat to EDI
// whose separators would make an interchange that cannot be read back (the
// element and component separators not one byte each, any two of the three
// the same, or the terminator holding one of the others) is refused.
base::Result<Map> Load(std::istream& f);
// Reads the map file `file` and records it as the map's file name.
base::Result<Map> LoadFile(const std::string& file);

}  // namespace mapping
