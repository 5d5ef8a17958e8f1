// What stands between the segments of an X12 interchange without being part
// of any: a byte-order mark before the ISA and the line-end run after every
// terminator. Every X12 reader of the system reads them by these rules, so
// that one file reads the same in the splitter, the translator and the
// validation:
//
//  - A UTF-8 byte-order mark before the ISA is skipped (BomLength); editors
//    on Windows save files with one.
//  - The line-end run is what stands between the ISA's terminator byte and
//    the next segment's tag: at most four bytes, up to "GS" or "TA1"
//    (DetectLineEnd). That is a CR/LF run, and also the rest of a
//    terminator written as a multi-byte UTF-8 character ("…", "Ö"): the
//    header's byte 105 is then only the character's first byte, and its
//    continuation bytes, with any line break after them, stand there.
//  - At the start of every later segment the run is removed only where it
//    stands exactly; where it does not, the rest of a multi-byte terminator
//    is, where that stands. Then carriage returns, line feeds, blanks and
//    tabs before the tag are dropped; no other byte ever is (LineEnd::Skip).
//    So a missing line break, an indented file or a blank before a line
//    break cost a segment none of its own bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace parser {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// 3 when `data` starts with a UTF-8 byte-order mark, else 0.
inline std::size_t BomLength(std::string_view data) {
  return data.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
}

// A carriage return, line feed, blank or tab: what may stand before a tag.
inline bool IsLineBlank(char b) { return b == '\r' || b == '\n' || b == ' ' || b == '\t'; }

class LineEnd {
 public:
  static constexpr std::size_t kMaxRun = 4;

  LineEnd() = default;
  // The bytes the run is made of (at most kMaxRun), and how many of its
  // first bytes are the rest of the terminator's character.
  LineEnd(std::string_view run, std::size_t tail);

  // The run: what a writer puts after every terminator to give the input's
  // own line breaks back.
  std::string_view Run() const { return {run_, len_}; }
  // Its first bytes that continue a multi-byte terminator (0 for a one-byte
  // terminator).
  std::size_t Tail() const { return tail_; }

  // How many bytes at the start of `chunk` (a segment after the first, as
  // it follows the terminator) are not the segment's own.
  std::size_t Skip(std::string_view chunk) const {
    std::size_t n = 0;
    if (StartsWith(chunk, len_, run_mask_)) {
      n = len_;
    } else if (tail_ > 0 && StartsWith(chunk, tail_, tail_mask_)) {
      n = tail_;
    }
    while (n < chunk.size() && IsLineBlank(chunk[n])) ++n;
    return n;
  }

 private:
  // Whether `chunk` starts with the first `len` bytes of the run; runs are
  // at most four bytes, so one word compares them.
  bool StartsWith(std::string_view chunk, std::size_t len, std::uint32_t mask) const {
    if (chunk.size() < len) return false;
    if (chunk.size() >= kMaxRun) {
      std::uint32_t w;
      std::memcpy(&w, chunk.data(), kMaxRun);
      return ((w ^ word_) & mask) == 0;
    }
    for (std::size_t i = 0; i < len; ++i) {
      if (chunk[i] != run_[i]) return false;
    }
    return true;
  }
  // The bits of the first `len` bytes of a word as it is held in memory.
  static std::uint32_t Mask(std::size_t len) {
    if (len == 0) return 0;
    const unsigned char ones[kMaxRun] = {0xff, 0xff, 0xff, 0xff};
    unsigned char bytes[kMaxRun] = {};
    std::memcpy(bytes, ones, len);
    std::uint32_t m;
    std::memcpy(&m, bytes, kMaxRun);
    return m;
  }

  char run_[kMaxRun] = {};
  std::uint32_t word_ = 0;  // run_ as one word
  std::uint32_t run_mask_ = 0, tail_mask_ = 0;  // Mask of len_ and of tail_
  std::size_t len_ = 0;
  std::size_t tail_ = 0;
};

// The line-end run of an interchange whose fixed-layout ISA header, from its
// "ISA" on (any byte-order mark already skipped), is `isa`; at least the
// first 113 bytes are looked at, fewer give what they can. When neither
// "GS" nor "TA1" starts within the four bytes after the terminator, the run
// is only the rest of a multi-byte terminator and the CR/LF bytes that
// follow it, so that no byte of an unexpected next segment is taken for it.
LineEnd DetectLineEnd(std::string_view isa);

}  // namespace parser
