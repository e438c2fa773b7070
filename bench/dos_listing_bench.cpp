// The DOS view over a directory of 20,000 files: the listing of "*.*" and
// the case-blind lookup of one name stored in another case.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_tree.h"

namespace pellax::bench {
namespace {

constexpr int kFiles = 20000;

void BM_ListFiles(benchmark::State& state) {
  BenchTree tree;
  tree.makeEmptyFiles("DIR", "F%05d.ZIP", kFiles);
  auto env = tree.env();
  for (auto _ : state) {
    auto names = env->listFilesAndPassedOver("C:\\DIR\\*.*", nullptr);
    if (names.size() != kFiles) state.SkipWithError("wrong listing");
    benchmark::DoNotOptimize(names);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// Files stored in lower case, looked up in upper case: the exact try fails
// and the directory's entries are compared without case.
void BM_FileExistsOtherCase(benchmark::State& state) {
  BenchTree tree;
  tree.makeEmptyFiles("DIR", "f%05d.zip", kFiles);
  auto env = tree.env();
  for (auto _ : state) {
    bool found = env->fileExists("C:\\DIR\\F10000.ZIP");
    if (!found) state.SkipWithError("not found");
    benchmark::DoNotOptimize(found);
  }
}

// The same lookup where the name is stored as written: the exact try hits.
void BM_FileExistsSameCase(benchmark::State& state) {
  BenchTree tree;
  tree.makeEmptyFiles("DIR", "F%05d.ZIP", kFiles);
  auto env = tree.env();
  for (auto _ : state) {
    bool found = env->fileExists("C:\\DIR\\F10000.ZIP");
    if (!found) state.SkipWithError("not found");
    benchmark::DoNotOptimize(found);
  }
}

BENCHMARK(BM_ListFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileExistsOtherCase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileExistsSameCase)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pellax::bench
