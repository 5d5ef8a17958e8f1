#include "pkg/valid/edi_parser.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "lib/files/path.hpp"

namespace valid {

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kHeaderSize = 125;  // what the header check looks at
constexpr size_t kIsaSize = 105;     // the ISA before its terminator

bool IsBlank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

bool StartsWith(const char* p, const char* end, std::string_view s) {
  return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

}  // namespace

std::string QuoteStart(std::string_view text) {
  constexpr size_t kShown = 64;
  if (text.size() <= kShown) return base::Quote(text);
  return base::Quote(text.substr(0, kShown)) + "…";
}

EdiParser::EdiParser(std::unique_ptr<std::istream> in) : in_(std::move(in)), buf_(kBufferSize) {}

bool EdiParser::Fill() {
  if (eof_ || !in_) return false;
  // Keep what is not read yet at the front.
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    base_ += static_cast<int64_t>(pos_);
    pos_ = 0;
  }
  if (end_ == buf_.size()) return true;
  in_->read(buf_.data() + end_, static_cast<std::streamsize>(buf_.size() - end_));
  const size_t got = static_cast<size_t>(in_->gcount());
  end_ += got;
  if (in_->bad()) {
    read_error_ = base::Error("Failed to read input file.");
    eof_ = true;
  } else if (in_->eof() || got == 0) {
    eof_ = true;
  }
  return got > 0;
}

void EdiParser::Want(size_t n) {
  n = std::min(n, buf_.size());
  while (end_ - pos_ < n && Fill()) {
  }
}

base::Result<std::unique_ptr<EdiParser>> EdiParser::New(std::unique_ptr<std::istream> in) {
  std::unique_ptr<EdiParser> p(new EdiParser(std::move(in)));
  // The header: the byte-order mark, if any, and the ISA's 106 bytes.
  p->Want(3 + kHeaderSize);
  if (parser::BomLength(std::string_view(p->buf_.data(), p->end_)) > 0) p->pos_ = 3;
  const char* h = p->buf_.data() + p->pos_;
  const char* end = p->buf_.data() + p->end_;
  if (static_cast<size_t>(end - h) < kIsaLength) {
    // A read failure before the header is whole is the failure; one after
    // it ends the file where it happened.
    if (p->read_error_) return base::Fail(p->read_error_);
    return base::Fail(ErrTooShort);
  }
  if (!StartsWith(h, end, "ISA")) return base::Fail(ErrNoISA);
  // Line breaks inside the header are the check's to report: the
  // interchange is answered all the same. The header is the first segment
  // read.
  p->ReadHeader(0);
  return p;
}

size_t EdiParser::NextHeader() {
  constexpr size_t kLook = 64;
  {
    // Mostly the buffer holds the next tag, and it is no "ISA": told at
    // its first byte.
    const std::string_view rest(buf_.data() + pos_, end_ - pos_);
    if (rest.size() >= kLook) {
      const size_t skip = line_end_.Skip(rest);
      if (skip + 8 <= rest.size() && rest[skip] != 'I' && rest[skip] != '\xEF') return std::string_view::npos;
    }
  }
  // What may stand before the tag: the line-end run and blanks, as far as
  // the buffer reaches.
  size_t skip = 0;
  while (true) {
    Want(skip + kLook);
    const std::string_view rest(buf_.data() + pos_, end_ - pos_);
    skip = line_end_.Skip(rest);
    if (skip + kLook <= rest.size() || eof_ || rest.size() >= buf_.size()) break;
  }
  Want(skip + 3 + 4);
  std::string_view at(buf_.data() + pos_ + std::min(skip, end_ - pos_), end_ - pos_ - std::min(skip, end_ - pos_));
  const size_t bom = parser::BomLength(at);
  at.remove_prefix(bom);
  // "ISA" and a separator (no letter or digit: "ISAX" would be no tag).
  if (!at.starts_with("ISA")) return std::string_view::npos;
  if (at.size() > 3 && std::isalnum(static_cast<unsigned char>(at[3]))) return std::string_view::npos;
  return skip + bom;
}

void EdiParser::ReadHeader(size_t off) {
  Want(off + kHeadKept);
  const char* h = buf_.data() + pos_ + off;
  const size_t avail = end_ - pos_ - off;
  SegmentAt = base_ + static_cast<int64_t>(pos_ + off);
  Header = true;
  Head.assign(h, std::min(avail, kHeadKept));
  if (avail < kIsaLength) {
    // The input ends within the header: what there is, without the line
    // end after it.
    HeaderShort = true;
    std::string_view text(h, avail);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    pos_ = end_;
    Split(text);
    return;
  }
  HeaderBreaks.clear();
  std::string_view isa(h, kIsaLength);
  size_t taken = kIsaLength;
  if (!FixedLayout(isa)) {
    // A header folded by line breaks (at 80 columns, say): without them it
    // may be of the fixed layout, and is read so; the breaks are kept for
    // the check.
    carry_.clear();
    size_t i = 0;
    for (; i < avail && carry_.size() < kIsaLength; ++i) {
      if (carry_.size() < kIsaSize && (h[i] == '\r' || h[i] == '\n')) {
        HeaderBreaks.emplace_back(carry_.size(), h[i]);
        continue;
      }
      carry_.push_back(h[i]);
    }
    if (!HeaderBreaks.empty() && carry_.size() == kIsaLength && FixedLayout(carry_)) {
      taken = i;
      carry_.append(h + i, std::min<size_t>(avail - i, 64));
      isa = std::string_view(carry_).substr(0, kIsaLength);
    } else {
      HeaderBreaks.clear();
    }
  }
  ElemSep = isa[3];
  SubelemSep = isa[104];
  SegmSep = isa[105];
  line_end_ = parser::DetectLineEnd(taken == kIsaLength ? std::string_view(h, avail) : std::string_view(carry_));
  CrlfBytes.assign(line_end_.Run());
  CrlfCount = static_cast<int>(CrlfBytes.size());
  // The ISA is the fixed header: its terminator is byte 105, whatever
  // bytes stand before it.
  pos_ += off + taken;
  Split(isa.substr(0, kIsaSize));
}

