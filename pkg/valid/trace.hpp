// The texts of the segments read last before a finding. Every item of a file
// carries such a trace; the items share the texts instead of copying them
// (a segment may be up to 1 MiB long, and 50 items of 11 segments each
// would otherwise cost half a gigabyte), so a trace never changes once made.
#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace valid {

class Trace {
  using Entries = std::vector<std::shared_ptr<const std::string>>;

 public:
  Trace() = default;
  // A trace of the given texts, oldest first.
  explicit Trace(const std::vector<std::string>& texts);

  size_t size() const { return entries_ ? entries_->size() : 0; }
  bool empty() const { return size() == 0; }
  const std::string& operator[](size_t i) const { return *(*entries_)[i]; }
  // The last text (that of the segment the item is about); empty for an
  // empty trace.
  const std::string& back() const;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;
    const_iterator() = default;
    explicit const_iterator(Entries::const_iterator it) : it_(it) {}
    reference operator*() const { return **it_; }
    pointer operator->() const { return it_->get(); }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++it_;
      return old;
    }
    difference_type operator-(const const_iterator& o) const { return it_ - o.it_; }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }

   private:
    Entries::const_iterator it_;
  };
  const_iterator begin() const;
  const_iterator end() const;

  std::vector<std::string> Texts() const;
  bool operator==(const Trace& other) const { return Texts() == other.Texts(); }
  bool operator==(const std::vector<std::string>& texts) const { return Texts() == texts; }

 private:
  friend class TraceLog;
  std::shared_ptr<const Entries> entries_;
};

// The check's record of the segments read last: up to `keep` texts, oldest
// first. Snapshot() gives them as a Trace, shared until the next Log.
class TraceLog {
 public:
  explicit TraceLog(size_t keep) : keep_(keep) {}

  // Appends a segment's text, dropping the oldest when `keep` are held.
  void Log(std::string_view text);
  const Trace& Snapshot();
  size_t size() const { return ring_.size(); }

 private:
  size_t keep_;
  std::deque<std::shared_ptr<std::string>> ring_;
  Trace snapshot_;
  bool snapshot_ready_ = false;
};

}  // namespace valid
