// A strict streaming XML token reader for UTF-8 documents, and XML text
// escaping.
//
// The reader yields start tags, end tags and character data. Comments,
// processing instructions and the XML declaration are read and checked but
// not yielded; a document type declaration is skipped and never expanded, so
// only the five predefined entities and numeric character references are
// known. A declared encoding other than UTF-8 is refused. Every error reads
// "XML syntax error on line N: ...".
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace xml {

struct Attr {
  std::string prefix;  // before the colon of a qualified name, or empty
  std::string name;    // local name
  std::string value;   // references resolved, white space normalised
};

enum class Kind { StartElement, EndElement, CharData };

struct Token {
  Kind kind = Kind::CharData;
  std::string prefix;        // start and end tags
  std::string name;          // local name of start and end tags
  std::vector<Attr> attrs;   // start tags
  std::string text;          // character data, references resolved, line ends as LF
};

class Reader {
 public:
  // The caller keeps `in` open and owns it.
  explicit Reader(std::istream& in);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the next token. False at the end of a well-formed document (Err()
  // is then none) or on an error (Err() tells it); every later call is false.
  bool Next();
  const Token& token() const { return tok_; }
  // Moves the text of the current token out, leaving it empty: for a caller
  // that keeps a long text without a copy.
  std::string TakeText() { return std::move(tok_.text); }
  base::Error Err() const { return err_; }
  // The line being read, from 1.
  int Line() const { return line_; }

 private:
  enum class State { kStart, kProlog, kRoot, kEpilog };

  // Input: bytes with CR LF and lone CR already turned into LF.
  int peekByte(std::size_t k = 0) {
    if (pos_ + k < end_) return static_cast<unsigned char>(buf_[pos_ + k]);
    return peekSlow(k);
  }
  int peekSlow(std::size_t k);
  int getByte() {
    const int c = peekByte(0);
    if (c >= 0) {
      ++pos_;
      if (c == '\n') ++line_;
    }
    return c;
  }
  // One character; false at the end of the input or on invalid UTF-8 (err_ set).
  bool getRune(char32_t* r);
  bool peekRune(char32_t* r, int* width);
  bool startsWith(std::string_view lit);
  void skip(std::size_t n);
  std::size_t fill(std::size_t n) {
    if (end_ - pos_ >= n || eof_) return end_ - pos_;
    return fillSlow(n);
  }
  std::size_t fillSlow(std::size_t n);

  bool fail(std::string msg);
  bool failEOF() { return fail("unexpected EOF"); }

  bool readName(std::string* name);
  // The name at the read position when all of it is ASCII and in the
  // buffer (a byte that ends it follows there), taken; false, with nothing
  // taken, otherwise. The view lasts until the buffer is next filled.
  bool takeBufferedName(std::string_view* name);
  // The qualified name of the start or end tag at the read position.
  bool readTagName(std::string_view* qname, std::string* spill);
  bool skipSpace();  // true when at least one blank was skipped
  bool readReference(std::string* out, bool in_attr);
  bool readStartTag();
  bool readEndTag();
  bool readComment();
  bool readPI(bool at_start);
  bool readXMLDecl(const std::string& content);
  bool readCData();
  bool readDoctype();
  bool readText();
  // A text that proves long gets room for all that can still be part of it
  // (the bytes up to the next '<', read ahead and then again), so that it
  // is not copied over and over as it grows.
  bool reserveText();
  bool readTopSpace();
  void splitName(std::string_view qname, std::string* prefix, std::string* local);
  std::string_view openName() const {
    return std::string_view(open_).substr(open_at_.back());
  }

  std::streambuf* in_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool last_cr_ = false;
  int line_ = 1;

  State state_ = State::kStart;
  bool seen_doctype_ = false;
  bool pending_end_ = false;
  bool done_ = false;
  // The qualified names of the open elements one after another, and where
  // each starts.
  std::string open_;
  std::vector<std::size_t> open_at_;
  Token tok_;
  base::Error err_;
};

// Appends `s` escaped as XML text: & < > " ' tab LF CR as references, bytes
// that are not UTF-8 and characters outside the XML range as U+FFFD.
void AppendEscapedText(std::string* out, std::string_view s);
std::string EscapeText(std::string_view s);

}  // namespace xml
