// X12 interchange reader: separators from the fixed-layout ISA header, one
// segment per Scan, elements and components split by extract.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/parser/segment.hpp"
#include "lib/parser/x12_line_end.hpp"

namespace parser {

// Splits one segment's bytes (without terminator) into elements named
// "<element>:<component>". A separator right after `escape` is text. With
// `header` (the ISA) the component separator is not a separator: it and
// everything after it up to the end form one element, so ISA16 reads as
// element 16:0 holding the separator itself.
std::vector<Element> extract(std::string_view data, char sep1, char sep2, char escape, bool header);
// What extractInto keeps between the segments of one reader: the element and
// component numbers of each element slot, and the elements that a shorter
// segment did not need, so that their storage and names serve the next
// longer one.
struct ElementCache {
  std::vector<std::pair<int, int>> names;  // parallel to the elements
  std::vector<Element> spare;              // last slot first
  std::vector<std::pair<int, int>> spare_names;
  // The last split outside the ISA, when its names are those the slots
  // hold: its number of elements (0: unknown) and the kinds of its
  // separators (bit k set: the k-th was a component separator). A segment of
  // the same shape has the same names, flags and component indexes.
  std::size_t shape_count = 0;
  std::uint64_t shape = 0;
};

// The same into `out`, reusing its storage. `cache`, when given, is kept by
// the caller from one call to the next with the same `out` (a reader keeps
// one), so elements keep their storage and names across segments.
void extractInto(std::string_view data, char sep1, char sep2, char escape, bool header,
                 std::vector<Element>* out, ElementCache* cache = nullptr);
inline std::unique_ptr<ElementCache> NewElementCache() { return std::make_unique<ElementCache>(); }

// A stream buffer that can tell why its input ended early. The X12 reader
// asks the buffer it reads from at the end of the input: when it has a
// read error to tell, that error ends the reading (a failed read is not the
// end of the input), and the bytes it cut off make no segment.
class ReadErrorSource {
 public:
  virtual ~ReadErrorSource() = default;
  virtual base::Error ReadError() const = 0;
};

// Whether `isa` (from its "ISA" on, at least 106 bytes) has the fixed layout
// that gives the separators their places: 16 elements whose separators end
// at byte 103, so that ISA16 is the one byte 104 and byte 105 the segment
// terminator; the three separators different bytes, and no terminator
// inside the header. An ISA one byte short or long has its terminator
// elsewhere, and read by the bytes at those places every segment would be
// split wrongly.
bool FixedISA(std::string_view isa);

// An element text that the split of a long segment leaves out, for the
// reader to put in place without a copy: the element's slot and where its
// bytes stand.
struct LongText {
  std::size_t slot;
  const char* text;
  std::size_t len;
};

// One element or component of the current segment as a view of the bytes
// the reader holds, valid until the next Scan: the text, numbers and flags
// of the Element that the copying reader would give. Escaped separators are
// text here as there, the escape byte with them.
struct ElementView {
  std::string_view Text;
  int Number = 0;    // the element's number (0: the tag)
  int SubIndex = 0;  // the component within the element
  bool Sub = false;  // a component of a composite element
  // "<element>:<component>", the copying reader's Name.
  std::string Name() const;
  bool operator==(const ElementView&) const = default;
};

struct Separators {
  char segment;
  char element;
  char subelement;
};

class X12 : public Iterator {
 public:
  static constexpr std::size_t kBufferSize = 4096;
  // Bytes of the header read to find the separators.
  static constexpr std::size_t kHeaderSize = 125;

  // Nothing is read until the first Scan. The caller keeps `in` open and
  // owns it.
  explicit X12(std::istream& in);
  // A reader that goes on with the interchange that `from` reads: `in`
  // stands at the byte Offset() of `from` gave, in a second reading of the
  // same input. Separators and line-end run are those `from` found, and the
  // segments are counted on from its count.
  X12(std::istream& in, const X12& from);
  X12(const X12&) = delete;
  X12& operator=(const X12&) = delete;

