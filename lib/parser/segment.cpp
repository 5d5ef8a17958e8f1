/*
 * Helpers of the segment and element types shared by the readers: formatting, defaulted lookups,
 * copying and printing.
 */
#include "lib/parser/segment.hpp"

#include <cstdio>

#include <fmt/printf.h>

namespace parser {

std::string Element::String() const {
  if (Name.empty()) return Text;
  // The separator is chosen from SubIndex: "1:1" with SubIndex 1 gives 1:1:'99213', and SubIndex 0
  // gives '*'.
  return fmt::sprintf("%s%s'%s'", Name, SubIndex < 1 ? "*" : ":", Text);
}

std::string Segment::GetDefault(std::size_t elemIndex, std::string_view val) const {
  if (elemIndex < Elems.size()) return Elems[elemIndex].Text;
  return std::string(val);
}

std::vector<std::string> Segment::ElemsRaw() const {
  std::vector<std::string> out;
  out.reserve(Elems.size());
  for (const auto& e : Elems) out.push_back(e.Text);
  return out;
}

// Name and Raw are not copied.
Segment Segment::Copy() const {
  Segment s;
  s.Index = Index;
  s.Text = Text;
  s.Elems = Elems;
  return s;
}

void Segment::Dump() const {
  // The segment's Name is repeated on every element line.
  for (const auto& e : Elems) fmt::printf("%s %s %d\n", Name, e.Text, e.SubIndex);
  std::fflush(stdout);
}

Segment NewSegment(std::int64_t index, std::string name, std::string text, std::string raw,
                   std::vector<Element> elems) {
  Segment s;
  s.Index = index;
  s.Name = std::move(name);
  s.Text = std::move(text);
  s.Raw = std::move(raw);
  s.Elems = std::move(elems);
  return s;
}

}  // namespace parser
