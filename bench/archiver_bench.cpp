// The per-file text work: the unpack command for one archive and the
// extension of its path.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text.h"
#include "config/archiver.h"

namespace pellax::bench {
namespace {

void BM_BuildUnpackCommand(benchmark::State& state) {
  const std::string command = "/usr/bin/unzip -o -qq @ -d C:\\WORK";
  const std::string path = "C:\\FILES\\UPLOADS\\F00001.ZIP";
  for (auto _ : state) {
    UnpackCommand built = buildUnpackCommand(command, path);
    benchmark::DoNotOptimize(built);
  }
}

void BM_ExtensionOf(benchmark::State& state) {
  const std::string path = "C:\\FILES\\UPLOADS\\F00001.ZIP";
  for (auto _ : state) {
    std::string extension = extensionOf(path);
    benchmark::DoNotOptimize(extension);
  }
}

BENCHMARK(BM_BuildUnpackCommand);
BENCHMARK(BM_ExtensionOf);

}  // namespace
}  // namespace pellax::bench
