// Test helpers for what a call ends with and what it leaves open.
#pragma once

#include <string>

#include "base/run_end.h"

namespace pellax::testing {

// The exit code of the RunEnd that f throws; -1 when it throws none. With
// report, the RunEnd's report is put there.
template <typename F>
int endCode(F f, std::string* report = nullptr) {
  try {
    f();
  } catch (const RunEnd& end) {
    if (report != nullptr) *report = end.report();
    return end.exitCode();
  }
  return -1;
}

// The number of descriptors this process has open now.
int openDescriptors();

}  // namespace pellax::testing
