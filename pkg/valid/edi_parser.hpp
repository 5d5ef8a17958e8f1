// The validation's own X12 reader: segment by segment through one buffer,
// with the separators of the file's ISA header.
//
// Reading rules (the same for every X12 reader of the system, see
// lib/parser/x12_line_end.hpp): a UTF-8 byte-order mark before an ISA is
// skipped; an ISA is the fixed 106 bytes of its interchange's header, its
// byte 3 the element separator, byte 104 the component separator and byte
// 105 the segment terminator; the line-end run is what stands between the
// ISA's terminator and the next tag (GS or TA1): CR/LF, or the rest of a
// terminator written as a multi-byte UTF-8 character. At the start of each
// later segment the run is removed where it is there, then CR, LF, blanks
// and tabs before the tag are dropped; no other byte is ever dropped.
// Trailing bytes without a terminator are no segment.
//
// Every interchange is read by its own header: where a segment starts with
// "ISA" (a byte-order mark before it skipped), the separators and the
// line-end run are taken afresh from that ISA's fixed layout, so a file of
// interchanges with separators of their own is read whole.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/parser/x12_line_end.hpp"

namespace valid {

// The reader's end of input, compared by identity.
inline const base::Error ErrEndOfInput = base::Error::Sentinel("end of input");
// A file that is no X12: shorter than an ISA header, or not starting with
// one. Compared by identity.
inline const base::Error ErrTooShort = base::Error::Sentinel("Failed detect EDI separators. File is too short.");
inline const base::Error ErrNoISA = base::Error::Sentinel("File does not start with ISA.");

class EdiParser {
 public:
  // The longest segment the reader holds; a longer one ends the file.
  static constexpr size_t kMaxSegment = size_t{1} << 20;

  // Reads the header from `in` (the file's path is only for messages).
  static base::Result<std::unique_ptr<EdiParser>> New(std::unique_ptr<std::istream> in);

  // Reads the next segment into Segment and Elements. Returns
  // no error, ErrEndOfInput, or the error that ends the file (a read
  // failure, a segment over kMaxSegment bytes).
  base::Error ReadSegment();

  // The bytes of an interchange header: its fixed length, and the most of
  // it kept in Head.
  static constexpr size_t kIsaLength = 106;
  static constexpr size_t kHeadKept = 256;

  // Whether element `elemIndex` of the segment holds the component
  // separator (false past the last element).
  bool HasSubs(size_t elemIndex) const;
  // That element split at the component separator; empty when it holds
  // none.
  std::vector<std::string_view> Subs(size_t elemIndex) const;
  void Close() { in_.reset(); }

  char SegmSep = '~';
  char ElemSep = '*';
  char SubelemSep = ':';
  int CrlfCount = 0;      // length of the line-end run (0 to 4)
  std::string CrlfBytes;  // its bytes
  int64_t SegmIndex = 0;  // segments read so far
  // Where the current segment starts in the input (its tag; a byte-order
  // mark counted), from 0.
  int64_t SegmentAt = 0;
  // The current segment is an interchange header, read by its fixed layout
  // (the separators above are its own). HeaderShort: the input ends within
  // those 106 bytes (Segment holds what there is; the separators are those
  // of the interchange before). Head: the header's bytes and those after
  // it, up to kHeadKept, for a check of a header that is not of the fixed
  // layout.
  bool Header = false;
  bool HeaderShort = false;
  std::string Head;
  // The line breaks of a folded header: a header that has the fixed
  // layout only without them is read so, and each break is kept with the
  // place of the header where it stood.
  std::vector<std::pair<size_t, char>> HeaderBreaks;
  // Whether the 106 bytes of `isa` have the element separator at each of
  // its 16 places.
  static bool FixedLayout(std::string_view isa);

  // The current segment without terminator and line-end run, and its
  // elements (the tag first). Valid until the next ReadSegment.
  std::string_view Segment;
  std::vector<std::string_view> Elements;
  // What stood after the last terminator when ErrEndOfInput came: bytes
  // without a terminator, blanks and line ends taken off (at most 256
  // bytes kept); empty when the input ended with a terminator.
  std::string Unterminated;

 private:
  explicit EdiParser(std::unique_ptr<std::istream> in);
  // Reads more of the input into the buffer; false at its end. A read
  // failure is kept in read_error_.
  bool Fill();
  // Makes at least `n` unread bytes available where the input has them;
  // the unread bytes stay in place relative to pos_.
  void Want(size_t n);
  // Reads the interchange header that starts `off` bytes after pos_.
  void ReadHeader(size_t off);
  // The bytes before the next segment's tag when that segment is an
  // interchange header (and stands within the buffer), else npos.
  size_t NextHeader();
  void Split(std::string_view text);

  std::unique_ptr<std::istream> in_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  int64_t base_ = 0;  // where buf_[0] stands in the input
  parser::LineEnd line_end_;
  bool eof_ = false;
  base::Error read_error_;
  std::string carry_;  // a segment that spans buffers
};

// Opens the file at `filename` and reads its header; the errors are the
// texts the validation reports for a file it cannot read.
base::Result<std::unique_ptr<EdiParser>> NewEdiParser(const std::string& filename);

// At most 64 bytes of a text, quoted, then "…" when it was longer.
std::string QuoteStart(std::string_view text);

}  // namespace valid
