// Item scripts: the small template language that turns the value about to
// be written for a map item into the value that is written.
//
// A script is text with actions between double braces. Text outside the
// actions is copied; an action is a pipeline of commands separated by "|",
// and the value of each command is handed to the next one as its last
// argument. A command is an operation of the script with its arguments
// (".FixedSpaceRight 15 .Input"), a field (".Input", ".ID",
// ".ControlNum.ISAControl", ".ControlNumGen"), the dot itself, a decimal
// integer, a quoted text ("..." with backslash escapes, or `...` as it
// stands) or a pipeline in parentheses. "{{- " and " -}}" remove the white
// space before or after the action. Nothing else is part of the language: a
// script reaches only its operations and fields, never a file, a program or
// the environment.
//
// A Scripts object serves the translation of one input file: it holds the
// compiled script of every item, the segment counters of the EDI writer, the
// control numbers and the values that scripts keep between items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"

namespace tscript {

// Control numbers wrap to 1 after this, so that "1%08d" keeps nine digits.
inline constexpr int64_t kMaxControlNum = 99999999;
// The longest width the fixed-width operations accept.
inline constexpr int64_t kMaxFixedLength = 100000;
// How deep parentheses may nest in one action.
inline constexpr int kMaxDepth = 32;

// Every error of a script that does not parse wraps ErrParse(), every error
// of a script that fails while it runs wraps ErrExec() (base::Is tells them
// apart). The texts name the item: "script of item 12, line 1: ...".
const base::Error& ErrParse();
const base::Error& ErrExec();

// The numbers that the next interchange, group and transaction set get.
struct ControlNums {
  int64_t ISAControl = 1;
  int64_t GSControl = 1;
  int64_t STControl = 1;
  bool operator==(const ControlNums&) const = default;
};

// A compiled script; immutable, so compiled scripts may be shared.
class Template;

// A stored script: its text (a built-in name already replaced by its
// template) and its compiled form.
struct pair {
  std::string script;
  std::shared_ptr<const Template> tmpl;
};

// The built-in scripts: an item whose script is one of these names runs the
// template beside it.
struct CommonFunc {
  std::string_view name;
  std::string_view script;
};
extern const CommonFunc CommonFuncs[11];
// The template of a built-in name, or `script` itself.
std::string_view Resolve(std::string_view script);

// `s` without white space (Unicode's) at its start and end, as the
// TrimSpace operation gives it; bytes that are not UTF-8 are not white space.
std::string_view TrimSpace(std::string_view s);

// Compiles a script named by `id` (the name shows in its errors).
base::Result<std::shared_ptr<const Template>> Parse(int id, std::string_view script);
// Whether a compiled script calls one of the control-number operations.
bool UsesControlNumbers(const Template& tmpl);

class Scripts {
 public:
  // Empty tables, counters at 0, every control number at 1.
  Scripts();
  ~Scripts();
  Scripts(const Scripts&) = delete;
  Scripts& operator=(const Scripts&) = delete;

  // Compiles `script` (a built-in name stands for its template) under the
  // name of `id` and stores it for `id`, replacing an earlier one. A script
  // that does not parse fails with an error that wraps ErrParse().
  base::Error Compile(int id, std::string_view script);
  // The stored script of `id`, or null.
  const pair* Compiled(int id) const;
  // Stores an already compiled script for `id` (one that another Scripts
  // object compiled from the same text), replacing an earlier one.
  void Adopt(int id, pair compiled);
  // Whether a stored script calls a control-number operation.
  bool UsesControlNumbers() const;

  // Runs the script of `id` on `input` and returns what it wrote; `input`
  // unchanged when `id` has no script. An error of the run (wrapping
  // ErrExec()) comes with no text.
  base::Result<std::string> Execute(int id, std::string_view input);
  // Compiles `script` as it stands (no built-in names), runs it once on
  // `data` and returns what it wrote; nothing is stored and ID stays.
  base::Result<std::string> CompileAndTest(std::string_view script, std::string_view data);
  // The texts of every stored script, in ascending byte order.
  std::vector<std::string> List() const;

  // Counts a segment that the EDI writer has written, by its tag: every
  // segment counts for SE01; ST starts the count at 2 (ST and its SE); SE
  // counts a transaction set for GE01 and advances the ST number; GS starts
  // the set count; GE counts a group for IEA01 and advances the GS number;
  // ISA starts the group count; IEA advances the ISA number.
  void RegisterSegment(std::string_view segm);

  // The fields that scripts read.
  int ID = 0;                // item whose script runs
  std::string Input;         // the value handed to it
  ControlNums ControlNum;    // the numbers in force
  bool ControlNumGen = false;  // a control-number operation ran

 private:
  friend class Exec;
  base::Result<std::string> Run(const Template& tmpl);

  std::unordered_map<int, pair> cache_;
  int64_t seCount_ = 0;
  int64_t geCount_ = 0;
  int64_t ieaCount_ = 0;
  std::unordered_map<std::string, std::string> variables_;
  std::unordered_map<int, std::string> prev_;
  // Working values of a run, one per node of the script being run.
  struct Slots;
  std::unique_ptr<Slots> slots_;
};

// A new Scripts object, as the translation of each input file starts with.
std::unique_ptr<Scripts> New();

}  // namespace tscript
