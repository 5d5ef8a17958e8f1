// The options of one validation run and the findings of its current file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "pkg/valid/runtime.hpp"
#include "pkg/valid/stats.hpp"
#include "pkg/validstd/metadata.hpp"

namespace valid {

// One substitution of a value in generated 997 or 999 acknowledgements.
struct Sub99x {
  int transaction = 0;  // 997 or 999
  std::string segment;  // "ISA", "GS" or "ST"
  int element = 0;      // position of the element in the generated segment
  std::string value;
};

// One element of a generated segment: its text, and whether it echoes a
// received or an operator's value (an identifier, a control number, a
// version); only those get separator characters blanked, never tags,
// qualifiers, codes or generated values.
struct AckElement {
  AckElement(std::string t) : text(std::move(t)) {}  // NOLINT: a generated value
  AckElement(const char* t) : text(t) {}             // NOLINT
  std::string text;
  bool echoed = false;
};

inline AckElement Echo(std::string text) {
  AckElement e(std::move(text));
  e.echoed = true;
  return e;
}

// What an item tells the 997 and 999 besides its acknowledgement code (see
// ReportItem): the AK3/IK3 code and the missing segment's ID, and for an
// element error its AK4/IK4.
struct AckNote {
  int segmentCode = 8;
  std::string missing;  // the xpath of a missing segment
  bool listed = true;  // false: a repeat of a finding already listed
  int elementCode = 0;  // 0: no element error
  int elemPos = 0;
  int compPos = 0;
  int repPos = 0;
  std::string elemRef;
  bool copyValue = false;
};

// What Add reads from the check state of the segment under test.
struct ItemSite {
  std::string_view segmId;
  std::string_view currPath;
  std::string_view isaControl;
  std::string_view gsControl;
  std::string_view tsControl;
  int64_t segmIndex = 0;
  int64_t seCount = 0;
  // The texts of the segments read last, the current one last.
  valid::Trace trace;
  // Where the copies of the ISA, GS and ST in force stand in the
  // Runtime's envelope list (-1: none yet), so that findings can be told
  // apart by position when control numbers repeat.
  int64_t isaAt = -1;
  int64_t gsAt = -1;
  int64_t stAt = -1;
  // An item that names its acknowledgement code itself: the unit (the
  // index of its ISA, GS or ST copy; -1: none, the item is the file's) and
  // the code. Such an item is no AK3 line. Without it, Add takes the unit
  // from the segment: an interchange fault ("024") for ISA and IEA, a group
  // fault for GS and GE, else a fault of the set in force ("5"), of the
  // group outside sets, of the interchange outside groups.
  bool coded = false;
  int64_t codedAt = -1;
  std::string_view code;
  // What the item tells the 997 and 999 besides that code.
  AckNote ack;
};

// A file of the input pattern that the run passed over (a named pipe, a
// device, a socket), with the reason.
struct Skipped {
  std::string path;
  std::string why;
};

// The options of one run; the defaults are those of NewValidation.
struct Validation {
  std::string InputGlob;   // pattern of the input files, folder included
  std::string SuccessDir;  // receives a file without items; empty: it stays
  std::string FailDir;     // receives a file with items or a critical error
  std::string OutputFile = "{input}_{date}{time}_out";
  std::string OutputDir;  // empty: the input file's folder
  bool OutHTML = false;
  bool OutTxt = false;
  bool OutCSV = false;
  bool Out997 = false;
  bool Out999 = false;
  bool OutTA1 = false;
  bool OutCLI = false;
  std::vector<valid::Sub99x> Sub99x;
  bool AK2 = false;
  bool AK3 = false;
  bool CRLF = false;
  std::string Segmsep;  // empty: those of the input file
  std::string Elemsep;
  std::string Subelemsep;
  bool Trace = false;
  bool Unique = false;  // keep the first item per segment tag, code and xpath
  int Limit = 50;       // the most items kept per file
  std::string Exclude;  // comma list of segment tags whose items are dropped
  std::set<std::string, std::less<>> excl;  // the tags of Exclude, built by Execute
  std::string InputDir;
  std::string InputFileBase;
  Runtime runtime;
  // The entries of the last run's input pattern that were not read.
  std::vector<valid::Skipped> skipped;
  // The inputs of the last run that could not be answered (a critical
  // error: a file that cannot be read, a standards database that cannot be
  // opened, an output or a move that fails), with the error's text.
  std::vector<valid::Skipped> failed;
  // A stop of the job: the run ends at the next input (the check under way
  // at its next segment), also while it waits for an input folder's lock.
  std::stop_token Stop;
  // Control numbers taken ahead, in one update of the file, for the outputs
  // of the run's files (ISA, GS, ST): nextCtrlNum hands them out first;
  // what is left when the run ends is never handed out.
  struct CtrlBlock {
    int64_t next = 0;
    int64_t left = 0;
  };
  CtrlBlock ctrlBlock[3];
  // The files of the run still to answer, the current one included: the
  // numbers are taken ahead for as many files like the current one.
  int64_t ctrlFiles = 1;

