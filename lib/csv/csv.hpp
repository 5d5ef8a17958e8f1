// CSV reading and writing with the quoting rules of the job log, the map
// files and the flat files.
//
// Writing: fields are separated by the separator (comma by default); a field
// is enclosed in double quotes when it holds the separator, a double quote, a
// CR or an LF, when it begins with a white-space character, or when it is
// exactly "\." (a lone backslash-dot line would end a data block in some
// database loaders); the empty field is not, unless it is the record's only
// field (written as "", since readers skip an empty line). Inside quotes a
// double quote is doubled; with CR LF record ends an LF is written as CR LF
// and a CR is left out, so every line break reads back as one LF. Records end
// with LF or CR LF.
//
// Reading: records end with LF or CR LF (a CR LF inside a quoted field reads
// as LF); empty lines are skipped; quoted fields may hold separators, line
// breaks and doubled quotes. A quote in an unquoted field, or a quoted field
// that is not closed or is followed by anything but a separator or the end of
// the line, is a parse error with its line and column (1-based, columns in
// bytes), unless lazy quotes are allowed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"

namespace csv {

// The end of the input: "EOF". Compared by identity.
const base::Error& End();
// The kinds of parse errors, wrapped by each parse error (base::Is finds
// them): "bare \" in non-quoted-field", "extraneous or missing \" in
// quoted-field", "wrong number of fields".
const base::Error& ErrBareQuote();
const base::Error& ErrQuote();
const base::Error& ErrFieldCount();
// A separator or comment character that cannot serve: "csv: invalid field or
// comment delimiter".
const base::Error& ErrInvalidDelim();

// Whether a character is white space (Unicode White_Space: blank, tab, line
// breaks, no-break space, the Unicode spaces).
bool IsSpace(char32_t r);

struct ReaderOptions {
  // Field separator; any character but 0, '"', CR, LF.
  char32_t comma = ',';
  // Lines that begin with it are skipped; 0: none.
  char32_t comment = 0;
  // >0: every record must have this many fields; 0: as many as the first
  // record; <0: any number.
  int fields_per_record = 0;
  // A quote may stand in an unquoted field, and a quote in a quoted field
  // need not be doubled.
  bool lazy_quotes = false;
  // White space at the start of each field is skipped (also before a quote).
  bool trim_leading_space = false;
};

class Reader {
 public:
  // Reads `data`, which must outlive the reader.
  explicit Reader(std::string_view data, ReaderOptions options = {});
  explicit Reader(const char* data, ReaderOptions options = {}) : Reader(std::string_view(data), options) {}
  // A temporary text would be gone before the first read.
  explicit Reader(std::string&& data, ReaderOptions options = {}) = delete;
  // Reads a stream record by record; the stream stays open.
  explicit Reader(std::istream& in, ReaderOptions options = {});
  explicit Reader(std::FILE* in, ReaderOptions options = {});
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Reads the next record into *record, reusing its strings. Returns no
  // error, End() at the end of the input, a parse error or a read error. On a
  // wrong number of fields the record is still filled (and reading may go
  // on); on other errors it holds the fields read before the fault.
  base::Error Read(std::vector<std::string>* record);
  // The same with the fields as views into the reader, valid until the next
  // read: no copy per field.
  base::Error ReadViews(std::vector<std::string_view>* record);
  // Every remaining record; the first error ends it (the end of the input
  // is no error).
  base::Result<std::vector<std::vector<std::string>>> ReadAll();

  // Line and column where field `i` of the last record read starts.
  std::pair<int64_t, int64_t> FieldPos(std::size_t i) const;
  // Bytes read from the input so far.
  int64_t InputOffset() const { return offset_; }
  // The field count that records must have (set by the first record when
  // the options said 0).
  int FieldsPerRecord() const { return options_.fields_per_record; }

  class Source;

 private:
  struct Line {
    std::string_view text;  // without the line end
    bool nl = false;        // a line end followed
  };
  enum class LineStatus { kLine, kEnd, kError };
  struct Pos {
    int64_t line;
    int64_t col;
  };

  LineStatus ReadLine(Line* line);
  base::Error ReadRecord();
  std::size_t FindComma(std::string_view s) const;

  // A stream's buffer. A line longer than it grows it in place where the
  // platform can (realloc), so that a long line costs its size once.
  struct Buffer {
    char* data = nullptr;
    std::size_t size = 0;
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();
    bool Resize(std::size_t n);
  };
  // One field of the record: a view of the line it stands in when it is
  // read as it stands, else a range of record_ (quotes undone, lines
  // joined).
  struct Span {
    const char* view;  // null: in record_
    std::size_t begin, len;
  };
  // The fields that are views of the line become copies in record_, before
  // the line's bytes move for the next line of a quoted field.
  void KeepViews();
  std::string_view SpanText(const Span& s) const {
    return s.view ? std::string_view(s.view, s.len) : std::string_view(record_).substr(s.begin, s.len);
  }

  ReaderOptions options_;
  std::string comma_utf8_;
  // Buffered input: either the caller's data or a stream's buffer.
  std::string_view data_;
  std::size_t pos_ = 0;
  std::unique_ptr<Source> source_;
  Buffer buf_;
  std::size_t start_ = 0, end_ = 0, scanned_ = 0;
  bool source_done_ = false;
  base::Error read_error_;

  int64_t num_line_ = 0;
  int64_t offset_ = 0;
  std::string record_;       // fields that are no views, one after the other
  std::vector<Span> spans_;  // every field of the record
  std::vector<Pos> positions_;
};

struct WriterOptions {
  char32_t comma = ',';
  // Records (and line breaks inside quoted fields) end with CR LF.
  bool use_crlf = false;
};

// Whether `field` has to be enclosed in quotes.
bool FieldNeedsQuotes(std::string_view field, char32_t comma = ',');

// Appends one record to `out`. Fails only for an invalid separator.
base::Error AppendRecord(std::string* out, const std::vector<std::string_view>& fields, const WriterOptions& options = {});
base::Error AppendRecord(std::string* out, const std::vector<std::string>& fields, const WriterOptions& options = {});
// The same, calling `flush` (which hands `out` on and empties it) whenever
// `out` holds `limit` bytes or more, also inside a field: a long field is
// appended a slice at a time and never held whole a second time.
base::Error AppendRecord(std::string* out, const std::vector<std::string_view>& fields, const WriterOptions& options,
                         std::size_t limit, const std::function<base::Error()>& flush);

// Writes records through a buffer of 4096 bytes: a record reaches the target
// when the buffer fills, at Flush, or when the writer goes.
class Writer {
 public:
  explicit Writer(std::string* out, WriterOptions options = {});
  explicit Writer(std::ostream& out, WriterOptions options = {});
  explicit Writer(std::FILE* out, WriterOptions options = {});
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Flushes; an error then is lost (call Flush to see it).
  ~Writer();

  // Adds one record. Returns an invalid separator or the error of writing
  // out a full buffer; after a write error every later call fails with it.
  base::Error Write(const std::vector<std::string>& record);
  base::Error Write(const std::vector<std::string_view>& record);
  // Writes every record, then flushes.
  base::Error WriteAll(const std::vector<std::vector<std::string>>& records);
  // Writes out the buffer.
  base::Error Flush();
  // The first write error, if any.
  base::Error Error() const { return error_; }

  class Sink;

 private:
  template <typename Fields>
  base::Error WriteFields(const Fields& record);
  base::Error Spill();

  WriterOptions options_;
  std::unique_ptr<Sink> sink_;
  std::string* direct_ = nullptr;  // a string target takes records at once
  std::string buf_;
  base::Error error_;
};

}  // namespace csv
