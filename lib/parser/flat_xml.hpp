// Flat XML reader: every XML element of the document becomes one segment
// holding the element itself and its child elements.
#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "lib/parser/segment.hpp"
#include "lib/xml/reader.hpp"

namespace parser {

class FlatXML : public Iterator {
 public:
  // The caller keeps `in` open and owns it.
  explicit FlatXML(std::istream& in);
  FlatXML(const FlatXML&) = delete;
  FlatXML& operator=(const FlatXML&) = delete;

  // The first Scan reads the whole document; then each Scan yields the next
  // element in document order of the start tags.
  bool Scan() override;

 private:
  struct tag {
    std::string name;
    std::string value;
    bool assigned = false;
    bool ended = false;  // its end tag was read
    int level = 0;
    std::vector<tag*> kids;
    std::size_t pending_at = 0;  // its place in the pending list
  };
  base::Error load();
  // Gives the values the current segment holds back to their entries.
  void giveBack();

  xml::Reader xp_;
  bool loaded_ = false;
  // Every element in document order of its start tag; a deque keeps the
  // entries in place as it grows, without one allocation per element.
  std::deque<tag> store_;
  std::size_t next_ = 0;
  std::int64_t yielded_ = 0;
  // The entries whose values the current segment's elements hold, in the
  // order of the elements: a value stands in memory once, lent to each
  // segment that shows it (its own and its parent's) while it is current.
  std::vector<tag*> lent_;
};

inline std::unique_ptr<FlatXML> NewFlatXML(std::istream& r) { return std::make_unique<FlatXML>(r); }

}  // namespace parser
