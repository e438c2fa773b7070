// For the tests of src/tools: a temporary tree with drive C mapped onto it
// and small shell scripts to start.
//   C:\BIN\ARGS       writes its arguments, one a line, to argv.txt and its
//                     current directory (physical) to pwd.txt, both beside
//                     the drive root
//   C:\BIN\STATUS n   exits with status n
//   C:\BIN\KILLSELF s kills itself with signal s
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/env.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax::testing {

class ProgramTree {
 public:
  ProgramTree() {
    makeDirectories(dir_.at("c/WORK"));
    writeScript("c/BIN/ARGS",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                    dir_.at("argv.txt") + "\npwd -P > " + dir_.at("pwd.txt") +
                    "\n");
    writeScript("c/BIN/STATUS", "exit \"$1\"\n");
    writeScript("c/BIN/KILLSELF", "kill -s \"$1\" $$\n");
    env_ = testing::makeTestEnv({{'C', dir_.at("c")}});
  }

  Env& env() { return *env_; }
  // The native path of a path below the drive root ("c/...") or beside it.
  std::string at(std::string_view relative) const { return dir_.at(relative); }

  // Writes an executable shell script at the native path below the tree.
  void writeScript(std::string_view relative, const std::string& body) {
    std::string path = dir_.at(relative);
    writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }

  // The arguments C:\BIN\ARGS was last started with.
  std::vector<std::string> lastArgs() const {
    std::vector<std::string> args;
    std::string text = readFile(dir_.at("argv.txt"));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      args.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Env> env_;
};

}  // namespace pellax::testing
