/*
 * Flattens a syntax rule's position slots into a list, turns a code list into its plain codes, and
 * binds each record type's members to their JSON names for the jsondb reader. Each JsonFields
 * overload passes member addresses to a Fields object, so reading fills a record in place, with
 * Text, Int or Bool choosing how each value is read.
 */
#include "pkg/validstd/records.hpp"

namespace validstd {

// Slots at zero or below are dropped and the rest keep slot order, e.g. Pos1=2, Pos2=3 and the
// others 0 give {2, 3}.
std::vector<int64_t> SyntaxRule::Positions() const {
  std::vector<int64_t> out;
  for (int64_t p : {Pos1, Pos2, Pos3, Pos4, Pos5, Pos6}) {
    if (p > 0) out.push_back(p);
  }
  return out;
}

// Duplicates and empty codes are kept, one string per definition in list order.
std::vector<std::string> Definitions::Codes() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const Definition& d : *this) out.push_back(d.Code);
  return out;
}

void JsonFields(jsondb::Fields& f, Transaction& r) {
  f.Text("TsRelease", &r.TsRelease).Text("TsNum", &r.TsNum).Text("Descr", &r.Descr);
}

// MaxLoop and LoopRpt are bound as text rather than integers, so values such as ">1" load and are
// interpreted later.
void JsonFields(jsondb::Fields& f, Segment& r) {
  f.Text("TsRelease", &r.TsRelease)
      .Text("TsNum", &r.TsNum)
      .Text("SegmID", &r.SegmID)
      .Int("Offset", &r.Offset)
      .Text("Name", &r.Name)
      .Text("Req", &r.Req)
      .Text("MaxLoop", &r.MaxLoop)
      .Int("LoopID", &r.LoopID)
      .Int("Level", &r.Level)
      .Text("LoopRpt", &r.LoopRpt)
      .Int("LoopStart", &r.LoopStart)
      .Text("Notes", &r.Notes);
}

void JsonFields(jsondb::Fields& f, Element& r) {
  f.Text("TsRelease", &r.TsRelease)
      .Text("ParentID", &r.ParentID)
      .Text("ElemID", &r.ElemID)
      .Bool("Subelements", &r.Subelements)
      .Int("Offset", &r.Offset)
      .Text("Name", &r.Name)
      .Text("Req", &r.Req)
      .Text("Typ", &r.Typ)
      .Int("MinSize", &r.MinSize)
      .Int("MaxSize", &r.MaxSize)
      .Text("Notes", &r.Notes);
}

void JsonFields(jsondb::Fields& f, SyntaxRule& r) {
  f.Text("TsRelease", &r.TsRelease)
      .Text("SegmElemID", &r.SegmElemID)
      .Int("Pos1", &r.Pos1)
      .Int("Pos2", &r.Pos2)
      .Int("Pos3", &r.Pos3)
      .Int("Pos4", &r.Pos4)
      .Int("Pos5", &r.Pos5)
      .Int("Pos6", &r.Pos6)
      .Bool("Either", &r.Either)
      .Bool("RequireAll", &r.RequireAll)
      .Bool("RequireOne", &r.RequireOne)
      .Bool("OnlyOne", &r.OnlyOne)
      .Bool("AtLeastOne", &r.AtLeastOne);
}

void JsonFields(jsondb::Fields& f, Definition& r) {
  f.Text("TsRelease", &r.TsRelease)
      .Int("UID", &r.UID)
      .Text("ElemID", &r.ElemID)
      .Text("Code", &r.Code)
      .Text("Descr", &r.Descr);
}

}  // namespace validstd
