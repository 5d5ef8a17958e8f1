/*
 * Keeps each item's compiled script by id, together with the counters that scripts read. Compile
 * resolves a built-in name, parses, and stores the text and template only when parsing succeeds.
 * Execute sets ID and Input before handing the stored template to Run, while CompileAndTest parses
 * and runs without storing anything. RegisterSegment is called once per written segment and moves
 * the counts and control numbers.
 */
#include <algorithm>

#include "rirozore/pkg/tscript/program.hpp"

namespace tscript {

namespace {

// A number at or above kMaxControlNum, or below 1, restarts at 1: 99999999 and 0 both give 1,
// while 41 gives 42.
void Advance(int64_t* n) { *n = *n >= kMaxControlNum || *n < 1 ? 1 : *n + 1; }

}  // namespace

std::unique_ptr<Scripts> New() { return std::make_unique<Scripts>(); }

base::Error Scripts::Compile(int id, std::string_view script) {
  std::string_view text = Resolve(script);
  auto tmpl = Parse(id, text);
  if (!tmpl) return tmpl.error();
  // Reached only after a successful parse, so a failed Compile keeps the script stored earlier.
  cache_[id] = pair{std::string(text), std::move(*tmpl)};
  return {};
}

const pair* Scripts::Compiled(int id) const {
  auto it = cache_.find(id);
  return it == cache_.end() ? nullptr : &it->second;
}

void Scripts::Adopt(int id, pair compiled) { cache_[id] = std::move(compiled); }

bool Scripts::UsesControlNumbers() const {
  return std::any_of(cache_.begin(), cache_.end(),
                     [](const auto& e) { return e.second.tmpl && e.second.tmpl->uses_control; });
}

base::Result<std::string> Scripts::Execute(int id, std::string_view input) {
  auto it = cache_.find(id);
  // An id with no entry, or with a null template, hands its input on unchanged.
  if (it == cache_.end() || !it->second.tmpl) return std::string(input);
  ID = id;
  Input.assign(input);
  return Run(*it->second.tmpl);
}

base::Result<std::string> Scripts::CompileAndTest(std::string_view script, std::string_view data) {
  // Parses the script without Resolve and under the current ID, so built-in names stay plain text;
  // cache_ and ID stay as they are, and only Input changes.
  auto tmpl = Parse(ID, script);
  if (!tmpl) return base::Fail(tmpl.error());
  Input.assign(data);
  return Run(**tmpl);
}

std::vector<std::string> Scripts::List() const {
  std::vector<std::string> out;
  out.reserve(cache_.size());
  for (const auto& [id, p] : cache_) out.push_back(p.script);
  std::sort(out.begin(), out.end());
  return out;
}

void Scripts::RegisterSegment(std::string_view segm) {
  // Raised for every tag, ST included; ST then sets it to 2, so ST, BEG and PO1 read 4.
  ++seCount_;
  if (segm == "ST") {
    seCount_ = 2;
  } else if (segm == "SE") {
    Advance(&ControlNum.STControl);
    ++geCount_;
  } else if (segm == "GS") {
    geCount_ = 0;
  } else if (segm == "GE") {
    Advance(&ControlNum.GSControl);
    ++ieaCount_;
  } else if (segm == "ISA") {
    ieaCount_ = 0;
  } else if (segm == "IEA") {
    Advance(&ControlNum.ISAControl);
  }
}

}  // namespace tscript
