// Flat XML reader: every XML element of the document becomes one segment
// holding the element itself and its child elements.
#pragma once

#include <bit>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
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

  // An element's name and text, as views of the loaded document: they stay
  // valid as long as the reader.
  struct Node {
    std::string_view Name;
    std::string_view Text;
  };
  // Yields the next element as Scan does, but as views, without a segment:
  // its name, and in `kids` the nodes of its children in the order of
  // Scan's elements after the first. Segment() is left as it is. One
  // reader is read with Scan or with ScanNodes, not with both.
  bool ScanNodes(std::string_view* name, std::vector<Node>* kids);

 private:
  struct tag {
    const std::string* name = nullptr;  // in names_
    std::string value;
    // Its children: kid_count entries from kids, in the kids_ pool.
    tag** kids = nullptr;
    std::size_t kid_count = 0;
    int level = 0;
    bool assigned = false;
    bool ended = false;  // its end tag was read
  };
  // The names of the elements, each held once: a document has few names
  // and many elements. The name last found in a slot picked by a hash of a
  // few of its bytes is found again without a lookup.
  class Names {
   public:
    const std::string* Find(std::string_view name);

   private:
    static constexpr std::size_t kSlots = 1024;
    std::unordered_set<std::string> all_;
    std::vector<const std::string*> slots_ = std::vector<const std::string*>(kSlots, nullptr);
  };
  Names names_;
  base::Error load();
  // Gives the values the current segment holds back to their entries.
  void giveBack();
  // The next element to yield, the document loaded first; null at the end
  // or on an error.
  tag* advance();

  xml::Reader xp_;
  bool loaded_ = false;
  // Every element in document order of its start tag, in blocks that stay
  // in place as the store grows: few allocations, and an element's children
  // stand next to it in memory. The blocks double from a small first one,
  // so a small document takes little.
  class Store {
   public:
    tag& emplace_back() {
      if (size_ == capacity_) {
        const std::size_t n = BlockSize(blocks_.size());
        blocks_.push_back(std::make_unique<tag[]>(n));
        capacity_ += n;
      }
      return (*this)[size_++];
    }
    tag& operator[](std::size_t i) {
      if (i < kSmall) {
        // Blocks 0 .. kDoublings-1 hold kFirst << b entries from kFirst * (2^b - 1).
        const std::size_t b = static_cast<std::size_t>(std::bit_width(i / kFirst + 1)) - 1;
        return blocks_[b][i - kFirst * ((std::size_t{1} << b) - 1)];
      }
      const std::size_t j = i - kSmall;
      return blocks_[kDoublings + j / kBlock][j % kBlock];
    }
    std::size_t size() const { return size_; }

   private:
    static constexpr std::size_t kFirst = 16, kDoublings = 6, kBlock = kFirst << kDoublings;
    // The entries of the doubling blocks.
    static constexpr std::size_t kSmall = kFirst * ((std::size_t{1} << kDoublings) - 1);
    static std::size_t BlockSize(std::size_t b) { return b < kDoublings ? kFirst << b : kBlock; }
    std::vector<std::unique_ptr<tag[]>> blocks_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };
  Store store_;
  // The children of every element, each element's together, in blocks
  // that stay in place: the pool grows without copying what it holds.
  class KidPool {
   public:
    tag** Take(std::size_t n) {
      if (n > room_) {
        const std::size_t size = n > kBlock ? n : kBlock;
        blocks_.push_back(std::make_unique_for_overwrite<tag*[]>(size));
        next_ = blocks_.back().get();
        room_ = size;
      }
      tag** at = next_;
      next_ += n;
      room_ -= n;
      return at;
    }

   private:
    static constexpr std::size_t kBlock = 4096;
    std::vector<std::unique_ptr<tag*[]>> blocks_;
    tag** next_ = nullptr;
    std::size_t room_ = 0;
  };
  KidPool kids_;
  std::size_t next_ = 0;
  std::int64_t yielded_ = 0;
  // The entries whose values the current segment's elements hold, in the
  // order of the elements: a value stands in memory once, lent to each
  // segment that shows it (its own and its parent's) while it is current.
  std::vector<tag*> lent_;
};

inline std::unique_ptr<FlatXML> NewFlatXML(std::istream& r) { return std::make_unique<FlatXML>(r); }

}  // namespace parser
