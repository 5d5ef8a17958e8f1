#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/csv/csv.hpp"
#include "lib/csv/internal.hpp"

namespace csv {

// The rule of FieldNeedsQuotes for long fields, what is not plain ASCII, or
// a separator of several bytes.
[[gnu::noinline]] bool NeedsQuotesSlow(std::string_view field, char32_t comma) {
  if (comma < 0x80) {
    const char sep = static_cast<char>(comma);
    const char* d = field.data();
    const std::size_t n = field.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i vsep = _mm_set1_epi8(sep);
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, vsep)));
      if (_mm_movemask_epi8(hit) != 0) return true;
    }
#endif
    for (; i < n; ++i) {
      const char c = d[i];
      if (c == '\n' || c == '\r' || c == '"' || c == sep) return true;
    }
  } else if (field.find(internal::Utf8Of(comma)) != std::string_view::npos ||
             field.find_first_of("\"\r\n") != std::string_view::npos) {
    return true;
  }
  return IsSpace(internal::FirstRune(field));
}

[[gnu::always_inline]] inline bool NeedsQuotes(std::string_view field, char32_t comma) {
  if (field.empty()) return false;
  if (field.size() == 2 && field[0] == '\\' && field[1] == '.') return true;
  if (comma >= 0x80 || static_cast<unsigned char>(field[0]) >= 0x80 || field.size() > 64) {
    return NeedsQuotesSlow(field, comma);
  }
  const char sep = static_cast<char>(comma);
  for (char c : field) {
    // Bytes above the quote need no look at the list.
    if (static_cast<unsigned char>(c) > '"' && c != sep) continue;
    if (c == '\n' || c == '\r' || c == '"' || c == sep) return true;
  }
  // An ASCII first byte is its own character.
  const unsigned char first = static_cast<unsigned char>(field[0]);
  return first == ' ' || (first >= '\t' && first <= '\r');
}

// Copies a field to `q`; fields are mostly a few bytes, moved in two
// overlapping loads and stores of eight or four bytes without a call.
[[gnu::always_inline]] inline char* CopyField(char* q, std::string_view t) {
  const std::size_t n = t.size();
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, t.data(), 8);
    std::memcpy(&b, t.data() + n - 8, 8);
    std::memcpy(q, &a, 8);
    std::memcpy(q + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, t.data(), 4);
    std::memcpy(&b, t.data() + n - 4, 4);
    std::memcpy(q, &a, 4);
    std::memcpy(q + n - 4, &b, 4);
  } else if (n > 0 && n < 4) {
    q[0] = t[0];
    q[n / 2] = t[n / 2];
    q[n - 1] = t[n - 1];
  } else if (n > 16) {
    std::memcpy(q, t.data(), n);
  }
  return q + n;
}

// Where a writer's buffer goes.
class Writer::Sink {
 public:
  virtual ~Sink() = default;
  virtual base::Error Write(std::string_view bytes) = 0;
  // Pushes out what the target itself buffers.
  virtual base::Error Flush() = 0;
};

namespace {

constexpr std::size_t kBufferSize = 4096;

class StreamSink : public Writer::Sink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  base::Error Write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return base::Error("write error");
    return {};
  }
  base::Error Flush() override {
    if (!out_.flush()) return base::Error("write error");
    return {};
  }

 private:
  std::ostream& out_;
};

class FileSink : public Writer::Sink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}
  base::Error Write(std::string_view bytes) override {
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) {
      return base::Errorf("write: %s", std::strerror(errno));
    }
    return {};
  }
  base::Error Flush() override {
    if (std::fflush(f_) != 0) return base::Errorf("write: %s", std::strerror(errno));
    return {};
  }

 private:
  std::FILE* f_;
};

// How Append hands its output on: never (the whole record stays in `out`)...
struct Keep {
  static constexpr bool kHandsOn = false;
};
// ... or whenever `out` holds `limit` bytes, also inside a field.
struct HandOn {
  static constexpr bool kHandsOn = true;
  std::size_t limit;
  const std::function<base::Error()>* flush;
};

