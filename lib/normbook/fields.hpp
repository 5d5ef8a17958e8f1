// The members of each record as the files hold them, in file order. One
// list serves the reader and the writer: `v(name, field)` is called for each
// member.
#pragma once

#include "lib/normbook/normbook.hpp"

namespace normbook::detail {

// The calls give the name each member has in the file and, in this order, the order it is written
// in. FindField takes the first member whose name matches, so renaming or reordering changes both
// the layout and which field a key reaches.
template <typename V>
void Visit(V& v, SyntaxRule& r) {
  v("SegmElemID", r.SegmElemID);
  v("Pos1", r.Pos1);
  v("Pos2", r.Pos2);
  v("Pos3", r.Pos3);
  v("Pos4", r.Pos4);
  v("Pos5", r.Pos5);
  v("Pos6", r.Pos6);
  v("Either", r.Either);
  v("RequireAll", r.RequireAll);
  v("RequireOne", r.RequireOne);
  v("OnlyOne", r.OnlyOne);
  v("AtLeastOne", r.AtLeastOne);
}

template <typename V>
void Visit(V& v, Definition& d) {
  v("UID", d.UID);
  v("ElemID", d.ElemID);
  v("Code", d.Code);
  v("Descr", d.Descr);
}

// Subs holds Elements, so the writer reaches this overload again for each component; the reader
// meets the same nesting only through its frames and their depth limit.
template <typename V>
void Visit(V& v, Element& e) {
  v("ParentID", e.ParentID);
  v("ElemID", e.ElemID);
  v("Subelements", e.Subelements);
  v("Offset", e.Offset);
  v("Name", e.Name);
  v("Req", e.Req);
  v("Typ", e.Typ);
  v("MinSize", e.MinSize);
  v("MaxSize", e.MaxSize);
  v("Notes", e.Notes);
  v("Subs", e.Subs);
  v("Defs", e.Defs);
  v("Syntax", e.Syntax);
}

template <typename V>
void Visit(V& v, Segment& s) {
  v("SegmID", s.SegmID);
  v("Offset", s.Offset);
  v("Name", s.Name);
  v("Req", s.Req);
  v("MaxLoop", s.MaxLoop);
  v("LoopID", s.LoopID);
  v("Level", s.Level);
  v("LoopRpt", s.LoopRpt);
  v("LoopStart", s.LoopStart);
  v("Notes", s.Notes);
  v("Elems", s.Elems);
  v("Syntax", s.Syntax);
}

template <typename V>
void Visit(V& v, Transaction& t) {
  v("StdName", t.StdName);
  v("Release", t.Release);
  v("TsNum", t.TsNum);
  v("Descr", t.Descr);
  v("Segms", t.Segms);
}

// The four tables are handed over as whole std::map objects, so the writer emits their keys in
// sorted order, not in the order they were read.
template <typename V>
void Visit(V& v, Standard& s) {
  v("StdName", s.StdName);
  v("Release", s.Release);
  v("Trans", s.Trans);
  v("Elems", s.Elems);
  v("Subelems", s.Subelems);
  v("Defs", s.Defs);
  v("Syntax", s.Syntax);
}

}  // namespace normbook::detail
