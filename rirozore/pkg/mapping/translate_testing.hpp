// Helpers of the translation's tests: maps from text, small interchanges,
// and one translation run in memory.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rirozore/pkg/mapping/mapping.hpp"
#include "rirozore/pkg/mapping/translate.hpp"

namespace mapping::testing {

// A map from the text of a map file; the test fails when it does not load.
inline Map MapOf(const std::string& text) {
  std::istringstream in(text);
  auto m = Load(in);
  EXPECT_TRUE(m) << m.error().message();
  return m ? std::move(*m) : Map();
}

// Header records: EDI to CSV, EDI to XML, CSV to EDI, XML to EDI.
inline const std::string kToCSV = "m,Test,input,X12,csv,4010,850,false,,~,*,:,\n";
inline const std::string kToXML = "m,Test,input,X12,xml,4010,850,false,,~,*,:,\n";
inline const std::string kFromCSV = "m,Test,output,X12,csv,4010,850,false,,~,*,:,\n";
inline const std::string kFromXML = "m,Test,output,X12,xml,4010,850,false,,~,*,:,\n";

// Segment items for the envelope, unmapped, so that EDI input matches them.
inline const std::string kEnvelopeStart = "901,S,ISA,ISA,,0,,\n902,S,GS,GS,,0,,\n903,S,ST,ST,,0,,\n";
inline const std::string kEnvelopeEnd = "904,S,SE,SE,,0,,\n905,S,GE,GE,,0,,\n906,S,IEA,IEA,,0,,\n";

// An interchange of one purchase order holding `body` (segments without
// terminator), each segment ended by "~" and a line feed.
inline std::string Interchange(const std::vector<std::string>& body) {
  std::string s =
      "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *240101*1253*U*00401*000000001*0*P*:~\n"
      "GS*PO*SENDER*RECEIVER*20240101*1253*1*X*004010~\n"
      "ST*850*0001~\n";
  for (const auto& b : body) s += b + "~\n";
  s += "SE*" + std::to_string(body.size() + 2) + "*0001~\nGE*1*1~\nIEA*1*000000001~\n";
  return s;
}

struct Translated {
  base::Error err;
  std::vector<std::string> warnings;
  std::string text;
};

inline Translated ToFlat(Map& mp, const std::string& edi) {
  StringWriter w;
  auto out = NewFlatOutput(mp, w);
  if (!out) return {out.error(), {}, ""};
  EDIMatcher m;
  std::istringstream in(edi);
  base::Error err = m.Run(mp, in, **out);
  return {err, m.Warnings, w.text};
}

inline Translated ToEDI(Map& mp, const std::string& flat) {
  StringWriter w;
  auto out = NewEDIOutput(mp, w);
  FlatMatcher m;
  std::istringstream in(flat);
  base::Error err = m.Run(mp, in, *out);
  return {err, m.Warnings, w.text};
}

// A writer that fails every write.
class FailingWriter : public Writer {
 public:
  base::Error Write(std::string_view) override { return base::Error("write: no space left on device"); }
};

}  // namespace mapping::testing
