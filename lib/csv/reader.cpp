/*
 * Parses CSV records either from a caller's text, read in place, or from a stream read through a
 * growable buffer. Read and ReadViews call ReadRecord, which pulls lines through ReadLine and
 * splits them into fields. Each field is a Span that either views the current line or indexes
 * record_, where fields with quotes undone or lines joined are built. A stream's buffer shifts its
 * bytes between lines, so views into it are copied by KeepViews before a quoted field reads on.
 * FieldPos answers from positions_, which each ReadRecord refills.
 */
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/base/utf.hpp"
#include "lib/csv/csv.hpp"
#include "lib/csv/internal.hpp"

namespace csv {

// Where a streaming reader gets its bytes.
class Reader::Source {
 public:
  virtual ~Source() = default;
  // Reads up to n bytes; 0 at the end of the input or on an error (then
  // *err is set).
  virtual std::size_t Read(char* p, std::size_t n, base::Error* err) = 0;
};

namespace {

// The starting size of a stream's buffer, and the size a buffer grown for a long line shrinks back
// to.
constexpr std::size_t kBufferSize = 64 * 1024;

class StreamSource : public Reader::Source {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}
  // A short read at the end of the stream is not an error; an error is reported only when nothing
  // came and the badbit is set.
  std::size_t Read(char* p, std::size_t n, base::Error* err) override {
    in_.read(p, static_cast<std::streamsize>(n));
    auto got = static_cast<std::size_t>(in_.gcount());
    if (got == 0 && in_.bad()) *err = base::Error("read error");
    return got;
  }

 private:
  std::istream& in_;
};

class FileSource : public Reader::Source {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  std::size_t Read(char* p, std::size_t n, base::Error* err) override {
    std::size_t got = std::fread(p, 1, n, f_);
    if (got == 0 && std::ferror(f_)) *err = base::Errorf("read: %s", std::strerror(errno));
    return got;
  }

 private:
  std::FILE* f_;
};

// Where `s` first holds `a` or `b`; its size when it holds neither.
std::size_t FirstOf(std::string_view s, char a, char b) {
  // The SSE2 loop compares 16 bytes at a time against both characters; movemask sets one bit per
  // matching byte, and countr_zero gives the first. For example, a match at byte 5 of a block
  // starting at 32 sets bit 5 and returns 37. The scalar loop handles the last bytes and builds
  // without SSE2.
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
    if (m != 0) return i + static_cast<std::size_t>(std::countr_zero(m));
  }
#endif
  while (i < n && d[i] != a && d[i] != b) ++i;
  return i;
}

base::Error ParseError(int64_t start_line, int64_t line, int64_t col, const base::Error& kind) {
  if (start_line != line) {
    return base::Error(fmt::sprintf("record on line %d; parse error on line %d, column %d: %s", start_line, line, col,
                                    kind.message()),
                       kind);
  }
  return base::Error(fmt::sprintf("parse error on line %d, column %d: %s", line, col, kind.message()), kind);
}

}  // namespace

Reader::Reader(std::string_view data, ReaderOptions options)
    : options_(options), comma_utf8_(internal::Utf8Of(options.comma)), data_(data) {}

Reader::Reader(std::istream& in, ReaderOptions options)
    : options_(options), comma_utf8_(internal::Utf8Of(options.comma)), source_(std::make_unique<StreamSource>(in)) {
  // On failure buf_.data stays null and ReadLine reports kError, which hands this error to the
  // first read.
  if (!buf_.Resize(kBufferSize)) read_error_ = base::Error("csv: no memory for the read buffer");
}

Reader::Reader(std::FILE* in, ReaderOptions options)
    : options_(options), comma_utf8_(internal::Utf8Of(options.comma)), source_(std::make_unique<FileSource>(in)) {
  if (!buf_.Resize(kBufferSize)) read_error_ = base::Error("csv: no memory for the read buffer");
}

Reader::~Reader() = default;

Reader::Buffer::~Buffer() { std::free(data); }