  // Sets one output flag per item of the comma list: "html", "csv", "txt",
  // "997", "999", "ta1", "cli", each taken without the blanks around it and
  // in any letter case; empty items are passed over. An unknown item is an
  // error naming it, and then no flag is set; so is a list of blanks and
  // commas only (the empty list sets none). Flags are only ever set.
  base::Error SetOutputFormat(std::string_view list);

  // Adds an item for the segment under test: dropped when its tag is
  // excluded, when Unique is set and its id was seen, or when Limit items
  // are kept already. Its fault is noted for the acknowledgements (see
  // ItemSite) even when the uniqueness switch or the limit drops it.
  void Add(std::string_view code, const ItemSite& runner, std::string message, std::string value,
           std::vector<std::string> expected);

  const std::vector<ReportItem>& Items() const { return runtime.items; }
  int ItemsCount() const { return static_cast<int>(runtime.items.size()); }
  bool HasAnyErrors() const { return !runtime.items.empty(); }

  // The items of an interchange and group (ISA13, GS06) and, when `set` is
  // not empty, of the transaction set with that ST02; in order.
  std::vector<ReportItem> GetFilteredItems(std::string_view interchange, std::string_view group,
                                           std::string_view set) const;
  bool HasErrors(std::string_view interchange, std::string_view group, std::string_view set) const;

  // The schema of a transaction set of a release ("4010", ...), from the
  // process-wide cache or loaded from the release's standards database in
  // StdDir() on a loader thread; a stop request in the run's stop queue
  // while it loads gives ErrInterrupt. A failed load is not cached.
  base::Result<std::shared_ptr<const validstd::Metadata>> LoadMetadata(std::string_view release,
                                                                       int64_t tsNumber);
  // Whether the standards database of a release defines the segment `id`
  // (for any of its sets); a database that cannot be read defines none.
  // The answers are kept for the process.
  static bool SegmentDefined(std::string_view release, std::string_view id);

  // The run: every file of InputGlob in name order is checked, gets its
  // outputs and is moved to SuccessDir or FailDir. The first critical error
  // (a file that cannot be checked, an output that cannot be written, a
  // move that fails) ends the run; the counts are those of the files
  // finished before it. `notifier.Done()` is called on every way out.
  std::pair<Stats, base::Error> Execute(Notifier& notifier);
  // One file: the number of its items, or the error that ends the run.
  std::pair<int, base::Error> execute(const std::string& fileName);
  // The path of the current file's output with the extension `ext`.
  std::string CreateFileName(std::string_view ext) const;
  // Moves the file into `folder` under its own name, or under the next free
  // "_2", "_3", ... name when that is taken; never replaces a file.
  base::Error MoveFile(const std::string& fileName, const std::string& folder) const;

  // Parses a comma list of substitutions ("ISA06=MYID,GS02=MYAPP") for the
  // acknowledgement `transaction` (997 or 999) and appends them to Sub99x.
  // An ISA value longer than its fixed-width field is refused.
  base::Error SetSub99x(int transaction, std::string_view list);
  // The value of element `element` of a generated segment made from the
  // received `segment`: a substitution for the segment's tag, else the
  // received element at `index`.
  std::string Subst(const SegmentData& segment, size_t index, int transaction, int element) const;
  // The same with the tag of the substitution given apart from the segment
  // the value comes from (ST03 of an acknowledgement comes from GS08).
  std::string SubstAs(std::string_view tag, const SegmentData& segment, size_t index, int transaction,
                      int element) const;
  // Appends one segment of an acknowledgement to `buffer`: the elements
  // joined with the element separator, the segment terminator and, with
  // CRLF, CR LF. A separator character inside an echoed value becomes a
  // blank, so a value cannot split its element or start a segment; the
  // other elements are written as they are.
  void WriteOut(const std::vector<AckElement>& elements, std::string& buffer) const;

  // Hands out the next control number for "ISA", "GS" or "ST" and stores
  // the one after it in "controlnum.json" of CtrlDir(); numbers go from 1
  // to 99999999 and then start again at 1. Any other name gives 1. A number
  // that cannot be stored is not handed out (the error says why); a file
  // that is there but cannot be read or decoded is an error too.
  base::Result<int64_t> nextCtrlNum(std::string_view name);
  base::Result<int64_t> GetControlNumber(std::string_view name) { return nextCtrlNum(name); }
  // Takes `isa`, `gs` and `st` numbers in one update into ctrlBlock (any
  // left from before are dropped); ClearCtrlNums drops them.
  base::Error ReserveCtrlNums(int64_t isa, int64_t gs, int64_t st);
  void ClearCtrlNums();
};

Validation NewValidation();

}  // namespace valid
