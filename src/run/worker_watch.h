// JOBS: how long PELLAX lets a worker keep the file it handed out before it
// gives up on the worker, kills it and names the file as not checked.
//
// A worker bounds its own file with FILETIMEOUT; this is the bound for a
// worker that does not (one stopped by SIGSTOP, hung or looping), kept by
// PELLAX, which the worker cannot stop. Pure: the times are milliseconds of
// a steady clock the caller reads.
//
//   - From the hand-out to the end of the file's test (its unpack and its
//     scan): FILETIMEOUT plus kWorkerGraceMs for what the worker does when
//     its own bound strikes (its program ended within the grace period, the
//     failure logged, its directory emptied). Without FILETIMEOUT nothing
//     bounds the test, as in a run one file at a time: a worker that is
//     stopped waits until it is continued (SIGCONT).
//   - After the test (the comment, the import; a NOSCAN file from its
//     hand-out, as FILETIMEOUT bounds no NOSCAN file): three times TIMEOUT
//     plus the grace, as one program, one lock wait and one more program
//     are bounded by TIMEOUT each; without TIMEOUT, nothing.
//   - Once the run is interrupted: the grace at most, whatever is left.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pellax {

// What a worker may take beyond its own bound to end its file.
inline constexpr int64_t kWorkerGraceMs = 10000;

struct WatchBounds {
  int64_t fileTimeoutSeconds = 0;  // FILETIMEOUT; 0: none
  int64_t timeoutSeconds = 0;      // TIMEOUT; 0: none
  bool tested = true;              // false with NOSCAN: no file is tested
};

enum class WatchPhase {
  kIdle,         // no file in hand
  kTest,         // unpacked and scanned, under FILETIMEOUT
  kAfterTest,    // commented and imported, under TIMEOUT
  kInterrupted,  // the run was interrupted: ending its file
};

class FileWatch {
 public:
  // The worker was handed a file at now.
  void handedOut(const WatchBounds& bounds, int64_t now);
  // The worker said its file passed its test at now.
  void tested(const WatchBounds& bounds, int64_t now);
  // The run was interrupted at now; nothing for an idle worker.
  void interrupted(int64_t now);
  // The worker is done with its file.
  void done();

  WatchPhase phase() const { return phase_; }
  // When PELLAX gives up on the worker; nullopt: never.
  std::optional<int64_t> deadline() const { return deadline_; }
  bool overdue(int64_t now) const { return deadline_ && now >= *deadline_; }

 private:
  WatchPhase phase_ = WatchPhase::kIdle;
  std::optional<int64_t> deadline_;
};

// How long to wait at now for the first of the watches' deadlines: -1 for
// none, 0 for one that has passed.
int waitMilliseconds(const std::vector<const FileWatch*>& watches, int64_t now);

}  // namespace pellax
