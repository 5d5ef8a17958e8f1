// Any file given to the check of one file ends with items or an error: no
// crash, no hang, no more items than the limit, and every item on a segment
// that was read.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/base/log.hpp"
#include "pkg/jsondb/jsondb.hpp"
#include "pkg/valid/runner.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/validation.hpp"

namespace {

// A log sink whose Write drops every message; it is installed once in the fuzz entry point so runs
// print nothing.
class Discard : public base::LogSink {
 public:
  void Write(std::string_view) override {}
};

using Json = nlohmann::json;

// Writes release 4010 schema records into a jsondb database: TR and SE for transaction sets, EL
// and SU for elements and composite parts, SY for syntax rules, DE for codes.
struct Writer {
  std::unique_ptr<jsondb::RWDatabase> db;
  // Running counter shared by every Codes call, so DE keys and UID values stay distinct across
  // elements.
  int uid = 0;

  // Each row is (segment tag, level, loop-start flag, Req, MaxLoop, LoopRpt). One TR record comes
  // first, then one SE record per row.
  void Set(const std::string& num, const std::vector<std::tuple<std::string, int, int, std::string, std::string, std::string>>& rows) {
    db->Put("TR", "4010_" + num, Json{{"TsRelease", "4010"}, {"TsNum", num}, {"Descr", num}});
    int i = 0;
    for (const auto& [tag, level, start, req, max, rpt] : rows) {
      ++i;
      // The position i is 1-based and Offset is i*10, so the third 850 row gets key
      // "4010_850_0003" and offset 30.
      db->Put("SE", fmt::format("4010_{}_{:04}", num, i),
              Json{{"TsRelease", "4010"}, {"TsNum", num}, {"SegmID", tag}, {"Offset", i * 10}, {"Name", tag},
                   {"Req", req}, {"MaxLoop", max}, {"LoopID", 0}, {"Level", level}, {"LoopRpt", rpt},
                   {"LoopStart", start}, {"Notes", ""}});
    }
  }
  // Elements as "id req type min max", composites as "Cnnn req".
  void Elements(const char* bucket, const std::string& parent, const std::vector<std::string>& elems) {
    int i = 0;
    for (const std::string& e : elems) {
      ++i;
      char id[16] = {}, req[4] = {}, typ[4] = {};
      int lo = 0, hi = 0;
      // Reads up to five fields into fixed buffers; the 15 and 3 widths stay inside them. A
      // composite entry such as "C040 O" fills only id and req, leaving typ empty and lo and hi at
      // 0.
      std::sscanf(e.c_str(), "%15s %3s %3s %d %d", id, req, typ, &lo, &hi);
      // A leading 'C' marks a composite, which sets Subelements so its parts are looked up under
      // the SU bucket.
      const bool composite = id[0] == 'C';
      // Keys use a two-digit position, e.g. the fourth REF element is "4010_REF_04".
      db->Put(bucket, fmt::format("4010_{}_{:02}", parent, i),
              Json{{"TsRelease", "4010"}, {"ParentID", parent}, {"ElemID", id}, {"Subelements", composite},
                   {"Offset", i}, {"Name", std::string(id) + " Qualifier"}, {"Req", req}, {"Typ", typ},
                   {"MinSize", lo}, {"MaxSize", hi}, {"Notes", ""}});
    }
  }
  // Writes one SY record. Pos1..Pos6 come from pos padded with zeros, so {2, 3} gives Pos1=2,
  // Pos2=3 and Pos3..Pos6=0. Exactly one of the five flags is true, the one named by kind.
  void Rule(const std::string& id, int n, std::vector<int> pos, const char* kind) {
    Json r{{"TsRelease", "4010"}, {"SegmElemID", id}};
    for (int k = 0; k < 6; ++k) r[fmt::format("Pos{}", k + 1)] = k < static_cast<int>(pos.size()) ? pos[k] : 0;
    for (const char* f : {"Either", "RequireAll", "RequireOne", "OnlyOne", "AtLeastOne"}) r[f] = std::string(f) == kind;
    db->Put("SY", fmt::format("4010_{}_{:02}", id, n), r);
  }
  // One DE record per code, each taking the next uid, e.g. the two 143 codes get UIDs 1 and 2.
  void Codes(const std::string& elem, const std::vector<std::string>& codes) {
    for (const std::string& c : codes) {
      ++uid;
      db->Put("DE", fmt::format("4010_{}_{:04}", elem, uid),
              Json{{"TsRelease", "4010"}, {"UID", uid}, {"ElemID", elem}, {"Code", c}, {"Descr", c}});
    }
  }
};

// A small 850 (a party loop, an item loop with two inner loops, a summary
// loop) and the 997, with lengths, types, composites, codes and rules.
void WriteSchemas(const std::string& path) {
  // Without a schema file no input could be checked, so a failed open ends the process.
  auto db = jsondb::Open(path);
  if (!db) std::abort();
  // The Writer takes ownership of the opened database.
  Writer w{std::move(*db)};
  // Level and loop-start mark nesting: N1 starts a level-1 loop, PID, LS and SCH start level-2
  // loops inside the PO1 loop, and HL starts a level-3 loop.
  w.Set("850", {{"ST", 0, 0, "M", "1", ""},     {"BEG", 0, 0, "M", "1", ""},      {"REF", 0, 0, "O", ">1", ""},
                {"DTM", 0, 0, "O", "10", ""},   {"N1", 1, 1, "O", "1", "2"},      {"N3", 1, 0, "M", "2", ""},
                {"N4", 1, 0, "O", "1", ""},     {"PO1", 1, 1, "M", "1", "100000"}, {"PID", 2, 1, "O", "1", "3"},
                {"MEA", 2, 0, "O", "10", ""},   {"LS", 2, 0, "O", "1", ""},       {"HL", 3, 1, "O", "1", ">1"},
                {"LE", 2, 0, "O", "1", ""},     {"SCH", 2, 1, "O", "1", "200"},   {"CTT", 1, 1, "O", "1", "1"},
                {"AMT", 1, 0, "O", "1", ""},    {"SE", 0, 0, "M", "1", ""}});
  w.Set("997", {{"ST", 0, 0, "M", "1", ""},  {"AK1", 0, 0, "M", "1", ""},  {"AK2", 1, 1, "O", "1", "999999"},
                {"AK3", 2, 1, "O", "1", "999999"}, {"AK4", 2, 0, "O", "99", ""}, {"AK5", 1, 0, "M", "1", ""},
                {"AK9", 0, 0, "M", "1", ""},  {"SE", 0, 0, "M", "1", ""}});
  w.Elements("EL", "ST", {"143 M ID 3 3", "329 M AN 4 9"});
  w.Elements("EL", "SE", {"96 M N0 1 10", "329 M AN 4 9"});
  w.Elements("EL", "BEG", {"353 M ID 2 2", "92 M ID 2 2", "324 M AN 1 22", "328 O AN 1 30", "373 M DT 8 8"});
  w.Elements("EL", "REF", {"128 M ID 2 3", "127 X AN 1 30", "352 X AN 1 80", "C040 O"});
  // The parts of composite C040 go to the SU bucket under parent C040, matching REF's fourth
  // entry.
  w.Elements("SU", "C040", {"128 M ID 2 3", "127 M AN 1 30", "128 X ID 2 3", "127 X AN 1 30"});
  w.Elements("EL", "DTM", {"374 M ID 3 3", "373 X DT 8 8", "337 X TM 4 8", "623 O ID 2 2", "1250 X ID 2 3", "1251 X AN 1 35"});
  w.Elements("EL", "N1", {"98 M ID 2 3", "93 X AN 1 60", "66 X ID 1 2", "67 X AN 2 80"});
  w.Elements("EL", "N3", {"166 M AN 1 55", "166 O AN 1 55"});
  w.Elements("EL", "N4", {"19 O AN 2 30", "156 O ID 2 2", "116 O ID 3 15", "26 O ID 2 3", "309 X ID 1 2", "310 O AN 1 30"});
  w.Elements("EL", "PO1", {"350 O AN 1 20", "330 X R 1 15", "355 O ID 2 2", "212 X R 1 17", "639 O ID 2 2", "235 X ID 2 2", "234 X AN 1 48"});
  w.Elements("EL", "PID", {"349 M ID 1 1", "750 O ID 2 3", "559 X ID 2 2", "751 X AN 1 12", "352 X AN 1 80"});
  w.Elements("EL", "MEA", {"737 O ID 2 2", "738 O ID 1 3", "739 X R 1 20", "C001 X"});
  w.Elements("SU", "C001", {"355 M ID 2 2", "1018 O R 1 15", "649 O R 1 10"});
  w.Elements("EL", "LS", {"447 M AN 1 4"});
  w.Elements("EL", "LE", {"447 M AN 1 4"});
  w.Elements("EL", "HL", {"628 M AN 1 12", "734 O AN 1 12", "735 M ID 1 2", "736 O ID 1 1"});
  w.Elements("EL", "SCH", {"380 M R 1 15", "355 M ID 2 2", "98 X ID 2 3", "93 X AN 1 60", "374 M ID 3 3", "373 M DT 6 6", "337 O TM 4 8"});
  w.Elements("EL", "CTT", {"354 M N0 1 6", "347 O R 1 10"});
  w.Elements("EL", "AMT", {"522 M ID 1 3", "782 M R 1 18"});
  w.Elements("EL", "AK1", {"479 M ID 2 2", "28 M N0 1 9"});
  w.Elements("EL", "AK2", {"143 M ID 3 3", "329 M AN 4 9"});
  w.Elements("EL", "AK3", {"721 M ID 2 3", "719 M N0 1 6", "447 O AN 1 4", "720 O ID 1 3"});
  w.Elements("EL", "AK4", {"C030 M", "725 O N0 1 4", "723 M ID 1 3", "724 O AN 1 99"});
  w.Elements("SU", "C030", {"722 M N0 1 2", "1528 O N0 1 2"});
  w.Elements("EL", "AK5", {"717 M ID 1 1", "718 O ID 1 3", "718 O ID 1 3"});
  w.Elements("EL", "AK9", {"715 M ID 1 1", "97 M N0 1 6", "123 M N0 1 6", "2 M N0 1 6"});
  // The rule kinds are spread over several segments and one composite, so each syntax check has a
  // target.
  w.Rule("REF", 1, {2, 3}, "AtLeastOne");
  w.Rule("C040", 1, {3, 4}, "Either");
  w.Rule("DTM", 1, {2, 3, 5}, "AtLeastOne");
  w.Rule("DTM", 2, {4, 3}, "RequireAll");
  w.Rule("DTM", 3, {5, 6}, "Either");
  w.Rule("N1", 1, {2, 3}, "AtLeastOne");
  w.Rule("N1", 2, {3, 4}, "Either");
  w.Rule("N4", 1, {6, 5}, "RequireAll");
  w.Rule("PO1", 1, {3, 2}, "RequireAll");
  w.Rule("PO1", 2, {6, 7}, "Either");
  w.Rule("PID", 1, {4, 3}, "RequireAll");
  w.Rule("PID", 2, {4, 5}, "AtLeastOne");
  w.Rule("MEA", 1, {3, 4}, "RequireOne");
  w.Rule("SCH", 1, {3, 4}, "OnlyOne");
  w.Codes("143", {"850", "997"});
  w.Codes("353", {"00", "01", "05"});
  w.Codes("717", {"A", "E", "M", "R", "W", "X"});
  w.Codes("715", {"A", "E", "M", "P", "R", "W", "X"});
  w.Codes("723", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "12", "13"});
  w.Codes("355", {"EA", "CA", "LB"});
  // Closes the database after its last record is written.
  w.db->Close();
}