  bool Scan() override;

  // From the next Scan on, segments carry Index, Name, Text and Raw but no
  // elements: for a caller that handles segments whole (the splitter), which
  // then does not pay for splitting them.
  void SkipElements() { tags_only_ = true; }

  // A segment at least this long is a long one for ClipLongSegments.
  static constexpr std::size_t kLongSegment = 1 << 20;
  // What a long segment keeps as Raw then: more than any error text quotes.
  static constexpr std::size_t kClippedRaw = 4096;
  // From the next Scan on, a long segment keeps only its first kClippedRaw
  // bytes as Raw, and the text of its longest element takes over the storage
  // the segment was read into instead of being copied out of it: for a
  // caller that quotes Raw only in error texts (the translation), so that a
  // long segment stands in memory about once. Other segments are as ever.
  void ClipLongSegments() { clip_long_ = true; }
  // Moves the text of element `elem` of the current segment out, leaving it
  // empty: for a caller that keeps a long value without a copy. In views
  // mode an element of a long segment takes over the storage the segment
  // was read into (the other views are copied out of it first), and any
  // other one is copied.
  std::string TakeText(std::size_t elem);

  // From the next Scan on, a segment's elements and bytes are handed out as
  // views (Views, RawView) instead of being copied: Segment() then carries
  // Index, Name and Text, but neither Raw nor Elems. With SkipElements
  // there are no element views either. Only for a reader that has not
  // scanned yet.
  void UseViews();
  // The elements of the current segment; views mode only.
  std::span<const ElementView> Views() const { return {views_.data(), n_views_}; }
  // The bytes of the current segment (Raw); in views mode a view valid
  // until the next Scan, which after TakeText of a long element holds only
  // its first kClippedRaw bytes.
  std::string_view RawView() const { return views_mode_ ? raw_ : std::string_view(segm_.Raw); }

  // Valid after the first Scan.
  parser::Separators Separators() const { return {segm_sep_, elem_sep_, subelem_sep_}; }
  // The line-end run that follows the ISA (nothing, LF, CR LF, the rest of a
  // multi-byte terminator ...); valid after the first Scan.
  std::string_view Crlf() const { return line_end_.Run(); }
  const LineEnd& LineEndRun() const { return line_end_; }
  // How many bytes of the input come before the next unread segment (and
  // the line-end run before it): where a second reading goes on from.
  std::int64_t Offset() const { return base_ + static_cast<std::int64_t>(pos_); }

 private:
  base::Error detect();
  // After an IEA: when the next bytes are an interchange header (after the
  // line-end run and blanks, a byte-order mark allowed), its separators and
  // line-end run take over and the next segment is read as a header. A
  // header that the input cuts off, or that has not the fixed layout, is an
  // error naming the byte where it starts.
  base::Error nextHeader();
  // The error of a later "ISA" that no IEA announced and that is no header
  // of the separators in use, naming the byte `at` where it starts.
  static base::Error laterHeaderError(std::int64_t at, const char* why);
  // Fills the buffer so that at least `n` unread bytes are there, or the
  // input has ended. Returns the number of unread bytes.
  std::size_t fill(std::size_t n);
  // The next chunk up to and including the segment separator; false when the
  // input ended with nothing read.
  bool readChunk(std::string_view* chunk, bool* terminated);
  // Where the segment terminators stand in buf_, found for the whole buffer
  // at once after each fill rather than again for every segment.
  void markTerminators();
  // The first terminator at or after `from` in buf_, or end_.
  std::size_t findTerminator(std::size_t from);

