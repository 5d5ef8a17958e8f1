// The options of one validation run and the findings of its current file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "pkg/valid/runtime.hpp"
#include "pkg/validstd/metadata.hpp"

namespace valid {

// One substitution of a value in generated 997 or 999 acknowledgements.
struct Sub99x {
  int transaction = 0;  // 997 or 999
  std::string segment;  // "ISA", "GS" or "ST"
  int element = 0;      // position of the element in the generated segment
  std::string value;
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

  // Sets one output flag per token of the comma list: "html", "csv", "txt",
  // "997", "999", "ta1", "cli", compared exactly. Others are ignored; flags
  // are only ever set.
  void SetOutputFormat(std::string_view list);

  // Adds an item for the segment under test: dropped when its tag is
  // excluded, when Unique is set and its id was seen, or when Limit items
  // are kept already. An item on an envelope segment marks that segment's
  // copy even when the uniqueness switch or the limit drops it.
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
};

Validation NewValidation();

}  // namespace valid
