/*
 * Makes a uniquely named scratch directory, fills it with files and hands out an Env for it. The
 * root chosen in the constructor serves the writes, the drive mapping and the final removal.
 */
#include "bench_tree.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace pellax::bench {

BenchTree::BenchTree() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/pellax-bench.XXXXXX";
  // mkdtemp fills in the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make " + pattern);
  }
  root_ = pattern;
}

BenchTree::~BenchTree() {
  std::error_code ignored;
  // With an error_code, a failed removal does not throw out of the destructor.
  fs::remove_all(root_, ignored);
}

std::string BenchTree::at(std::string_view relative) const {
  return root_ + "/" + std::string(relative);
}

void BenchTree::writeFile(std::string_view relative,
                          std::string_view bytes) const {
  fs::path path = at(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void BenchTree::makeEmptyFiles(std::string_view directory, const char* format,
                               int count) const {
  fs::path dir = at(directory);
  fs::create_directories(dir);
  char name[64];
  for (int i = 1; i <= count; ++i) {
    // Counting from 1, "F%05d.ZIP" gives F00001.ZIP first.
    std::snprintf(name, sizeof name, format, i);
    std::ofstream out(dir / name);
    if (!out) throw std::runtime_error("cannot make " + (dir / name).string());
  }
}

std::unique_ptr<Env> BenchTree::env() const {
  // The variable is process-wide: another tree's env() overwrites it.
  setenv("PELLAX_DRIVE_C", root_.c_str(), 1);
  return makePosixEnv();
}

}  // namespace pellax::bench
