// A temporary directory tree for the benchmarks, mapped as drive C through
// PELLAX_DRIVE_C, removed with everything in it when the object goes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dos/env.h"

namespace pellax::bench {

class BenchTree {
 public:
  BenchTree();
  ~BenchTree();
  BenchTree(const BenchTree&) = delete;
  BenchTree& operator=(const BenchTree&) = delete;

  // root() + "/" + relative, native.
  std::string at(std::string_view relative) const;
  const std::string& root() const { return root_; }

  // Writes bytes to a native path below the root, making its directories.
  void writeFile(std::string_view relative, std::string_view bytes) const;
  // Creates count empty files NAME00001.EXT... in the directory (native,
  // below the root), with the names formed by format (printf, one %05d).
  void makeEmptyFiles(std::string_view directory, const char* format,
                      int count) const;

  // A real Env with drive C mapped to the root.
  std::unique_ptr<Env> env() const;

 private:
  std::string root_;
};

}  // namespace pellax::bench