  std::streambuf* in_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;  // first unread byte
  std::int64_t base_ = 0;  // offset in the input of buf_[0]
  std::size_t end_ = 0;  // end of the bytes read into buf_
  bool eof_ = false;
  base::Error read_err_;
  bool marked_ = false;  // terms_ is up to date with buf_
  std::uint64_t terms_[kBufferSize / 64] = {};  // bit i of word w: byte 64 w + i
  bool done_ = false;
  // Both buffers keep this many bytes after their data, which the element
  // split may read past a chunk's end.
  static constexpr std::size_t kSlack = 16;
  void appendPending(const char* bytes, std::size_t len);
  // A segment that proves long (kLongSegment gathered without its
  // terminator), read where the input can be read again from a place: its
  // length found first by reading on to its
  // terminator, then its bytes read once more into pending_ of exactly that
  // size, so that a long segment costs its size once instead of the copies
  // of a growing buffer. False where the input cannot be read so (pending_
  // then gathers it as it comes) or where the bytes came out otherwise the
  // second time (pending_ holds them, and gathering goes on from there).
  bool readLong(std::string_view* chunk, bool* terminated);
  bool seekable_ = true;  // until a seek fails
  // A segment that spans more than one buffer is gathered here, and its
  // bytes then become the segment's Raw by a swap rather than a copy, so a
  // long segment stands in memory once as Raw and once as its elements.
  std::string pending_;
  bool in_pending_ = false;
  // Storage above this size is given back once a segment no longer needs
  // it, so one long segment does not keep its memory for the whole input.
  static constexpr std::size_t kKeepCapacity = 1 << 20;
  // A tag of up to eight bytes as a number: the bytes, first lowest, and
  // how many there are.
  struct TagKey {
    std::uint64_t bytes = 0;
    std::uint32_t len = 0;
    bool operator==(const TagKey&) const = default;
  };
  // A length no tag key has: matches nothing.
  static constexpr std::uint32_t kNoKey = 0xffffffff;
  // Element storage by segment tag: a segment's elements are split into
  // the storage the last segment with the same tag used, so their names and
  // text buffers already fit. The storage of the current segment lives in
  // segm_.Elems while it is current.
  struct TagStore {
    TagKey key;
    std::vector<Element> elems;
    ElementCache cache;
    TagStore* next = nullptr;  // the store of the segment that followed last time
  };
  static constexpr std::size_t kMaxTags = 64;
  TagStore* storeFor(TagKey key);
  void setTag(std::string_view chunk, bool header, std::uint64_t w, TagKey key, std::size_t tag_len);
  void setRaw(std::string_view chunk, std::size_t skip);
  bool tags_only_ = false;
  bool clip_long_ = false;
  // The long element texts of a long segment, left out of the split
  // (ClipLongSegments) and put in place by keepLong.
  std::vector<LongText> longs_;
  void keepLong(std::string_view chunk);
  void endViews();
  void viewSegment(std::string_view chunk, bool header, std::uint64_t w, TagKey key, std::size_t tag_len);
  std::vector<std::unique_ptr<TagStore>> stores_;
  // Views mode: the element views of the current segment (the first
  // n_views_ of them; the vector only grows), its bytes, and what TakeText
  // copied out of a long segment.
  bool views_mode_ = false;
  std::vector<ElementView> views_;
  std::size_t n_views_ = 0;
  std::string_view raw_;
  std::string side_;
  std::vector<TagKey> keys_;  // parallel to stores_
  // The key of the tag that segm_.Name and Text hold, when they are known
  // to be that tag's bytes; kNoKey as its length otherwise.
  TagKey name_key_{0, kNoKey};
  TagStore* current_ = nullptr;

  char segm_sep_ = '~';
  char elem_sep_ = '*';
  char subelem_sep_ = ':';
  LineEnd line_end_;
  // The last segment was an IEA: the next may be another interchange's
  // header, with separators of its own. header_next_: nextHeader found
  // one, and the next segment is it.
  bool after_iea_ = false;
  bool header_next_ = false;
};

inline std::unique_ptr<X12> NewX12(std::istream& r) { return std::make_unique<X12>(r); }

}  // namespace parser
