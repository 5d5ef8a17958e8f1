// What the EDI writer does with the control numbers for one input file
// holding one interchange, for the tests and their helper program.
#pragma once

#include <string>

#include "rirozore/pkg/mapping/mapping.hpp"

namespace mapping::testing {

// A map whose ISA13, GS06 and ST02 items (IDs 2, 4 and 6) hand out the
// control numbers.
inline constexpr const char* kEnvelopeMap =
    "uuid-1,envelope,output,X12,csv,4010,850,false,crlf,~,*,>,\n"
    "1,S,ISA,ISA,,0,-1,[HDR]\n"
    "\"    2\",E,,ISA13,ISA_Control_Number,0,,\n"
    "3,S,GS,GS,,0,,\n"
    "\"    4\",E,,GS06,GS_Control_Number,0,,\n"
    "5,S,ST,ST,,0,,\n"
    "\"    6\",E,,ST02,ST_Control_Number,0,,\n"
    "7,S,SE,SE,,0,,\n"
    "8,S,GE,GE,,0,,\n"
    "9,S,IEA,IEA,,0,,\n";

// One file: the scripts started, ISA13, GS06 and ST02 written, the
// envelope's segments counted, the numbers saved. Returns the ISA13 text.
inline base::Result<std::string> OneInterchange(Map& m) {
  if (base::Error err = m.CompileScripts()) return base::Fail(err);
  tscript::Scripts& s = *m.scripts();
  auto isa = s.Execute(2, "");
  if (!isa) {
    m.ReleaseControlNum();
    return isa;
  }
  for (int id : {4, 6}) {
    if (auto r = s.Execute(id, ""); !r) {
      m.ReleaseControlNum();
      return base::Fail(r.error());
    }
  }
  for (const char* tag : {"ISA", "GS", "ST", "BEG", "SE", "GE", "IEA"}) s.RegisterSegment(tag);
  if (base::Error err = m.SaveControlNum()) return base::Fail(err);
  return isa;
}

}  // namespace mapping::testing
