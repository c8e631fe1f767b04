#include <benchmark/benchmark.h>

#include "platform/paths.h"

// Placeholder measure so the benchmark build is exercised from the start.
static void BM_app_data_base(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(paths::app_data_base());
}
BENCHMARK(BM_app_data_base);

BENCHMARK_MAIN();