bool EdiParser::FixedLayout(std::string_view isa) {
  if (isa.size() < kIsaLength) return false;
  // The element separator before each of the 16 elements, at its place.
  static constexpr size_t kWidths[17] = {0, 2, 10, 2, 10, 2, 15, 2, 15, 6, 4, 1, 5, 9, 1, 1, 1};
  size_t at = 3;
  for (size_t k = 1; k <= 16; ++k) {
    if (isa[at] != isa[3]) return false;
    at += kWidths[k] + 1;
  }
  return true;
}

base::Error EdiParser::ReadSegment() {
  if (SegmIndex == 0) {
    // The header, read by New.
    ++SegmIndex;
    return {};
  }
  Header = false;
  HeaderShort = false;
  HeaderBreaks.clear();
  if (const size_t off = NextHeader(); off != std::string_view::npos) {
    ReadHeader(off);
    ++SegmIndex;
    return {};
  }
  std::string_view text;
  bool spanning = false;
  carry_.clear();
  SegmentAt = base_ + static_cast<int64_t>(pos_);
  while (true) {
    if (pos_ == end_ && !Fill()) {
      // Trailing bytes without a terminator are no segment.
      if (read_error_) return read_error_;
      std::string_view rest = carry_;
      while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
      while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
      Unterminated.assign(rest.substr(0, 256));
      return ErrEndOfInput;
    }
    const char* from = buf_.data() + pos_;
    const size_t avail = end_ - pos_;
    const char* hit = static_cast<const char*>(std::memchr(from, SegmSep, avail));
    if (hit) {
      const size_t len = static_cast<size_t>(hit - from);
      pos_ += len + 1;
      if (spanning) {
        carry_.append(from, len);
        text = carry_;
      } else {
        text = std::string_view(from, len);
      }
      break;
    }
    carry_.append(from, avail);
    pos_ = end_;
    spanning = true;
    if (carry_.size() > kMaxSegment) break;
  }
  if (text.size() > kMaxSegment || carry_.size() > kMaxSegment) {
    return base::Errorf("Segment %d has no segment terminator within 1 MiB: %s", SegmIndex + 1,
                        QuoteStart(spanning ? std::string_view(carry_) : text));
  }
  const size_t skip = line_end_.Skip(text);
  SegmentAt += static_cast<int64_t>(skip);
  text.remove_prefix(skip);
  Split(text);
  ++SegmIndex;
  return {};
}

void EdiParser::Split(std::string_view text) {
  Segment = text;
  Elements.clear();
  const char* const p = text.data();
  const size_t n = text.size();
  const char es = ElemSep;
  size_t start = 0;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the separators become zero bytes, and each
    // zero byte sets the top bit of its byte (exactly: no carry crosses a
    // byte), lowest address first.
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kLow = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t pattern = kOnes * static_cast<unsigned char>(es);
    for (; i + 8 <= n; i += 8) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      x ^= pattern;
      for (uint64_t zero = ~(((x & kLow) + kLow) | x | kLow); zero != 0; zero &= zero - 1) {
        const size_t at = i + static_cast<size_t>(std::countr_zero(zero) >> 3);
        Elements.emplace_back(p + start, at - start);
        start = at + 1;
      }
    }
  }
  for (; i < n; ++i) {
    if (p[i] == es) {
      Elements.emplace_back(p + start, i - start);
      start = i + 1;
    }
  }
  Elements.emplace_back(p + start, n - start);
}

bool EdiParser::HasSubs(size_t elemIndex) const {
  if (elemIndex >= Elements.size()) return false;
  const std::string_view e = Elements[elemIndex];
  return !e.empty() && std::memchr(e.data(), SubelemSep, e.size()) != nullptr;
}

std::vector<std::string_view> EdiParser::Subs(size_t elemIndex) const {
  std::vector<std::string_view> out;
  if (!HasSubs(elemIndex)) return out;
  std::string_view e = Elements[elemIndex];
  size_t start = 0;
  while (true) {
    size_t at = e.find(SubelemSep, start);
    out.push_back(e.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

base::Result<std::unique_ptr<EdiParser>> NewEdiParser(const std::string& filename) {
  const base::Error open_failed("Failed to open input file.");
  std::error_code ec;
  // Only a regular file is read: a FIFO or a device would hold the check
  // for ever.
  if (!std::filesystem::is_regular_file(files::Path(filename), ec)) return base::Fail(open_failed);
  auto in = std::make_unique<std::ifstream>(files::Path(filename), std::ios::binary);
  if (!*in) return base::Fail(open_failed);
  return EdiParser::New(std::move(in));
}

}  // namespace valid
