// Quote throughput: the quoted form of log and warning texts.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/base/quote.hpp"

namespace {

// 1 MiB of text: mostly ASCII, some accented and Asian text, control bytes
// and invalid bytes, as a segment dump may hold.
std::string Sample(int kind) {
  std::string piece;
  switch (kind) {
    case 0:
      piece = "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       ~";
      break;
    case 1:
      piece = "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac \"q\" ";
      break;
    default:
      piece = "a\tb\r\n\x01\xff\xc3 \\ \x7f";
      break;
  }
  std::string s;
  while (s.size() < (1u << 20)) s += piece;
  return s;
}

void BM_Quote(benchmark::State& state) {
  const std::string text = Sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string q = base::Quote(text);
    benchmark::DoNotOptimize(q);
  }
  state.SetLabel(state.range(0) == 0 ? "ascii" : state.range(0) == 1 ? "utf-8" : "escapes");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Quote)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