// On failure realloc leaves the old block in place, so data and size stay valid and unchanged.
bool Reader::Buffer::Resize(std::size_t n) {
  void* p = std::realloc(data, n);
  if (p == nullptr) return false;
  data = static_cast<char*>(p);
  size = n;
  return true;
}

// Each field that views the line is appended to record_ and its span rewritten as an offset; spans
// already in record_ are left alone.
void Reader::KeepViews() {
  for (Span& s : spans_) {
    if (!s.view) continue;
    const std::size_t begin = record_.size();
    record_.append(s.view, s.len);
    s = Span{nullptr, begin, s.len};
  }
}

Reader::LineStatus Reader::ReadLine(Line* line) {
  std::string_view raw;
  if (!source_) {
    if (pos_ >= data_.size()) {
      ++num_line_;
      return LineStatus::kEnd;
    }
    const void* nl = std::memchr(data_.data() + pos_, '\n', data_.size() - pos_);
    std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - (data_.data() + pos_)) + 1
                         : data_.size() - pos_;
    raw = data_.substr(pos_, len);
    pos_ += len;
  } else {
    if (buf_.data == nullptr) return LineStatus::kError;
    for (;;) {
      // The search starts at scanned_, so the bytes already searched are not searched again after
      // a refill.
      const void* nl = std::memchr(buf_.data + scanned_, '\n', end_ - scanned_);
      if (nl) {
        std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data) + 1;
        raw = std::string_view(buf_.data + start_, stop - start_);
        start_ = scanned_ = stop;
        break;
      }
      scanned_ = end_;
      // At the end of the source, a last line without LF is returned whole. Only once the buffer
      // is empty does a stored read error surface, so the bytes read before it are still parsed.
      if (source_done_) {
        if (start_ == end_) {
          ++num_line_;
          if (read_error_) return LineStatus::kError;
          return LineStatus::kEnd;
        }
        raw = std::string_view(buf_.data + start_, end_ - start_);
        start_ = scanned_ = end_;
        break;
      }
      // Make room: move the partial line to the front, grow for a line
      // longer than the buffer. A buffer grown for a long line goes back to
      // its size once the lines are short again.
      if (start_ > 0) {
        // Moving the partial line invalidates every view into the old position; that is why
        // ReadRecord calls KeepViews before reading on inside a quoted field.
        std::memmove(buf_.data, buf_.data + start_, end_ - start_);
        end_ -= start_;
        scanned_ -= start_;
        start_ = 0;
        // A buffer grown past 64 KiB is cut back once less than 32 KiB remain after the shift.
        if (buf_.size > kBufferSize && end_ < kBufferSize / 2) buf_.Resize(kBufferSize);
      }
      // A full buffer with no LF doubles: a line of more than 64 KiB grows it to 128 KiB, then to
      // 256 KiB, and so on.
      if (end_ == buf_.size && !buf_.Resize(buf_.size * 2)) {
        read_error_ = base::Errorf("csv: no memory for a line of more than %d bytes", buf_.size);
        source_done_ = true;
        return LineStatus::kError;
      }
      // A read of zero bytes ends the source whether it met the end or an error; the error, if
      // any, is left in read_error_.
      std::size_t got = source_->Read(buf_.data + end_, buf_.size - end_, &read_error_);
      if (got == 0) source_done_ = true;
      end_ += got;
    }
  }
  ++num_line_;
  offset_ += static_cast<int64_t>(raw.size());
  // nl tells a quoted field spanning lines to add a '\n'. The CR is stripped after the LF, so CR
  // LF and a final lone CR both go.
  line->nl = !raw.empty() && raw.back() == '\n';
  if (line->nl) raw.remove_suffix(1);
  // CR LF ends a line like LF; a CR at the very end of the input goes too.
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  line->text = raw;
  return LineStatus::kLine;
}

std::size_t Reader::FindComma(std::string_view s) const {
  // A one-byte separator is found with memchr; a multi-byte UTF-8 separator is found with a
  // substring search.
  if (comma_utf8_.size() == 1) {
    const void* p = std::memchr(s.data(), comma_utf8_[0], s.size());
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
  }
  return s.find(comma_utf8_);
}

