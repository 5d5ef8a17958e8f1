// A purchase order to CSV and XML and back with the delivered sample maps:
// the interchange that comes back holds the input's segments, apart from
// the dates, times and control numbers that its scripts make anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/parser/x12.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/valid_testing.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"

namespace mapping {
namespace {

using files::testing::ReadAll;
using files::testing::TempDir;

std::string Example(const std::string& name) { return files::Join({VN_EXAMPLES_DIR, name}); }

// The segments of an interchange, each as its elements joined by "*", with
// the elements that a new interchange gets anew shown as "#".
std::vector<std::string> Segments(const std::string& edi, bool mask) {
  std::istringstream in(edi);
  parser::X12 r(in);
  std::vector<std::string> out;
  while (r.Scan()) {
    const parser::Segment& s = r.Segment();
    std::string line;
    int element = 0;
    for (std::size_t i = 0; i < s.Elems.size(); ++i) {
      const parser::Element& e = s.Elems[i];
      if (i > 0) line += e.Sub && e.SubIndex > 0 ? ':' : '*';
      if (!e.Sub || e.SubIndex == 0) element = static_cast<int>(i == 0 ? 0 : element + 1);
      const std::string& tag = s.Name;
      const bool fresh = (tag == "ISA" && (element == 9 || element == 10 || element == 13)) ||
                         (tag == "GS" && element >= 4 && element <= 6) ||
                         ((tag == "ST" || tag == "SE" || tag == "GE" || tag == "IEA") && element == 2);
      line += mask && fresh ? std::string("#") : e.Text;
    }
    out.push_back(line);
  }
  EXPECT_FALSE(r.Err()) << r.Err().message();
  return out;
}

// node-x12 in strict mode: why it cannot run here, or empty when it can.
std::string NodeMissing() {
#ifndef VN_NODE
  return "node is not available to this build; the node-x12 check is skipped";
#else
  if (!std::filesystem::exists(files::Path(files::Join({VN_NODE_MODULES, "node-x12", "package.json"})))) {
    return "node-x12 is not installed (run scripts/npm-deps); the node-x12 check is skipped";
  }
  return "";
#endif
}

// The segments node-x12 read from `file` in strict mode; false when it
// refused the file (`out` then holds its reason).
bool NodeStrict(const std::string& file, std::string* out) {
#ifndef VN_NODE
  (void)file;
  (void)out;
  return false;
#else
  TempDir tmp;
  const std::string report = tmp.At("report.txt");
  const std::string cmd = std::string("NODE_PATH='") + VN_NODE_MODULES + "' '" + VN_NODE + "' '" + VN_SOURCE_DIR +
                          "/testdata/node_x12_strict.js' '" + file + "' >'" + report + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  *out = ReadAll(report);
  return rc == 0;
#endif
}

// The items the validation finds in an interchange, against the delivered
// standards databases.
std::vector<std::string> Validated(const std::string& edi) {
  valid::SetStdDir(VN_X12_DIR);
  valid::testing::Check check;
  if (base::Error err = check.Run(edi)) return {"error: " + err.message()};
  return check.Items();
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The maps are copied, so that their control-number files are the
    // test's own.
    for (const char* m : {"po850_to_flat.vnmap", "po850_from_flat.vnmap"}) {
      dir_.Write(m, ReadAll(Example(std::string("maps/") + m)));
    }
    input_ = dir_.Write("in/po-45321.edi", ReadAll(Example("translate/in/po-45321.edi")));
  }

  // The order to `format` and back; returns the interchange made.
  std::string There(const std::string& format) {
    auto to = LoadFile(dir_.At("po850_to_flat.vnmap"));
    auto from = LoadFile(dir_.At("po850_from_flat.vnmap"));
    EXPECT_TRUE(to && from);
    if (!to || !from) return "";
    to->FlatFormat = from->FlatFormat = format;
    const std::string flat = dir_.Mkdir(format), edi = dir_.Mkdir(format + "_edi");
    RunResult res = to->Run(input_, files::Join(flat, "$inputfile." + format));
    EXPECT_FALSE(res.Err) << res.Err.message();
    res = from->Run(files::Join(flat, "*." + format), files::Join(edi, "$inputfile.edi"));
    EXPECT_FALSE(res.Err) << res.Err.message();
    flat_ = ReadAll(files::Join(flat, "po-45321." + format));
    out_ = files::Join(edi, "po-45321.edi");
    return ReadAll(out_);
  }

  TempDir dir_;
  std::string input_, flat_, out_;
};

TEST_F(RoundTrip, OrderThroughCSV) {
  const std::string edi = There("csv");
  EXPECT_EQ(flat_.rfind("Header,00,\"          \",00,\"          \",ZZ,BUYERCO        ,", 0), 0u) << flat_;
  EXPECT_NE(flat_.find("\nLine,1,24,EA,9.95,,UP,012345678905,F,,,,\"WIDGET, LARGE\"\n"), std::string::npos) << flat_;
  const std::string in = ReadAll(input_);
  EXPECT_EQ(Segments(edi, true), Segments(in, true));
  // Written with the map's separators and line ends.
  EXPECT_EQ(edi.substr(edi.size() - 3), "~\r\n");
  EXPECT_EQ(edi[106], '\r');
  EXPECT_EQ(Validated(edi), std::vector<std::string>{});
  // The check does find faults: a wrong segment count is one.
  std::string miscounted = edi;
  miscounted.replace(miscounted.find("SE*14*"), 6, "SE*13*");
  EXPECT_NE(Validated(miscounted), std::vector<std::string>{});

  if (std::string why = NodeMissing(); !why.empty()) {
    std::cout << why << "\n";
    return;
  }
  std::string read;
  ASSERT_TRUE(NodeStrict(out_, &read)) << read;
  std::vector<std::string> lines;
  std::istringstream ls(read);
  for (std::string l; std::getline(ls, l);) lines.push_back(l);
  EXPECT_EQ(lines, Segments(edi, false));
}

TEST_F(RoundTrip, OrderThroughXML) {
  const std::string edi = There("xml");
  EXPECT_NE(flat_.find("<Line>\r\n    <PO101>1</PO101>\r\n"), std::string::npos) << flat_;
  EXPECT_NE(flat_.find("    <PID05>WIDGET, LARGE</PID05>\r\n"), std::string::npos) << flat_;
  EXPECT_EQ(Segments(edi, true), Segments(ReadAll(input_), true));
  EXPECT_EQ(Validated(edi), std::vector<std::string>{});
}

}  // namespace
}  // namespace mapping
