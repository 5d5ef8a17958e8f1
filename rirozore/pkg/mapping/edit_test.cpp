/*
 * Tests for the map editing in edit.cpp. Each test builds a small map from rows with Build, runs
 * the edit, query, print or example methods on it, and compares the item list in order as
 * "ID:name" strings through Order. Orders() is the shared fixture, with IDs 1 to 9 in list order,
 * so new items start at 10. Copy and Paste share the map's copy list, Delete and Cut take dropped
 * IDs out of the lookups, and LoadFromStandard reads a standard file written to a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "lib/files/testing.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"

namespace mapping {
namespace {

using files::testing::TempDir;

// One item for Build: its ID, type, name, constant and lookups. The constant and the lookups are
// empty unless given.
struct Row {
  int id;
  ItemType type;
  const char* name;
  const char* constant = "";
  std::vector<int> lookups = {};
};

// A map of the given items; maxID follows them.
Map Build(std::initializer_list<Row> rows) {
  Map m;
  for (const Row& r : rows) {
    auto it = std::make_shared<Item>();
    it->ID = r.id;
    it->Type = r.type;
    it->Name = r.name;
    it->Constant = r.constant;
    it->Lookups = r.lookups;
    m.Add(it);
  }
  // ResetMaxID only raises maxID_ to the highest ID in the list, so items made after Build get IDs
  // above every row's ID.
  m.ResetMaxID();
  return m;
}

// The items as "ID:name" in list order.
std::vector<std::string> Order(const ItemList& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(std::to_string(it->ID) + ":" + it->Name);
  return out;
}

// BEG with two elements, N1 with a composite of two components and an
// element, PO1 with one element.
Map Orders() {
  // N101's constant "ST" is the only qualifier below a segment item, which HasQualifierBelow
  // relies on. PO1's lookups {-1, 3} make it a loop start that looks up BEG03.
  return Build({{1, Segm, "BEG", "BEG"},
                {2, Elem, "BEG01"},
                {3, Elem, "BEG03"},
                {4, Segm, "N1", "N1"},
                {5, Elem, "N101", "ST"},
                {6, Sub, "C1a"},
                {7, Sub, "C1b"},
                {8, Segm, "PO1", "PO1", {-1, 3}},
                {9, Elem, "PO101"}});
}

TEST(EditItem, TextsMappingsLoopStartsAndLookups) {
  Item it{.ID = 4, .Name = "N1 - Name"};
  EXPECT_EQ(it.String(), "N1 - Name");
  it.SetMapping("Ship \"To\"");
  EXPECT_EQ(it.String(), "N1 - Name, Mapped to: \"Ship \\\"To\\\"\"");
  it.SetLoopStart("Party");
  EXPECT_EQ(it.MappedName, "Party");
  EXPECT_EQ(it.Lookups, std::vector<int>{-1});
  EXPECT_EQ(it.String(), "N1 - Name **LoopStart");

  Item loop{.Lookups = {-1, 12}};
  // The lookups are not empty, so SetLoopStart adds no second -1 marker.
  loop.SetLoopStart("L");
  EXPECT_EQ(loop.Lookups, (std::vector<int>{-1, 12}));
  // The expectation below holds when AddLookup appends every ID, repeats included. That gives {-1,
  // 12, 12, 5, 12}, and RemoveLookup then drops only the last 12.
  loop.AddLookup(12);
  loop.AddLookup(5);
  loop.AddLookup(12);
  loop.RemoveLookup(12);
  EXPECT_EQ(loop.Lookups, (std::vector<int>{-1, 12, 12, 5}));
  loop.Lookups = {-1, 12, 5, 12};
  // RemoveLookup searches from the back, so with {-1, 12, 5, 12} it erases the trailing 12 and
  // leaves {-1, 12, 5}.
  loop.RemoveLookup(12);
  EXPECT_EQ(loop.Lookups, (std::vector<int>{-1, 12, 5}));
  loop.RemoveLookup(77);
  EXPECT_EQ(loop.Lookups, (std::vector<int>{-1, 12, 5}));
  loop.RemoveLoopStart();
  EXPECT_TRUE(loop.Lookups.empty());
  EXPECT_TRUE(loop.MappedName.empty());

  // The first check expects Same to ignore the ID; the second expects it to tell the types apart.
  EXPECT_TRUE((Item{.ID = 1, .Type = Elem, .Name = "A"}).Same(Item{.ID = 2, .Type = Elem, .Name = "A"}));
  EXPECT_FALSE((Item{.Type = Elem, .Name = "A"}).Same(Item{.Type = Sub, .Name = "A"}));
}

// RemoveMapping calls RemoveLookup on every item, and that takes out one entry per item. HDR's
// {-1, 3, 3} keeps one 3, and DTL's {-1, 3} keeps only the marker.
TEST(EditItem, RemoveMappingTakesTheItemOutOfEveryLoopOnce) {
  Map m = Build({{1, Segm, "HDR", "", {-1, 3, 3}}, {3, Elem, "X"}, {4, Segm, "DTL", "", {-1, 3}}});
  Item* x = m.FindItem(3);
  x->SetMapping("X");
  x->RemoveMapping(m);
  EXPECT_TRUE(x->MappedName.empty());
  EXPECT_EQ(m.Items[0]->Lookups, (std::vector<int>{-1, 3}));
  EXPECT_EQ(m.Items[2]->Lookups, std::vector<int>{-1});
}

TEST(EditMap, NewItemsTakeTheNextIDs) {
  Map m = Orders();
  auto s = m.NewSegment("REF - Reference", "REF");
  auto e = m.NewElement("REF01");
  auto u = m.NewSubElement("C040a");
  EXPECT_EQ(s->ID, 10);
  EXPECT_EQ(s->Type, Segm);
  EXPECT_EQ(s->Constant, "REF");
  EXPECT_EQ(e->ID, 11);
  EXPECT_EQ(e->Type, Elem);
  EXPECT_EQ(u->ID, 12);
  EXPECT_EQ(u->Type, Sub);
  EXPECT_EQ(m.maxID(), 12);
  EXPECT_EQ(m.Items.size(), 9u);  // none is in the list yet
  // The list's highest ID is 9, below 12, so maxID stays at 12. Raising an item's ID to 40 then
  // raises maxID to 40.
  m.ResetMaxID();                 // never lowers it
  EXPECT_EQ(m.maxID(), 12);
  m.Items[0]->ID = 40;
  m.ResetMaxID();
  EXPECT_EQ(m.maxID(), 40);
}

TEST(EditMap, Queries) {
  Map m = Orders();
  // FindSegm notes a segment before it compares, so a segment item finds itself. Elements find the
  // last segment above them.
  EXPECT_EQ(m.FindSegm(m.Items[6].get()), m.Items[3].get());
  EXPECT_EQ(m.FindSegm(m.Items[3].get()), m.Items[3].get());
  Item stranger{.ID = 5};
  EXPECT_EQ(m.FindSegm(&stranger), nullptr);  // by identity: not this map's item 5
  Map headless = Build({{1, Elem, "E"}, {2, Segm, "S"}});
  // An element before any segment finds no segment, even though one follows it.
  EXPECT_EQ(headless.FindSegm(headless.Items[0].get()), nullptr);

  // The position is -1 on the segment item and counts up from 0 over the items after it. C1a (6)
  // comes after N101, so its position is 1. The string is the segment's constant, not its name.
  const std::tuple<int, std::string, int> where[] = {{5, "N1", 0}, {6, "N1", 1}, {4, "N1", -1}, {9, "PO1", 0},
                                                     {3, "BEG", 1}};
  for (const auto& [id, constant, pos] : where) {
    auto got = m.FindSegmentAndPos(id);
    ASSERT_TRUE(got) << id;
    EXPECT_EQ(got->first, constant) << id;
    EXPECT_EQ(got->second, pos) << id;
  }

  // The test expects Nested(N1) to give N1 and its three children, so after the reversal C1b is
  // first and N1 itself is last.
  std::vector<Item*> rev = m.NestedReversed(m.Items[3].get());
  ASSERT_EQ(rev.size(), 4u);
  EXPECT_EQ(rev.front()->ID, 7);
  EXPECT_EQ(rev.back()->ID, 4);

  // Only positions above the index count, so N1's own constant at position 0 is never seen. With
  // index 1, C1a and C1b have no constant.
  EXPECT_TRUE(m.HasQualifierBelow(0, m.Items[3].get()));   // N101 at position 1
  EXPECT_FALSE(m.HasQualifierBelow(1, m.Items[3].get()));  // nothing after it
  EXPECT_FALSE(m.HasQualifierBelow(0, m.Items[0].get()));

  // findSegmBelow gives the list index of the next segment item after the one handed in, and -1
  // after the last segment.
  EXPECT_EQ(m.findSegmBelow(m.Items[1].get()), 3);
  EXPECT_EQ(m.findSegmBelow(m.Items[3].get()), 7);
  EXPECT_EQ(m.findSegmBelow(m.Items[8].get()), -1);
}

TEST(EditMap, CopyAndPasteGiveFreshCopiesEachTime) {
  Map m = Orders();
  m.Items[3]->MappedName = "Party";
  m.Items[3]->Lookups = {-1, 2};
  m.Items[4]->Spread = 3;
  m.Items[4]->Function = "Fixed_15";
  m.Items[4]->SampleData = "ST";
  // Copy walks N1's group from the back, so the copy list holds C1b 10, C1a 11, N101 12 and N1 13.
  ASSERT_FALSE(m.Copy(m.Items[3].get()));
  // Each copy goes in right after BEG, in front of the one before it. C1b 14 goes in first, then
  // C1a 15, N101 16 and N1 17 before them. This restores N1, N101, C1a, C1b, and BEG01 and BEG03
  // now follow the pasted group.
  ASSERT_FALSE(m.Paste(m.Items[0].get()));  // after BEG itself
  // The copy list holds its own copies (IDs 10 to 13); the pasted ones are
  // new again, numbered in the order they are put in, the last child first.
  EXPECT_EQ(Order(m.Items), (std::vector<std::string>{"1:BEG", "17:N1", "16:N101", "15:C1a", "14:C1b", "2:BEG01",
                                                     "3:BEG03", "4:N1", "5:N101", "6:C1a", "7:C1b", "8:PO1",
                                                     "9:PO101"}));
  // Every field but the spread.
  const Item& seg = *m.Items[1];
  EXPECT_EQ(seg.MappedName, "Party");
  EXPECT_EQ(seg.Constant, "N1");
  EXPECT_EQ(seg.Lookups, (std::vector<int>{-1, 2}));
  const Item& n101 = *m.Items[2];
  EXPECT_EQ(n101.Constant, "ST");
  EXPECT_EQ(n101.Function, "Fixed_15");
  EXPECT_EQ(n101.SampleData, "ST");
  EXPECT_EQ(n101.Spread, 0);

  // Pasting again inserts new items with new IDs, never the same objects;
  // the copy list keeps what was copied, not what the first paste became.
  m.Items[1]->Name = "edited after the paste";
  // This pastes after the last item, PO101. The copies again come in as C1b 18, C1a 19, N101 20
  // and N1 21, each in front of the one before, so 21:N1 lands at index 13 and 18:C1b ends the
  // list.
  ASSERT_FALSE(m.Paste(m.Items[12].get()));
  EXPECT_EQ(Order(m.Items).back(), "18:C1b");
  EXPECT_EQ(m.Items[13]->ID, 21);
  // The name edited at index 1 belongs to the first pasted item, not to the copy list, so the new
  // N1 keeps its name.
  EXPECT_EQ(m.Items[13]->Name, "N1");
  EXPECT_FALSE(m.CheckUniqueIDs());
  for (std::size_t i = 0; i < m.Items.size(); ++i) {
    for (std::size_t j = i + 1; j < m.Items.size(); ++j) EXPECT_NE(m.Items[i], m.Items[j]);
  }
  EXPECT_EQ(m.copied().size(), 4u);
}

TEST(EditMap, DeleteAndCut) {
  Map m = Orders();
  m.Items[0]->Lookups = {-1, 8};
  // Delete deletes the group from its last item back, so the result comes in reverse list order.
  auto gone = m.Delete(m.Items[3].get());
  ASSERT_TRUE(gone);
  EXPECT_EQ(Order(*gone), (std::vector<std::string>{"7:C1b", "6:C1a", "5:N101", "4:N1"}));
  EXPECT_EQ(Order(m.Items), (std::vector<std::string>{"1:BEG", "2:BEG01", "3:BEG03", "8:PO1", "9:PO101"}));

  // A deleted item's ID leaves the lookups, loop start or not; the marker
  // stays.
  ASSERT_TRUE(m.Delete(m.Items[2].get()));
  EXPECT_EQ(m.FindItem(8)->Lookups, std::vector<int>{-1});
  ASSERT_TRUE(m.Delete(m.FindItem(8)));
  EXPECT_EQ(m.Items[0]->Lookups, std::vector<int>{-1});

  // Cut keeps copies for a later paste, lookups included.
  Map c = Orders();
  // Cut copies PO101 as 10 and PO1 as 11 before deleting the pair, so 7 items are left. The paste
  // after BEG makes 12:PO101 and then 13:PO1 in front of it. BEG03 (ID 3) is still in the list, so
  // the copied lookups {-1, 3} still name it.
  ASSERT_FALSE(c.Cut(c.Items[7].get()));
  EXPECT_EQ(c.Items.size(), 7u);
  ASSERT_FALSE(c.Paste(c.Items[0].get()));
  EXPECT_EQ(Order(c.Items)[1], "13:PO1");
  EXPECT_EQ(Order(c.Items)[2], "12:PO101");
  EXPECT_EQ(c.Items[1]->Lookups, (std::vector<int>{-1, 3}));
}

TEST(EditMap, InsertMovesAnItemOfTheListWithItsElements) {
  Map m = Orders();
  auto ref = m.NewSegment("REF", "REF");
  // REF is not yet in the list, so Insert just puts it after BEG03, at index 3.
  ASSERT_FALSE(m.Insert(m.Items[2].get(), ref));
  EXPECT_EQ(m.Items[3], ref);

  // PO1 (with PO101) moves after BEG01.
  Map mv = Orders();
  // PO1's group runs from index 7 to the end. It sits below the target, so the target index needs
  // no shift and the pair lands at index 2.
  ASSERT_FALSE(mv.Insert(mv.Items[1].get(), mv.Items[7]));
  EXPECT_EQ(Order(mv.Items), (std::vector<std::string>{"1:BEG", "2:BEG01", "8:PO1", "9:PO101", "3:BEG03", "4:N1",
                                                      "5:N101", "6:C1a", "7:C1b"}));
  // BEG, whose segment now ends at PO1, moves to the end.
  ASSERT_FALSE(mv.Insert(mv.Items[8].get(), mv.Items[0]));
  EXPECT_EQ(Order(mv.Items), (std::vector<std::string>{"8:PO1", "9:PO101", "3:BEG03", "4:N1", "5:N101", "6:C1a",
                                                      "7:C1b", "1:BEG", "2:BEG01"}));
  EXPECT_FALSE(mv.CheckUniqueIDs());
  EXPECT_EQ(mv.Items.size(), 9u);

  // Not into itself.
  Map self = Orders();
  // C1a at index 5 lies inside N1's group (indexes 3 to 6), so nothing moves. Putting N1 after
  // itself is no error and changes nothing.
  base::Error err = self.Insert(self.Items[5].get(), self.Items[3]);
  EXPECT_EQ(err.message(), "item 4 cannot be put after item 6, which belongs to it");
  EXPECT_EQ(Order(self.Items), Order(Orders().Items));
  EXPECT_FALSE(self.Insert(self.Items[3].get(), self.Items[3]));
  EXPECT_EQ(Order(self.Items), Order(Orders().Items));
}

TEST(EditMap, InsertAfterSegm) {
  Map m = Orders();
  auto a = m.NewSegment("A", "A");
  auto b = m.NewElement("A01");
  // The next segment after BEG01 is N1 at index 3, so the pair goes in front of it and 3 comes
  // back.
  EXPECT_EQ(m.InsertAfterSegm(m.Items[1].get(), {a, b}), 3);
  EXPECT_EQ(m.Items[3], a);
  EXPECT_EQ(m.Items[4], b);
  EXPECT_EQ(m.Items[5]->Name, "N1");
  // After an element of the last segment: nothing follows, nothing moves.
  const auto before = Order(m.Items);
  EXPECT_EQ(m.InsertAfterSegm(m.Items.back().get(), {m.NewElement("late")}), -1);
  // findSegmBelow finds items by identity, so a stranger with the map's ID 2 still gives -1. The
  // NewElement calls use up IDs even when nothing goes in.
  Item stranger{.ID = 2};
  EXPECT_EQ(m.InsertAfterSegm(&stranger, {m.NewElement("late")}), -1);
  EXPECT_EQ(Order(m.Items), before);
}

TEST(EditMap, ReindexFollowsTheLookups) {
  // D looks up 9, 5 and 44, and the held copy looks up 20 and 3. 9 names two items, and 44 and 3
  // name none.
  Map m = Build({{5, Segm, "A"}, {9, Elem, "B"}, {9, Elem, "C"}, {20, Segm, "D", "", {-1, 9, 5, 44}}});
  auto held = std::make_shared<Item>(Item{.ID = 70, .Name = "copied", .Lookups = {-1, 20, 3}});
  m.copied().push_back(held);
  m.Reindex();
  EXPECT_EQ(Order(m.Items), (std::vector<std::string>{"1:A", "2:B", "3:C", "4:D"}));
  EXPECT_EQ(m.maxID(), 4);
  // Old 5 becomes 1 and 20 becomes 4. For 9 the later item C wins, giving 3. 44 and 3 had no item,
  // so they stay 0.
  EXPECT_EQ(m.Items[3]->Lookups, (std::vector<int>{-1, 3, 1, 0}));
  // Reindex renames the copy list's lookups but not its IDs. The held item keeps ID 70 while maxID
  // drops to 4.
  EXPECT_EQ(held->Lookups, (std::vector<int>{-1, 4, 0}));
  EXPECT_EQ(m.NewElement("next")->ID, 5);
}

TEST(EditMap, UnknownItemsChangeNothing) {
  Item stranger{.ID = 99, .Type = Segm, .Name = "ZZ"};
  auto extra = std::make_shared<Item>(Item{.ID = 100, .Name = "new"});
  struct Case {
    const char* name;
    std::function<base::Error(Map&)> op;
  } cases[] = {
      {"insert", [&](Map& m) { return m.insert(&stranger, extra); }},
      {"Insert", [&](Map& m) { return m.Insert(&stranger, extra); }},
      {"delete", [&](Map& m) { return m.deleteItem(&stranger); }},
      {"Delete", [&](Map& m) { auto r = m.Delete(&stranger);
         return r ? base::Error() : r.error(); }},
      {"Copy", [&](Map& m) { return m.Copy(&stranger); }},
      {"Paste", [&](Map& m) { return m.Paste(&stranger); }},
      {"Cut", [&](Map& m) { return m.Cut(&stranger); }},
      {"FindSegmentAndPos", [&](Map& m) { auto r = m.FindSegmentAndPos(99);
         return r ? base::Error() : r.error(); }},
      {"null", [&](Map& m) { return m.Paste(nullptr); }},
  };
  for (auto& c : cases) {
    // Each case starts from a fresh map whose copy list holds the three copies of BEG's group, so
    // maxID is 12. Each failing operation must leave the list, the copy list and maxID as they
    // were.
    Map m = Orders();
    ASSERT_FALSE(m.Copy(m.Items[0].get()));
    const int max_id = m.maxID();
    base::Error err = c.op(m);
    // The error names the ID of the item handed in: 99 for the stranger, and 0 for a null pointer.
    EXPECT_EQ(err.message(), std::string(c.name) == "null" ? "no item with ID 0 in the map" : "no item with ID 99 in the map")
        << c.name;
    EXPECT_EQ(Order(m.Items), Order(Orders().Items)) << c.name;
    EXPECT_EQ(m.copied().size(), 3u) << c.name;
    EXPECT_EQ(m.maxID(), max_id) << c.name;
  }
}

TEST(EditMap, AnIDTwiceActsOnTheItemPicked) {
  // A map file edited by hand: B and its first element repeat the IDs of A
  // and its element.
  Map m = Build({{1, Segm, "A"}, {2, Elem, "A01"}, {1, Segm, "B"}, {2, Elem, "B01"}, {3, Elem, "B02"}});
  // Locate finds B itself, not A with the same ID, so the copy list holds B02 4, B01 5 and B 6.
  ASSERT_FALSE(m.Copy(m.Items[2].get()));
  // The paste goes after B01 itself, not A01. The copies come in as 7:B02, 8:B01 and 9:B, each in
  // front of the one before.
  ASSERT_FALSE(m.Paste(m.Items[3].get()));
  EXPECT_EQ(Order(m.Items),
            (std::vector<std::string>{"1:A", "2:A01", "1:B", "2:B01", "9:B", "8:B01", "7:B02", "3:B02"}));
  // B's group ends at the pasted 9:B. When B01 (ID 2) goes, A01 still has ID 2, so the lookups are
  // not touched.
  auto gone = m.Delete(m.Items[2].get());
  ASSERT_TRUE(gone);
  EXPECT_EQ(Order(*gone), (std::vector<std::string>{"2:B01", "1:B"}));
  EXPECT_EQ(Order(m.Items), (std::vector<std::string>{"1:A", "2:A01", "9:B", "8:B01", "7:B02", "3:B02"}));
  // A's group is A and A01. The target index 4 is below it, so it drops to 2 and the pair goes in
  // after 7:B02, which leaves 3:B02 under A.
  ASSERT_FALSE(m.Insert(m.Items[4].get(), m.Items[0]));
  EXPECT_EQ(Order(m.Items), (std::vector<std::string>{"9:B", "8:B01", "7:B02", "1:A", "2:A01", "3:B02"}));
}

TEST(EditMap, PrintAndSame) {
  Map m = Orders();
  m.UUID = "u-1";
  m.EDIFormat = "X12";
  m.FlatFormat = "csv";
  m.Items[1]->MappedName = "Po";
  std::ostringstream out;
  m.Print(out);
  // Elements and sub-elements are indented four spaces. PO1 shows as a loop start because of its
  // -1 marker.
  EXPECT_EQ(out.str(),
            "u-1, EDI: \"X12\", Flat \"csv\"\nBEG\n    BEG01, Mapped to: \"Po\"\n    BEG03\nN1\n    N101\n    C1a\n"
            "    C1b\nPO1 **LoopStart\n    PO101\n");

  Map other = Orders();
  other.Items[0]->ID = 77;  // IDs and mappings do not count
  EXPECT_TRUE(m.Same(other));
  other.Add(std::make_shared<Item>(Item{.Name = "more"}));
  // Same only walks this map's items, so the longer map matches the shorter one but not the other
  // way round. Changing C1a from Sub to Elem breaks the match.
  EXPECT_TRUE(m.Same(other));  // what lies beyond this map's list is not compared
  EXPECT_FALSE(other.Same(m));
  other.Items[5]->Type = Elem;
  EXPECT_FALSE(m.Same(other));
}

TEST(EditMap, CsvExampleHasALinePerLoop) {
  Map m = Build({{1, Segm, "BEG", "", {-1}}, {2, Elem, "BEG03"}, {3, Elem, "BEG05"}, {4, Elem, "unmapped"},
                 {5, Segm, "PO1", "", {-1, 2}}, {6, Elem, "PO102"}});
  m.FlatFormat = "csv";
  m.Items[0]->MappedName = "HDR";
  m.Items[1]->MappedName = "A";
  m.Items[2]->MappedName = "B";
  m.Items[4]->MappedName = "DTL";
  m.Items[5]->MappedName = "Z";
  // Items without a mapped name are skipped, and a loop start opens a new line instead of taking
  // the separator. An empty separator gives a comma, "tab" a tab, and anything else its first
  // UTF-8 character, so ";x" gives ";" and the two-byte first character of the last case keeps
  // both of its bytes. An empty line end gives "\r\n".
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "", "HDR,A,B\r\nDTL,Z\r\n"},
      {"tab", "\n", "HDR\tA\tB\nDTL\tZ\n"},
      {";x", "|", "HDR;A;B|DTL;Z|"},
      {"\xc2\xa7rest", "", "HDR\xc2\xa7" "A\xc2\xa7" "B\r\nDTL\xc2\xa7Z\r\n"},
  };
  for (const auto& [sep, end, want] : cases) {
    m.CSVSep = sep;
    std::ostringstream out;
    ASSERT_FALSE(m.GenerateExample(out, end));
    EXPECT_EQ(out.str(), want) << sep;
  }
  // Only the exact strings "csv" and "xml" produce text. Any other format, uppercase included,
  // writes nothing and gives no error.
  for (const char* format : {"odbc", "CSV", ""}) {
    m.FlatFormat = format;
    std::ostringstream out;
    ASSERT_FALSE(m.GenerateExample(out, ""));
    EXPECT_EQ(out.str(), "") << format;
  }
  m.FlatFormat = "csv";
  std::ostringstream failing;
  // The write fails on a stream that is already bad, so GenerateExample reports an error instead
  // of returning quietly.
  failing.setstate(std::ios::badbit);
  EXPECT_EQ(m.GenerateExample(failing, "").message(), "example: write failed");
}

TEST(EditMap, XmlExampleHasAnElementPerLoopWithTheSampleData) {
  Map m = Build({{1, Segm, "BEG", "", {-1}}, {2, Elem, "BEG03"}, {3, Elem, "BEG05"}, {4, Elem, "odd"},
                 {5, Segm, "PO1", "", {-1}}, {6, Elem, "PO102"}, {7, Elem, "unmapped"}});
  m.FlatFormat = "xml";
  m.Items[0]->MappedName = "Ship To (Name)";
  m.Items[1]->MappedName = "A";
  m.Items[1]->SampleData = "a<b&\"c\"";
  m.Items[2]->MappedName = "B";
  m.Items[3]->MappedName = "( )";  // no tag left: not shown
  m.Items[3]->SampleData = "lost";
  m.Items[4]->MappedName = "DTL";
  m.Items[5]->MappedName = "Z";
  m.Items[6]->SampleData = "never";
  std::ostringstream out;
  ASSERT_FALSE(m.GenerateExample(out, ""));
  // The test expects cleanTag to turn "Ship To (Name)" into ShipToName and "( )" into nothing, so
  // the item with "( )" drops out with its sample data. Each loop element closes when the next
  // loop starts or at the end. Sample data is escaped, and a mapped item without sample data gives
  // an empty element.
  EXPECT_EQ(out.str(),
            "<edi>\r\n<ShipToName>\r\n    <A>a&lt;b&amp;&#34;c&#34;</A>\r\n    <B></B>\r\n</ShipToName>\r\n"
            "<DTL>\r\n    <Z></Z>\r\n</DTL>\r\n</edi>\r\n");

  // A mapped item before the first loop stands on its own; a map without
  // loops closes none.
  Map flat = Build({{1, Segm, "BEG"}, {2, Elem, "BEG03"}});
  flat.FlatFormat = "xml";
  flat.Items[1]->MappedName = "Po";
  flat.Items[1]->SampleData = "45";
  std::ostringstream lf;
  ASSERT_FALSE(flat.GenerateExample(lf, "\n"));
  EXPECT_EQ(lf.str(), "<edi>\n    <Po>45</Po>\n</edi>\n");

  std::ostringstream failing;
  failing.setstate(std::ios::badbit);
  EXPECT_EQ(m.GenerateExample(failing, "").message(), "example: write failed");
}

// A release whose PO1 has a composite second element of three components.
const char* const kStandard = R"({"StdName": "x12", "Release": "4010",
  "Trans": [{"TsNum": "850", "Release": "4010", "Segms": [
    {"SegmID": "ST"}, {"SegmID": "PO1", "Name": "Baseline Item Data", "LoopStart": 1, "Level": 1},
    {"SegmID": "PO1", "Name": "Second PO1"}, {"SegmID": "SE"}]}],
  "Elems": {
    "PO1": [{"ElemID": "350", "Offset": 0, "Name": "Assigned Identification"},
            {"ElemID": "C001", "Offset": 1, "Name": "Composite", "Subelements": true},
            {"ElemID": "355", "Offset": 3, "Name": "Unit"},
            {"ElemID": "212", "Offset": 2, "Name": "Price"}],
    "GS": [{"ElemID": "479", "Offset": 0, "Name": "Functional Identifier Code"}]},
  "Subelems": {"C001": [{"ElemID": "a", "Offset": 0, "Name": "Part A"}, {"ElemID": "b", "Offset": 1, "Name": "Part B"},
                        {"ElemID": "c", "Offset": 2, "Name": "Part C"}]}})";

TEST(EditMap, LoadFromStandardBuildsTheItemsOfASegment) {
  // The standard file goes into a temporary directory under the name LoadFile is given to look
  // for.
  TempDir dir;
  dir.Write("x12_4010_combo.dbj", kStandard);
  Map m = Orders();
  auto items = m.LoadFromStandard(dir.path(), "4010", "850", "PO1");
  ASSERT_TRUE(items) << items.error().message();
  // Only the first PO1 of the set is used. The expected elements follow their Offset, not their
  // order in the file. The composite gives no item of its own, only its three components. The new
  // items take IDs 10 to 16 but are not put into the map's list.
  EXPECT_EQ(Order(*items), (std::vector<std::string>{"10:PO1 - Baseline Item Data", "11:Assigned Identification",
                                                    "12:Part A", "13:Part B", "14:Part C", "15:Price", "16:Unit"}));
  const ItemType types[] = {Segm, Elem, Sub, Sub, Sub, Elem, Elem};
  for (std::size_t i = 0; i < items->size(); ++i) EXPECT_EQ((*items)[i]->Type, types[i]) << i;
  EXPECT_EQ((*items)[0]->Constant, "PO1");
  EXPECT_EQ(m.Items.size(), 9u);
  EXPECT_EQ(m.maxID(), 16);

  // Envelope segments count; a segment the set does not have gives nothing.
  auto gs = m.LoadFromStandard(dir.path(), "4010", "850", "GS");
  ASSERT_TRUE(gs);
  EXPECT_EQ(Order(*gs), (std::vector<std::string>{"17:GS - Functional Group Header", "18:Functional Identifier Code"}));
  // No segment matches N9, so no item is made and maxID stays at 18. maxID also stays there after
  // each failed load below.
  auto none = m.LoadFromStandard(dir.path(), "4010", "850", "N9");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(m.maxID(), 18);

  auto no_set = m.LoadFromStandard(dir.path(), "4010", "855", "PO1");
  ASSERT_FALSE(no_set);
  EXPECT_EQ(no_set.error().message(), "normbook: transaction \"855\" not found");
  EXPECT_FALSE(m.LoadFromStandard(dir.path(), "5010", "850", "PO1"));
  EXPECT_FALSE(m.LoadFromStandard(dir.path(), "../4010", "850", "PO1"));
  EXPECT_EQ(m.maxID(), 18);
}

}  // namespace
}  // namespace mapping
