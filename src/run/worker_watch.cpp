/*
 * Keeps one absolute deadline per worker's file: hand-out and test end set it afresh, an interrupt
 * can only bring it nearer, and done() clears it. waitMilliseconds then reduces many watches to a
 * single timeout.
 */
#include "run/worker_watch.h"

#include <algorithm>
#include <limits>

namespace pellax {

namespace {

// The grace is added only to a real bound: 5 seconds give now + 15000, while 0 stays unbounded,
// also after tripling.
std::optional<int64_t> after(int64_t now, int64_t seconds) {
  if (seconds <= 0) return std::nullopt;
  return now + seconds * 1000 + kWorkerGraceMs;
}

}  // namespace

void FileWatch::handedOut(const WatchBounds& bounds, int64_t now) {
  if (!bounds.tested) {
    tested(bounds, now);
    return;
  }
  phase_ = WatchPhase::kTest;
  deadline_ = after(now, bounds.fileTimeoutSeconds);
}

void FileWatch::tested(const WatchBounds& bounds, int64_t now) {
  phase_ = WatchPhase::kAfterTest;
  deadline_ = after(now, 3 * bounds.timeoutSeconds);
}

void FileWatch::interrupted(int64_t now) {
  if (phase_ == WatchPhase::kIdle) return;
  phase_ = WatchPhase::kInterrupted;
  const int64_t last = now + kWorkerGraceMs;
  // An unbounded file gets a deadline here for the first time.
  deadline_ = deadline_ ? std::min(*deadline_, last) : last;
}

void FileWatch::done() {
  phase_ = WatchPhase::kIdle;
  deadline_.reset();
}

int waitMilliseconds(const std::vector<const FileWatch*>& watches,
                     int64_t now) {
  std::optional<int64_t> first;
  for (const FileWatch* watch : watches) {
    std::optional<int64_t> deadline = watch->deadline();
    if (deadline && (!first || *deadline < *first)) first = deadline;
  }
  if (!first) return -1;
  const int64_t left = std::max<int64_t>(*first - now, 0);
  // Clamped before the cast, so a far deadline cannot turn negative and read as no deadline.
  return static_cast<int>(
      std::min<int64_t>(left, std::numeric_limits<int>::max()));
}

}  // namespace pellax
