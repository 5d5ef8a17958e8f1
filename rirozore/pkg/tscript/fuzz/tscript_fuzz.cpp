// Any text given as an item script either compiles or fails with a parse
// error naming the item; a compiled script runs or fails with a run error,
// and never crashes, hangs or grows without bound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/base/log.hpp"
#include "rirozore/pkg/tscript/tscript.hpp"

namespace {

class Discard : public base::LogSink {
 public:
  void Write(std::string_view) override {}
};

bool Named(const base::Error& err) { return err.message().rfind("script of item 3, line ", 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    base::SetLogSink(std::make_shared<Discard>());
    return true;
  }();
  (void)once;
  std::string_view script(reinterpret_cast<const char*>(data), size);
  tscript::Scripts s;
  base::Error err = s.Compile(3, script);
  if (err) {
    if (!base::Is(err, tscript::ErrParse()) || base::Is(err, tscript::ErrExec()) || !Named(err)) __builtin_trap();
    return 0;
  }
  const std::string_view inputs[] = {"", "0", " ab C\xC3\xA9 ", "\xFF\xFE"};
  for (int round = 0; round < 2; ++round) {
    for (std::string_view in : inputs) {
      auto out = s.Execute(3, in);
      if (!out && (!base::Is(out.error(), tscript::ErrExec()) || !Named(out.error()))) __builtin_trap();
    }
    s.RegisterSegment("SE");
  }
  return 0;
}
