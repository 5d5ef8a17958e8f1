// Item scripts: every value that a translation writes runs its item's
// script, so a run costs in the order of a hash lookup and a few copies.
// Scripts are compiled once per map; BM_Compile shows what compiling per
// value would cost instead.
#include <benchmark/benchmark.h>

#include <string>

#include "rirozore/pkg/tscript/tscript.hpp"

namespace {

const char* const kValues[] = {"po-1001", "Acme Industrial", "  42  ", "x", "ship to"};

void Run(benchmark::State& state, const char* script) {
  tscript::Scripts s;
  if (s.Compile(1, script)) {
    state.SkipWithError("does not compile");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto out = s.Execute(1, kValues[i++ % std::size(kValues)]);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// The simple formatting pipeline: case, then a fixed width.
void BM_Pipeline(benchmark::State& state) { Run(state, "{{ .Input | .ToUpperCase | .FixedSpaceRight 10 }}"); }
BENCHMARK(BM_Pipeline);

void BM_Fixed15(benchmark::State& state) { Run(state, "Fixed_15"); }
BENCHMARK(BM_Fixed15);

void BM_TrimAndPad(benchmark::State& state) { Run(state, "{{ .FixedZeroLeft 9 (.TrimSpace .Input) }}"); }
BENCHMARK(BM_TrimAndPad);

void BM_Substitute(benchmark::State& state) {
  Run(state, "{{ .Substitute \"po-1001=A,x=B,ship to=C,*=Z\" .Input }}");
}
BENCHMARK(BM_Substitute);

void BM_TextAround(benchmark::State& state) { Run(state, "REF*{{ .Input | .TrimSpace }}*X"); }
BENCHMARK(BM_TextAround);

// An item without a script hands its value on.
void BM_NoScript(benchmark::State& state) {
  tscript::Scripts s;
  for (auto _ : state) {
    auto out = s.Execute(1, "po-1001");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoScript);

void BM_Compile(benchmark::State& state) {
  for (auto _ : state) {
    auto t = tscript::Parse(1, "{{ .Input | .ToUpperCase | .FixedSpaceRight 10 }}");
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Compile);

}  // namespace
