// What every segment reader yields: a segment is a tag and a list of named
// elements, read one at a time through the reader contract Interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace parser {

// One element or component.
//   X12: Name is "<element>:<component>" (element 0 is the tag), Sub is set
//   for every component of a composite element, SubIndex is the component.
//   CSV: Name is the column index. XML: Name is the element's local name.
struct Element {
  std::string Name;
  std::string Text;
  bool Sub = false;
  int SubIndex = 0;

  // "<name>*'<text>'" for a plain element or first component,
  // "<name>:'<text>'" for a later component, the text alone without a name.
  std::string String() const;

  bool operator==(const Element&) const = default;
};

struct Segment {
  // Position in the input (X12 and CSV from 1, XML from 0); 64 bits, so that
  // no input is too long to count.
  std::int64_t Index = 0;
  std::string Name;   // X12 tag, XML element name, empty for CSV
  std::string Text;   // X12 tag, empty otherwise
  std::string Raw;    // X12 bytes without terminator and line end; CSV fields joined by '|'
  std::vector<Element> Elems;

  // The Text of element `elemIndex` when there is one, else `val`.
  std::string GetDefault(std::size_t elemIndex, std::string_view val) const;
  // The Text of every element, in order.
  std::vector<std::string> ElemsRaw() const;
  const std::string& String() const { return Raw; }
  // Same Index and Text and a copy of every element; Name and Raw empty.
  Segment Copy() const;
  // One line per element on standard output: "<name> <text> <subindex>".
  void Dump() const;
};

Segment NewSegment(std::int64_t index, std::string name, std::string text, std::string raw,
                   std::vector<Element> elems);

// The reader contract shared by the X12, CSV and flat XML readers.
class Interface {
 public:
  virtual ~Interface() = default;
  // The error that ended reading; none when the input simply ended.
  virtual base::Error Err() const = 0;
  // Advances to the next segment; false at the end of the input or on error.
  virtual bool Scan() = 0;
  // The segment of the last successful Scan.
  virtual const parser::Segment& Segment() const = 0;
};

// State every reader keeps: segments produced so far, the current segment,
// whether the input has been prepared, and the error that ended reading.
class Iterator : public Interface {
 public:
  base::Error Err() const override { return err_; }
  const parser::Segment& Segment() const override { return segm_; }

 protected:
  std::int64_t index_ = 0;
  parser::Segment segm_;
  bool ready_ = false;
  base::Error err_;
};

// Errors of the readers, compared by identity.
inline const base::Error ErrNoX12Seps =
    base::Error::Sentinel("parser: failed detect EDI X12 separators, file is too short");
inline const base::Error ErrNoISA = base::Error::Sentinel("parser: file does not start with ISA");
inline const base::Error ErrBadISA = base::Error::Sentinel(
    "parser: ISA header does not have its fixed layout: 16 elements, then the segment terminator as byte 105");
inline const base::Error ErrNoSegmentSep =
    base::Error::Sentinel("parser: can not find segment separator in the line of data");
inline const base::Error ErrNoEdifactSeps =
    base::Error::Sentinel("parser: failed detect Edifact separators, file is too short");
inline const base::Error ErrNoUNB = base::Error::Sentinel("parser: file does not start with UNB");

}  // namespace parser
