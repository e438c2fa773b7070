// Test helpers for what a call ends with and what it leaves open.
#pragma once

#include <functional>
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

// endCode of step, run in a child process that is the user nobody (uid and
// gid 65534, no supplementary groups) when this process is root, so that
// file modes bind as they do for a host's node; as this process's user
// otherwise. -2 when the child could not become nobody or did not report.
// The files step needs must be nobody's to reach (see chownToNobody). With
// report, the RunEnd's report is put there.
int endCodeAsNobody(const std::function<void()>& step,
                    std::string* report = nullptr);

// Gives the tree at the native path, and the path itself, to nobody when
// this process is root; does nothing otherwise.
void chownToNobody(const std::string& root);

// The number of descriptors this process has open now.
int openDescriptors();

}  // namespace pellax::testing
