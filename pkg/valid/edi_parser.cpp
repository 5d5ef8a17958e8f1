#include "pkg/valid/edi_parser.hpp"

#include <bit>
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

base::Result<std::unique_ptr<EdiParser>> EdiParser::New(std::unique_ptr<std::istream> in) {
  std::unique_ptr<EdiParser> p(new EdiParser(std::move(in)));
  // The header: the byte-order mark, if any, and 125 bytes of ISA.
  while (!p->eof_ && p->end_ < 3 + kHeaderSize) p->Fill();
  if (StartsWith(p->buf_.data(), p->buf_.data() + p->end_, "\xEF\xBB\xBF")) p->pos_ = 3;
  const char* h = p->buf_.data() + p->pos_;
  const char* end = p->buf_.data() + p->end_;
  if (static_cast<size_t>(end - h) < kHeaderSize) {
    // A read failure before the header is whole is the failure; one after
    // it ends the file where it happened.
    if (p->read_error_) return base::Fail(p->read_error_);
    return base::Fail(base::Error("Failed detect EDI separators. File is too short."));
  }
  if (!StartsWith(h, end, "ISA")) return base::Fail(base::Error("File does not start with ISA."));
  if (std::memchr(h, '\r', 104)) return base::Fail(base::Error("File contains invalid carriage return in ISA header."));
  if (std::memchr(h, '\n', 104)) return base::Fail(base::Error("File contains invalid line feed in ISA header."));
  p->ElemSep = h[3];
  p->SubelemSep = h[104];
  p->SegmSep = h[105];
  // The line-end run: what stands before the next tag, at most 4 bytes.
  // Without a GS or TA1 in reach, the line-end and continuation bytes that
  // follow the terminator.
  const char* run = h + 106;
  int n = -1;
  for (int i = 0; i <= 4; ++i) {
    if (StartsWith(run + i, end, "GS") || StartsWith(run + i, end, "TA1")) {
      n = i;
      break;
    }
  }
  if (n < 0) {
    n = 0;
    while (n < 4 && (run[n] == '\r' || run[n] == '\n' || (static_cast<unsigned char>(run[n]) & 0xC0) == 0x80)) ++n;
  }
  p->CrlfCount = n;
  p->CrlfBytes.assign(run, static_cast<size_t>(n));
  return p;
}

base::Error EdiParser::ReadSegment() {
  std::string_view text;
  if (SegmIndex == 0) {
    // The ISA is the fixed header: its terminator is byte 105, whatever
    // bytes stand before it.
    text = std::string_view(buf_.data() + pos_, kIsaSize);
    pos_ += kIsaSize + 1;
  } else {
    bool spanning = false;
    carry_.clear();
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
    if (CrlfCount > 0 && text.substr(0, CrlfBytes.size()) == CrlfBytes) text.remove_prefix(CrlfBytes.size());
    size_t lead = 0;
    while (lead < text.size() && IsBlank(text[lead])) ++lead;
    text.remove_prefix(lead);
  }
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
