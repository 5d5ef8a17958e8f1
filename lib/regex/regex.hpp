// Regular expressions in RE2 syntax, searched anywhere in a text (not
// anchored): the qualifiers and segment tags of translator maps.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace re2 {
class RE2;
}

namespace regex {

class Regexp {
 public:
  // Compiles `pattern`; a pattern that is not valid RE2 syntax is an error
  // with the engine's reason.
  static base::Result<Regexp> Compile(std::string_view pattern);

  // Whether the expression matches somewhere in `text`.
  bool Search(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  // Most map expressions are plain tags or codes ("N1", "ST"): they are
  // searched as text, which gives the same answer without the engine.
  bool literal_ = false;
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace regex