// The string is heap-allocated and never deleted, so it stays usable until process exit without
// running a destructor.
std::string& Dir() {
  static std::string* dir = new std::string;
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Setup runs on the first input only. The process id in the directory name keeps parallel fuzz
  // processes from sharing files.
  static bool once = [] {
    base::SetLogSink(std::make_shared<Discard>());
    Dir() = (std::filesystem::temp_directory_path() / fmt::format("valid_fuzz_{}", getpid())).string();
    std::filesystem::create_directories(Dir());
    WriteSchemas(Dir() + "/x12_4010.jdb");
    // The standards and control directories both point at the directory holding the schema file.
    valid::SetStdDir(Dir());
    valid::SetCtrlDir(Dir());
    return true;
  }();
  (void)once;
  const std::string path = Dir() + "/input.edi";
  {
    // Each input replaces the previous file's contents; the inner scope closes the stream before
    // validation reads the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  valid::Validation v = valid::NewValidation();
  // The first byte picks the filters, so that they are exercised too.
  const uint8_t knobs = size > 0 ? data[0] : 0;
  v.Unique = knobs & 1;
  v.Limit = knobs & 2 ? 5 : 50;
  if (knobs & 4) v.excl = {"REF", "ISA"};
  valid::Runner runner(v);
  base::Error err = runner.MainValidate(path);
  // An error with an empty message counts as a failure.
  if (err && err.message().empty()) __builtin_trap();
  // The report may never hold more items than the chosen limit.
  if (v.ItemsCount() > v.Limit) __builtin_trap();
  for (const valid::ReportItem& it : v.Items()) {
    // Each item must point at a segment from 1 up to the last index the runner reached, and carry
    // a trace of 1 to 11 entries.
    if (it.SegmIndex < 1 || it.SegmIndex > runner.segmIndex() || it.Trace.empty() || it.Trace.size() > 11) {
      __builtin_trap();
    }
  }
  return 0;
}
