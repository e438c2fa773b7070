// The text-file line reader over a description-sized and a large file, from
// memory and from an open file.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text.h"
#include "bench_tree.h"

namespace pellax::bench {
namespace {

// About size bytes of CR LF lines of 20 to 79 characters, with a long line
// (over 255, cut by the reader) every 100 lines.
std::string textBytes(size_t size) {
  std::string text;
  text.reserve(size + 400);
  for (int i = 0; text.size() < size; ++i) {
    size_t length = i % 100 == 99 ? 400 : 20 + (i * 7) % 60;
    for (size_t k = 0; k < length; ++k) {
      text += static_cast<char>('A' + (i + k) % 26);
    }
    text += "\r\n";
  }
  return text;
}

size_t readAll(LineReader& reader) {
  std::string line;
  size_t lines = 0;
  while (reader.next(&line)) ++lines;
  return lines;
}

void BM_LineReaderMemory(benchmark::State& state) {
  std::string text = textBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    LineReader reader(text);
    benchmark::DoNotOptimize(readAll(reader));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}

void BM_LineReaderFile(benchmark::State& state) {
  BenchTree tree;
  std::string text = textBytes(static_cast<size_t>(state.range(0)));
  tree.writeFile("TEXT.TXT", text);
  auto env = tree.env();
  for (auto _ : state) {
    auto file = env->openFile("C:\\TEXT.TXT", OpenMode::kRead);
    LineReader reader(*file);
    benchmark::DoNotOptimize(readAll(reader));
    file->close();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_LineReaderMemory)->Arg(1 << 12)->Arg(8 << 20);
BENCHMARK(BM_LineReaderFile)->Arg(1 << 12)->Arg(8 << 20);

}  // namespace
}  // namespace pellax::bench
