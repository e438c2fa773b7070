// The header and index search of the description import over an area of
// 100,000 records, the wanted name in the last record (the worst case: every
// record is read).
#include <benchmark/benchmark.h>

#include <string>

#include "base/coding.h"
#include "bench_tree.h"
#include "filebase/description_import.h"
#include "filebase/file_records.h"

namespace pellax::bench {
namespace {

constexpr int kRecords = 100000;

// kRecords records of recordSize bytes named F00001.ZIP..., every other byte
// a fill pattern that never forms the wanted name.
std::string databaseBytes(size_t recordSize) {
  std::string bytes(recordSize * kRecords, '\x5A');
  char name[16];
  for (int i = 0; i < kRecords; ++i) {
    std::snprintf(name, sizeof name, "F%05d.ZIP", i + 1);
    writeCountedString(bytes.data() + i * recordSize, 0, 12, name);
  }
  return bytes;
}

std::string lastName() {
  char name[16];
  std::snprintf(name, sizeof name, "F%05d.ZIP", kRecords);
  return name;
}

void BM_FindRecordInBytes(benchmark::State& state, size_t recordSize) {
  std::string bytes = databaseBytes(recordSize);
  std::string name = lastName();
  for (auto _ : state) {
    auto hit = findRecordInBytes(bytes, recordSize, name);
    benchmark::DoNotOptimize(hit);
    if (!hit || *hit != kRecords - 1) state.SkipWithError("wrong record");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
}

// The file search as the import runs it: open the file, search from record
// 0, close. The file is in the page cache after the first round.
void BM_FindRecordByName(benchmark::State& state, size_t recordSize,
                         const char* dosPath, const char* nativePath) {
  BenchTree tree;
  std::string bytes = databaseBytes(recordSize);
  tree.writeFile(nativePath, bytes);
  auto env = tree.env();
  std::string name = lastName();
  for (auto _ : state) {
    auto file = env->openFile(dosPath, OpenMode::kRead);
    auto hit = findRecordByName(*file, recordSize, name);
    file->close();
    benchmark::DoNotOptimize(hit);
    if (!hit || *hit != kRecords - 1) state.SkipWithError("wrong record");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(bytes.size()));
}

BENCHMARK_CAPTURE(BM_FindRecordInBytes, header, FileHeaderRecord::kSize)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindRecordInBytes, index, FileIndexRecord::kSize)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindRecordByName, header, FileHeaderRecord::kSize,
                  "C:\\FDB\\HDR\\FDB1.HDR", "FDB/HDR/FDB1.HDR")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindRecordByName, index, FileIndexRecord::kSize,
                  "C:\\FDB\\IDX\\FDB1.IDX", "FDB/IDX/FDB1.IDX")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellax::bench
