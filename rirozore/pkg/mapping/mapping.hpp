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
#include <vector>

#include "lib/base/error.hpp"
#include "rirozore/pkg/tscript/tscript.hpp"

namespace mapping {

// The kind of an item.
using ItemType = int;
inline constexpr ItemType Segm = 0;  // a segment
inline constexpr ItemType Elem = 1;  // a simple element
inline constexpr ItemType Sub = 2;   // one component of a composite element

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
};

class ControlNumHold;

// An entry that an input pattern matched and that was not translated: a
// named pipe, a device or a socket (or a link to one).
struct SkippedInput {
  std::string path;
  std::string why;
};

// What Map::Run did. Warnings come only together with an error.
struct RunResult {
  std::vector<std::string> Warnings;
  base::Error Err;
  std::vector<SkippedInput> Skipped;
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
  // the run: "file: %q, %v" with the input path, and its warnings.
  RunResult Run(std::string_view input, std::string_view output);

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

// Reads the map file format; on any error no map.
base::Result<Map> Load(std::istream& f);
// Reads the map file `file` and records it as the map's file name.
base::Result<Map> LoadFile(const std::string& file);

}  // namespace mapping
