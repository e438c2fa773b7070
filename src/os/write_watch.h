// Watching what an unpacker leaves on the disk while it runs: a look at
// the trees it may write, every few milliseconds while it runs, that stops
// it once what lies there passes the bounds. The wait of a start
// (program_wait.h) takes the looks; the start stops the program's whole
// group and control group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/unique_fd.h"

namespace pellax {

// What one entry may hold on the disk beyond its share of the byte bound:
// the rounding of a file's last block, a directory's own block. So a tree
// whose file sizes sum to the bound is never stopped for its blocks.
inline constexpr uint64_t kEntryAllowance = 4096;

// The shortest time between two looks, and how many times a look's own
// duration the watch waits at least before the next: the watch takes at most
// a fifth of one processor, however large the tree.
inline constexpr double kLookSeconds = 0.005;
inline constexpr double kLookCostFactor = 4;

// The bounds of a watch; 0: no bound of that kind.
struct WriteBounds {
  // Bytes on the disk beneath the watched trees, besides kEntryAllowance
  // per entry.
  uint64_t bytes = 0;
  // Entries of any kind beneath them.
  uint64_t entries = 0;
};

// What one look found beneath some trees.
struct TreeMeasure {
  // Every inode once (however many links name it): the larger of its size
  // (a regular file's) and its allocated blocks. A sparse file so counts
  // its size, a block reserved past the end of a file counts too.
  uint64_t bytes = 0;
  // Every entry of every kind beneath the roots (the roots aside),
  // directories, links, FIFOs and the like too.
  uint64_t entries = 0;
  // False when the look stopped early: past stopAfterEntries, or at a
  // directory that could not be read (then unreadable).
  bool complete = true;
  bool unreadable = false;
};

// Measures everything beneath the directories open as roots, never through
// a link (each directory opened beneath its root, no link on the way). An
// entry gone meanwhile is left out. Stops as soon as entries passes
// stopAfterEntries (0: never).
TreeMeasure measureTrees(const std::vector<int>& roots,
                         uint64_t stopAfterEntries);

// Why a watch stopped a program.
enum class WatchStop {
  kNone,
  kBytes,       // the byte bound passed
  kEntries,     // the entry bound passed
  kUnreadable,  // a directory beneath a root could not be read: what lies
                // beneath it cannot be bounded
};

// What the bounds of a watch bound.
enum class WatchedWrites {
  kAll,    // all that lies beneath the roots
  kAdded,  // what lies there beyond what lay there when the watch was made
};

class WriteWatch {
 public:
  // Watches the native directories (those that cannot be opened count as
  // unreadable at the first look) within bounds; the first look is due at
  // once. With WatchedWrites::kAdded the watch measures the roots once as
  // it is made (a look that could not be completed counts as unreadable at
  // the first look), and its bounds hold for the bytes and entries beyond
  // that measure: for a program whose writes cannot be kept to a directory
  // of their own, among what others wrote before.
  WriteWatch(const WriteBounds& bounds, const std::vector<std::string>& roots,
             WatchedWrites watched = WatchedWrites::kAll);

  // Looks when a look is due at now (steadySeconds), and gives why the
  // program must stop, kNone while what lies there is within the bounds.
  WatchStop lookIfDue(double now);

  // Seconds from now until the next look is due; 0 when it is due.
  double secondsUntilLook(double now) const;

  // The largest that a look found, for a report of what the watch saw.
  const TreeMeasure& largest() const { return largest_; }

 private:
  WriteBounds bounds_;
  std::vector<UniqueFd> roots_;
  bool rootMissing_ = false;
  // What the bounds come on top of: nothing, or with kAdded the measure
  // taken when the watch was made.
  TreeMeasure baseline_;
  double nextLook_ = 0;
  TreeMeasure largest_;
};

}  // namespace pellax
