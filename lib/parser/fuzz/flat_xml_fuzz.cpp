// Any bytes given to the flat XML reader end in segments and then the end
// of the document or a syntax error; never a crash or a hang. The XML token
// reader under it is checked on the way: start and end tags pair up, and a
// document read without error has closed them all. The flat XML reader
// agrees with it on whether the document is well-formed and yields one
// segment per element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/utf.hpp"
#include "lib/parser/flat_xml.hpp"
#include "lib/xml/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string doc(reinterpret_cast<const char*>(data), size);
  std::istringstream in(doc);
  xml::Reader r(in);
  std::vector<std::string> open;
  std::size_t starts = 0;
  while (r.Next()) {
    const xml::Token& t = r.token();
    switch (t.kind) {
      case xml::Kind::StartElement:
        if (t.name.empty()) std::abort();
        open.push_back(t.prefix + ":" + t.name);
        ++starts;
        break;
      case xml::Kind::EndElement:
        if (open.empty() || open.back() != t.prefix + ":" + t.name) std::abort();
        open.pop_back();
        break;
      case xml::Kind::CharData:
        if (!base::ValidUtf8(t.text)) std::abort();
        break;
    }
  }
  if (r.Next()) std::abort();
  const bool ok = r.Err().ok();
  if (ok && (!open.empty() || starts == 0)) std::abort();
  if (!ok && r.Err().message().rfind("XML syntax error on line ", 0) != 0) std::abort();

  std::istringstream in2(doc);
  parser::FlatXML flat(in2);
  std::size_t segments = 0;
  while (flat.Scan()) ++segments;
  if (flat.Err().ok() != ok) std::abort();
  if (ok && segments != starts) std::abort();
  return 0;
}
