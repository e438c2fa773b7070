// Ending everything a program started: a control group of PELLAX's own
// where the system lets it make one, and the loop over PELLAX's children
// (it is their subreaper) otherwise.
#pragma once

#include <sys/types.h>

#include <vector>

namespace pellax {

// The control group (cgroup v2) that the programs of this process run in,
// made at the first call beneath PELLAX's own group (as "pellax-PID"; the
// empty ones of PELLAX processes that are gone are removed then) and
// removed when the process ends; nullptr where none can be made (no cgroup
// v2, no right to make one, no cgroup.kill).
class ProgramGroup {
 public:
  static ProgramGroup* get();

  // The group's cgroup.procs, open for writing: a child writes "0" to it
  // to move itself into the group. Close-on-exec.
  int joinDescriptor() const { return procs_; }

  // Kills every process in the group and waits, for at most seconds, until
  // none is left; true when none is.
  bool killAll(double seconds);

  int procs_ = -1;
  int kill_ = -1;
  int events_ = -1;
};

// Kills and reaps every process left below this one, for at most seconds:
// a child that leads a group of its own takes its group with it, and the
// loop goes on while new ones turn up (a chain that forks and exits).
// Gives true when none is left.
// A child spared (a standing program: StandingProgram in env.h) is neither
// killed nor waited for; it still counts as gone once reaped.
bool killEveryDescendant(double seconds);

// As killEveryDescendant, but spares the processes in spared and all that
// lies below them, and reaps none of them: for the programs a killed worker
// left (JOBS), which come to this process as their subreaper. Reaps only
// what it killed. Gives true when nothing but the spared trees is left.
bool killDescendantsBut(const std::vector<pid_t>& spared, double seconds);
// Marks the child as spared by killEveryDescendant, or no longer so.
void spareFromKilling(pid_t child);
void stopSparing(pid_t child);

}  // namespace pellax