base::Error Reader::ReadRecord() {
  record_.clear();
  spans_.clear();
  positions_.clear();
  const char32_t comma = options_.comma;
  if (comma == options_.comment || !internal::ValidDelim(comma) ||
      (options_.comment != 0 && !internal::ValidDelim(options_.comment))) {
    return ErrInvalidDelim();
  }

  // The next line with something on it, past comments.
  Line line;
  for (;;) {
    LineStatus st = ReadLine(&line);
    if (st == LineStatus::kEnd) return End();
    if (st == LineStatus::kError) return read_error_;
    // Comment and empty lines are both skipped; a line holding only CR LF has empty text, so it is
    // skipped as well.
    if (options_.comment != 0 && internal::FirstRune(line.text) == options_.comment) continue;
    if (line.text.empty()) continue;
    break;
  }

  const int64_t rec_line = num_line_;
  const std::size_t comma_len = comma_utf8_.size();
  Pos pos{num_line_, 1};
  std::string_view s = line.text;
  bool nl = line.nl;
  base::Error err;
  for (;;) {  // one field per turn
    // An invalid byte decodes as the replacement character, which is not space, so trimming stops
    // there.
    if (options_.trim_leading_space) {
      std::size_t i = 0;
      while (i < s.size()) {
        int n = 0;
        char32_t r = base::DecodeRune(s.substr(i), &n);
        if (!IsSpace(r)) break;
        i += static_cast<std::size_t>(n);
      }
      s.remove_prefix(i);
      pos.col += static_cast<int64_t>(i);
    }
    if (s.empty() || s[0] != '"') {
      std::size_t i;
      // With a one-byte separator and strict quotes, the earliest separator or quote decides the
      // field: for `ab"c,d` k is 2, a bare quote at column pos.col+2, which is 3 on a fresh line.
      if (comma_len == 1 && !options_.lazy_quotes) {
        // One pass finds the separator and a bare quote before it.
        const std::size_t k = FirstOf(s, comma_utf8_[0], '"');
        if (k < s.size() && s[k] == '"') {
          err = ParseError(rec_line, num_line_, pos.col + static_cast<int64_t>(k), ErrBareQuote());
          break;
        }
        i = k < s.size() ? k : std::string_view::npos;
      } else {
        i = FindComma(s);
      }
      std::string_view field = s.substr(0, i);
      // With a multi-byte separator, only the field itself is searched for a quote.
      if (!options_.lazy_quotes && comma_len != 1) {
        if (std::size_t j = field.find('"'); j != std::string_view::npos) {
          err = ParseError(rec_line, num_line_, pos.col + static_cast<int64_t>(j), ErrBareQuote());
          break;
        }
      }
      spans_.push_back(Span{field.data(), 0, field.size()});
      positions_.push_back(pos);
      // No separator is left, so this was the record's last field. For "a," the separator is
      // removed, s is empty, and the next turn adds an empty field, giving ["a", ""].
      if (i == std::string_view::npos) break;
      s.remove_prefix(i + comma_len);
      pos.col += static_cast<int64_t>(i + comma_len);
      continue;
    }

    // A quoted field, possibly over several lines.
    const Pos field_pos = pos;
    s.remove_prefix(1);
    pos.col += 1;
    bool another = false;  // a separator follows the field
    bool done = false;
    // Closed on its line, without a doubled quote, it is a view of the line.
    if (std::size_t i = s.find('"'); i != std::string_view::npos) {
      const std::string_view after = s.substr(i + 1);
      if (after.empty() || (after[0] != '"' && after.starts_with(comma_utf8_))) {
        spans_.push_back(Span{s.data(), 0, i});
        positions_.push_back(field_pos);
        s = after;
        pos.col += static_cast<int64_t>(i + 1);
        if (!s.empty()) {
          s.remove_prefix(comma_len);
          pos.col += static_cast<int64_t>(comma_len);
          another = true;
        }
        done = true;
      }
    }
    // The field is gathered in record_, and may go on over lines whose
    // reading moves the bytes the views before it point at: those become
    // copies first.
    if (!done && source_) KeepViews();
    const std::size_t begin = record_.size();
    auto in_record = [&] { return Span{nullptr, begin, record_.size() - begin}; };
    while (!done) {
      std::size_t i = s.find('"');
      if (i != std::string_view::npos) {
        record_.append(s.substr(0, i));
        s.remove_prefix(i + 1);
        pos.col += static_cast<int64_t>(i + 1);
        if (!s.empty() && s[0] == '"') {
          record_.push_back('"');  // a doubled quote
          s.remove_prefix(1);
          pos.col += 1;
        } else if (s.starts_with(comma_utf8_)) {
          s.remove_prefix(comma_len);
          pos.col += static_cast<int64_t>(comma_len);
          spans_.push_back(in_record());
          positions_.push_back(field_pos);
          another = done = true;
        } else if (s.empty()) {
          spans_.push_back(in_record());
          positions_.push_back(field_pos);
          done = true;
        } else if (options_.lazy_quotes) {
          record_.push_back('"');
        } else {
          // The column is that of the quote closing the field: for `"a"b`, pos.col is 2 after the
          // opening quote, 4 after `a"`, so the error is at column 3.
          err = ParseError(rec_line, num_line_, pos.col - 1, ErrQuote());
          done = true;
        }
      } else if (!s.empty() || nl) {
        // The field goes on in the next line.
        record_.append(s);
        if (nl) record_.push_back('\n');
        pos.col += static_cast<int64_t>(s.size()) + (nl ? 1 : 0);
        LineStatus st = ReadLine(&line);
        if (st == LineStatus::kError) {
          err = read_error_;
          done = true;
        } else if (st == LineStatus::kLine) {
          s = line.text;
          nl = line.nl;
          // Line and column move on only for a line with content or a line end, so an error at the
          // end of the input reports where the text stopped.
          if (!s.empty() || nl) {
            pos.line++;
            pos.col = 1;
          }
        } else {
          s = {};
          nl = false;
        }
      } else {
        // The input ended inside the quotes.
        if (!options_.lazy_quotes) {
          // pos.line is used because num_line_ has already counted the end of the input.
          err = ParseError(rec_line, pos.line, pos.col, ErrQuote());
        } else {
          spans_.push_back(in_record());
          positions_.push_back(field_pos);
        }
        done = true;
      }
    }
    if (err || !another) break;
  }

  // A count of 0 takes the first record's count, so later records must match it: after a first
  // record of 3 fields, a record of 2 fails with "record on line N: wrong number of fields". A
  // negative count checks nothing.
  int n = static_cast<int>(spans_.size());
  if (options_.fields_per_record > 0) {
    if (n != options_.fields_per_record && !err) {
      err = base::Error(fmt::sprintf("record on line %d: %s", rec_line, ErrFieldCount().message()), ErrFieldCount());
    }
  } else if (options_.fields_per_record == 0) {
    options_.fields_per_record = n;
  }
  return err;
}

base::Error Reader::ReadViews(std::vector<std::string_view>* record) {
  base::Error err = ReadRecord();
  // The record is cleared and refilled even on error, so it holds the fields read before the
  // fault.
  record->clear();
  for (const Span& s : spans_) record->push_back(SpanText(s));
  return err;
}

base::Error Reader::Read(std::vector<std::string>* record) {
  base::Error err = ReadRecord();
  // Resizing keeps the existing strings, and assign reuses their capacity.
  record->resize(spans_.size());
  for (std::size_t i = 0; i < spans_.size(); ++i) (*record)[i].assign(SpanText(spans_[i]));
  return err;
}

base::Result<std::vector<std::vector<std::string>>> Reader::ReadAll() {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> rec;
  for (;;) {
    base::Error err = Read(&rec);
    // The end of the input returns the records gathered so far; any other error discards them.
    if (base::Is(err, End())) return out;
    if (err) return base::Fail(err);
    out.push_back(std::move(rec));
    rec.clear();
  }
}

std::pair<int64_t, int64_t> Reader::FieldPos(std::size_t i) const {
  // An index past the last record's fields gives {0, 0}.
  if (i >= positions_.size()) return {0, 0};
  return {positions_[i].line, positions_[i].col};
}

}  // namespace csv