template <typename Fields, typename Flow = Keep>
base::Error Append(std::string* out, const Fields& fields, const WriterOptions& options, const Flow& flow = {}) {
  // The text of a field goes in slices when the output is handed on, so a
  // long field is never held whole a second time.
  auto put = [&](std::string_view text) -> base::Error {
    if constexpr (!Flow::kHandsOn) {
      out->append(text);
    } else if (out->size() + text.size() < flow.limit) {
      // What fits below the limit goes in at once.
      out->append(text);
    } else {
      while (!text.empty()) {
        if (out->size() >= flow.limit) {
          if (base::Error err = (*flow.flush)()) return err;
        }
        const std::size_t room = out->size() < flow.limit ? flow.limit - out->size() : 1;
        const std::size_t n = text.size() < room ? text.size() : room;
        out->append(text.substr(0, n));
        text.remove_prefix(n);
      }
    }
    return {};
  };
  if (!internal::ValidDelim(options.comma)) return ErrInvalidDelim();
  char comma_buf[4];
  std::string_view comma;
  if (options.comma < 0x80) {
    comma_buf[0] = static_cast<char>(options.comma);
    comma = std::string_view(comma_buf, 1);
  } else {
    std::string enc = internal::Utf8Of(options.comma);
    std::copy(enc.begin(), enc.end(), comma_buf);
    comma = std::string_view(comma_buf, enc.size());
  }
  // A record of one empty field written as nothing would be a blank line,
  // which readers skip: it is written quoted, so that it reads back.
  const bool lone_empty = fields.size() == 1 && std::string_view(*fields.begin()).empty();
  const std::string_view line_end = options.use_crlf ? "\r\n" : "\n";
  if (!lone_empty && !fields.empty()) {
    // A record whose fields all stand as they are, and that fits below the
    // limit, goes in with one growth of the output.
    std::size_t total = (fields.size() - 1) * comma.size() + line_end.size();
    bool plain = true;
    for (const auto& f : fields) {
      const std::string_view field(f);
      if (NeedsQuotes(field, options.comma)) {
        plain = false;
        break;
      }
      total += field.size();
    }
    bool fits = plain;
    if constexpr (Flow::kHandsOn) fits = fits && out->size() + total < flow.limit;
    if (fits) {
      const std::size_t at = out->size();
      out->resize_and_overwrite(at + total, [&](char* p, std::size_t) {
        char* q = p + at;
        bool first = true;
        for (const auto& f : fields) {
          const std::string_view field(f);
          if (!first) {
            for (char c : comma) *q++ = c;
          }
          first = false;
          q = CopyField(q, field);
        }
        for (char c : line_end) *q++ = c;
        return at + total;
      });
      return {};
    }
  }
  bool first = true;
  for (const auto& f : fields) {
    std::string_view field(f);
    if (!first) out->append(comma);
    first = false;
    if (lone_empty) {
      *out += "\"\"";
      continue;
    }
    if (!NeedsQuotes(field, options.comma)) {
      if (base::Error err = put(field)) return err;
      continue;
    }
    out->push_back('"');
    while (!field.empty()) {
      std::size_t i = 0;
      while (i < field.size() && field[i] != '"' && field[i] != '\r' && field[i] != '\n') ++i;
      if (base::Error err = put(field.substr(0, i))) return err;
      field.remove_prefix(i);
      if (field.empty()) break;
      switch (field[0]) {
        case '"':
          *out += "\"\"";
          break;
        case '\r':
          // With CR LF line ends a CR would come back doubled: every line
          // break is written as CR LF and read back as one LF.
          if (!options.use_crlf) out->push_back('\r');
          break;
        case '\n':
          *out += options.use_crlf ? "\r\n" : "\n";
          break;
      }
      field.remove_prefix(1);
    }
    out->push_back('"');
  }
  *out += options.use_crlf ? "\r\n" : "\n";
  return {};
}

}  // namespace


bool FieldNeedsQuotes(std::string_view field, char32_t comma) { return NeedsQuotes(field, comma); }

base::Error AppendRecord(std::string* out, const std::vector<std::string_view>& fields, const WriterOptions& options) {
  return Append(out, fields, options);
}

base::Error AppendRecord(std::string* out, const std::vector<std::string>& fields, const WriterOptions& options) {
  return Append(out, fields, options);
}

base::Error AppendRecord(std::string* out, const std::vector<std::string_view>& fields, const WriterOptions& options,
                         std::size_t limit, const std::function<base::Error()>& flush) {
  return Append(out, fields, options, HandOn{limit > 0 ? limit : 1, &flush});
}

Writer::Writer(std::string* out, WriterOptions options) : options_(options), direct_(out) {}

Writer::Writer(std::ostream& out, WriterOptions options)
    : options_(options), sink_(std::make_unique<StreamSink>(out)) {
  buf_.reserve(kBufferSize);
}

Writer::Writer(std::FILE* out, WriterOptions options) : options_(options), sink_(std::make_unique<FileSink>(out)) {
  buf_.reserve(kBufferSize);
}

Writer::~Writer() { Flush(); }

base::Error Writer::Spill() {
  if (error_) return error_;
  if (buf_.empty() || !sink_) return {};
  error_ = sink_->Write(buf_);
  buf_.clear();
  return error_;
}

template <typename Fields>
base::Error Writer::WriteFields(const Fields& record) {
  if (error_) return error_;
  if (direct_) return Append(direct_, record, options_);
  if (base::Error err = Append(&buf_, record, options_)) return err;
  if (buf_.size() >= kBufferSize) return Spill();
  return {};
}

base::Error Writer::Write(const std::vector<std::string>& record) { return WriteFields(record); }

base::Error Writer::Write(const std::vector<std::string_view>& record) { return WriteFields(record); }

base::Error Writer::WriteAll(const std::vector<std::vector<std::string>>& records) {
  for (const auto& r : records) {
    if (base::Error err = Write(r)) return err;
  }
  return Flush();
}

base::Error Writer::Flush() {
  if (base::Error err = Spill()) return err;
  if (sink_) error_ = sink_->Flush();
  return error_;
}

}  // namespace csv
