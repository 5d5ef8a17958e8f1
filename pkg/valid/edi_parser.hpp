// The validation's own X12 reader: segment by segment through one buffer,
// with the separators of the file's ISA header.
//
// Reading rules (the same for every X12 reader of the system): a UTF-8
// byte-order mark before the ISA is skipped; the ISA is the fixed 106 bytes
// at the start, its byte 3 the element separator, byte 104 the component
// separator and byte 105 the segment terminator; the line-end run is what
// stands between the ISA's terminator and the next tag (GS or TA1): CR/LF,
// or the rest of a terminator written as a multi-byte UTF-8 character. At
// the start of each later segment the run is removed where it is there,
// then CR, LF, blanks and tabs before the tag are dropped; no other byte is
// ever dropped. Trailing bytes without a terminator are no segment.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace valid {

// The reader's end of input, compared by identity.
inline const base::Error ErrEndOfInput = base::Error::Sentinel("end of input");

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
  void Split(std::string_view text);

  std::unique_ptr<std::istream> in_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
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
