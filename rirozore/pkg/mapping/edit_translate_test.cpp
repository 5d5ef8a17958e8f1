// A map made with the editing operations from a standard definition file,
// run over the example files it writes: the interchanges that come out are
// whole, with their envelopes, counts and control numbers right.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/normbook/normbook.hpp"
#include "lib/parser/x12.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"

namespace mapping {
namespace {

using files::testing::ReadAll;
using files::testing::TempDir;

// A purchase-order release of our own: elements named by their reference
// ("BEG03"), a line-item loop of PO1 and PID.
normbook::Standard OrderStandard() {
  normbook::Standard s;
  s.StdName = "x12";
  s.Release = "004010";
  normbook::Transaction& t = s.Trans.emplace_back();
  t.StdName = "x12";
  t.Release = "004010";
  t.TsNum = "850";
  t.Descr = "Purchase Order";
  struct Seg {
    const char* id;
    const char* name;
    int level, loop_start, elems;
  };
  const Seg set[] = {{"ST", "Transaction Set Header", 0, 0, 2}, {"BEG", "Beginning Segment", 0, 0, 5},
                     {"PO1", "Baseline Item Data", 1, 1, 7},    {"PID", "Product Description", 1, 0, 5},
                     {"CTT", "Transaction Totals", 0, 0, 1},   {"SE", "Transaction Set Trailer", 0, 0, 2}};
  const Seg envelope[] = {{"ISA", "", 0, 0, 16}, {"GS", "", 0, 0, 8}, {"GE", "", 0, 0, 2}, {"IEA", "", 0, 0, 2}};
  auto elements = [&](const Seg& g) {
    auto& list = s.Elems[g.id];
    for (int i = g.elems; i >= 1; --i) {  // out of order: the set sorts them
      normbook::Element& e = list.emplace_back();
      e.ParentID = g.id;
      e.ElemID = fmt::format("{}{:02}", g.id, i);
      e.Name = e.ElemID;
      e.Offset = i;
    }
  };
  for (const Seg& g : set) {
    normbook::Segment& seg = t.Segms.emplace_back();
    seg.SegmID = g.id;
    seg.Name = g.name;
    seg.Level = g.level;
    seg.LoopStart = g.loop_start;
    seg.Offset = static_cast<int>(t.Segms.size());
    elements(g);
  }
  for (const Seg& g : envelope) elements(g);
  return s;
}

Item* Named(const Map& m, std::string_view name) {
  for (const auto& it : m.Items) {
    if (it->Name == name) return it.get();
  }
  ADD_FAILURE() << "no item " << name;
  return nullptr;
}

// The items of one segment, taken from the standard.
ItemList FromStandard(Map& m, const std::string& dir, std::string_view segm) {
  auto items = m.LoadFromStandard(dir, "004010", "850", segm);
  EXPECT_TRUE(items && !items->empty()) << segm;
  return items ? *items : ItemList();
}

// Builds the map of a purchase order from CSV or XML records Header, Line
// and Summary, with the editing operations only.
Map Build(const std::string& stddir) {
  Map m;
  m.UUID = "9a0c5e4e-1d7b-4c7e-8f00-000000000850";
  m.Name = "Order from flat";
  m.Direction = "output";
  m.EDIFormat = "X12";
  m.FlatFormat = "csv";
  m.Release = "004010";
  m.TsNum = "850";
  m.Crlf = "crlf";
  m.SegmSep = "~";
  m.ElemSep = "*";
  m.SubSep = ">";

  // The segments in a rough order first: CTT too early, BEG missing.
  for (const char* segm : {"ISA", "GS", "ST", "CTT", "PO1", "PID", "SE", "GE", "IEA"}) {
    for (auto& it : FromStandard(m, stddir, segm)) m.Add(it);
  }
  // BEG goes after the whole ST segment, the totals after the line item.
  EXPECT_GE(m.InsertAfterSegm(Named(m, "ST02"), FromStandard(m, stddir, "BEG")), 0);
  EXPECT_FALSE(m.Cut(Named(m, "CTT - Transaction Totals")));
  EXPECT_FALSE(m.Paste(Named(m, "PID05")));

  auto map = [&](const char* item, const char* field, const char* function = "") {
    Item* it = Named(m, item);
    it->SetMapping(field);
    it->Function = function;
  };
  auto constant = [&](const char* item, const char* value) { Named(m, item)->Constant = value; };
  auto function = [&](const char* item, const char* script) { Named(m, item)->Function = script; };

  Named(m, "ISA - Interchange Control Header")->SetLoopStart("Header");
  constant("ISA01", "00");
  // Blanks are kept by a script: the map file does not keep leading blanks.
  function("ISA02", "{{ .FixedSpaceRight 10 .Input }}");
  constant("ISA03", "00");
  function("ISA04", "{{ .FixedSpaceRight 10 .Input }}");
  constant("ISA05", "ZZ");
  map("ISA06", "Sender", "Fixed_15");
  constant("ISA07", "ZZ");
  map("ISA08", "Receiver", "Fixed_15");
  map("ISA09", "IDate", "ISA_Date");
  map("ISA10", "ITime", "ISA_Time");
  constant("ISA11", "U");
  constant("ISA12", "00401");
  function("ISA13", "ISA_Control_Number");
  constant("ISA14", "0");
  constant("ISA15", "P");
  map("ISA16", "SubSep", ">");  // always the map's component separator
  constant("GS01", "PO");
  map("GS02", "GSender");
  map("GS03", "GReceiver");
  map("GS04", "GDate", "GS_Date");
  map("GS05", "GTime", "GS_Time");
  function("GS06", "GS_Control_Number");
  constant("GS07", "X");
  map("GS08", "Version");
  constant("ST01", "850");
  // The last element of a segment needs a value from the record; its
  // script numbers it anew whatever the value is.
  map("ST02", "STCtl", "{{ .STControlNumber \"\" }}");
  map("BEG01", "Purpose");
  map("BEG02", "Type");
  map("BEG03", "PONumber");
  map("BEG05", "PODate");

  Item* line = Named(m, "PO1 - Baseline Item Data");
  line->SetLoopStart("Line");
  line->AddLookup(Named(m, "BEG03")->ID);
  map("PO101", "LineNo");
  map("PO102", "Qty");
  map("PO103", "Unit");
  map("PO104", "Price");
  constant("PO106", "VP");
  map("PO107", "PartNo");
  constant("PID01", "F");
  map("PID05", "Description");

  Named(m, "CTT - Transaction Totals")->SetLoopStart("Summary");
  map("CTT01", "Lines");
  map("SE01", "SECount", "SE_Count");
  map("SE02", "SECtl", "{{ .STControlNumber \"\" }}");
  map("GE01", "GECount", "GE_Count");
  map("GE02", "GECtl", "{{ .GSControlNumber \"\" }}");
  map("IEA01", "IEACount", "IEA_Count");
  map("IEA02", "IEACtl", "{{ .ISAControlNumber \"\" }}");

  m.Reindex();
  return m;
}

// The segments of an interchange as their elements joined by "*", with the
// dates and times of the envelope shown as "#" once they have their form.
std::vector<std::string> Segments(const std::string& edi) {
  std::istringstream in(edi);
  parser::X12 r(in);
  std::vector<std::string> out;
  while (r.Scan()) {
    const parser::Segment& s = r.Segment();
    std::string line = s.Name;
    for (std::size_t i = 1; i < s.Elems.size(); ++i) {
      std::string text = s.Elems[i].Text;
      const std::size_t width = s.Name == "ISA" && i == 9 ? 6 : s.Name == "GS" && i == 4 ? 8 : 4;
      const bool stamp = (s.Name == "ISA" && (i == 9 || i == 10)) || (s.Name == "GS" && (i == 4 || i == 5));
      if (stamp && text.size() == width && text.find_first_not_of("0123456789") == std::string::npos) text = "#";
      line += (s.Elems[i].Sub && s.Elems[i].SubIndex > 0 ? ">" : "*") + text;
    }
    out.push_back(line);
  }
  EXPECT_FALSE(r.Err()) << r.Err().message();
  return out;
}

// The interchange of the example, with the control numbers of its turn.
std::vector<std::string> Expected(int n) {
  const std::string isa = fmt::format("1{:08}", n), st = isa, gs = isa;
  return {
      "ISA*00*          *00*          *ZZ*Sender         *ZZ*Receiver       *#*#*U*00401*" + isa + "*0*P*>",
      "GS*PO*GSender*GReceiver*#*#*" + gs + "*X*Version",
      "ST*850*" + st,
      "BEG*Purpose*Type*PONumber**PODate",
      "PO1*LineNo*Qty*Unit*Price**VP*PartNo",
      "PID*F****Description",
      "CTT*Lines",
      "SE*6*" + st,
      "GE*1*" + gs,
      "IEA*1*" + isa,
  };
}

TEST(EditAndTranslate, MapFromAStandardTranslatesItsOwnExamples) {
  TempDir dir;
  {
    std::ofstream f(files::Path(dir.At("x12_004010_combo.dbj")), std::ios::binary);
    ASSERT_FALSE(OrderStandard().Save(f));
  }
  Map built = Build(dir.path());
  EXPECT_FALSE(built.CheckUniqueIDs());
  EXPECT_EQ(built.maxID(), static_cast<int>(built.Items.size()));
  std::vector<std::string> order;
  for (const auto& it : built.Items) {
    if (it->Type == Segm) order.push_back(it->Constant);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ISA", "GS", "ST", "BEG", "PO1", "PID", "CTT", "SE", "GE", "IEA"}));
  // The line item's lookup followed its item through the renumbering.
  EXPECT_EQ(Named(built, "PO1 - Baseline Item Data")->Lookups, (std::vector<int>{-1, Named(built, "BEG03")->ID}));

  // The map goes through its file.
  const std::string file = dir.At("order.vnmap");
  ASSERT_FALSE(built.SaveFile(file));
  auto loaded = LoadFile(file);
  ASSERT_TRUE(loaded) << loaded.error().message();
  Map& mp = *loaded;
  EXPECT_TRUE(mp.Same(built) && built.Same(mp));
  EXPECT_EQ(mp.Items.size(), built.Items.size());

  // CSV: one line per loop, the mapped names standing for the values.
  std::ostringstream csv;
  ASSERT_FALSE(mp.GenerateExample(csv, ""));
  EXPECT_EQ(csv.str(),
            "Header,Sender,Receiver,IDate,ITime,SubSep,GSender,GReceiver,GDate,GTime,Version,STCtl,Purpose,"
            "Type,PONumber,PODate\r\n"
            "Line,LineNo,Qty,Unit,Price,PartNo,Description\r\n"
            "Summary,Lines,SECount,SECtl,GECount,GECtl,IEACount,IEACtl\r\n");
  dir.Write("csv/order.csv", csv.str());
  RunResult res = mp.Run(dir.At("csv/*.csv"), files::Join(dir.Mkdir("from_csv"), "$inputfile.edi"));
  ASSERT_FALSE(res.Err) << res.Err.message();
  const std::string edi = ReadAll(dir.At("from_csv/order.edi"));
  EXPECT_EQ(Segments(edi), Expected(1));
  EXPECT_EQ(edi.find("~\r\n"), 105u);  // the fixed-layout ISA, then its line end

  // XML: the translation left each item its value, which the XML example
  // carries; the same interchange comes out, with the next control numbers.
  mp.FlatFormat = "xml";
  std::ostringstream xml;
  ASSERT_FALSE(mp.GenerateExample(xml, "\n"));
  EXPECT_NE(xml.str().find("<Header>\n    <Sender>Sender</Sender>\n"), std::string::npos) << xml.str();
  EXPECT_NE(xml.str().find("</Line>\n<Summary>\n    <Lines>Lines</Lines>\n"), std::string::npos) << xml.str();
  dir.Write("xml/order.xml", xml.str());
  res = mp.Run(dir.At("xml/*.xml"), files::Join(dir.Mkdir("from_xml"), "$inputfile.edi"));
  ASSERT_FALSE(res.Err) << res.Err.message();
  EXPECT_EQ(Segments(ReadAll(dir.At("from_xml/order.edi"))), Expected(2));
}

}  // namespace
}  // namespace mapping
