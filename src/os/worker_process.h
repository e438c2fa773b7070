// Worker processes of one run (JOBS): a child forked from PELLAX itself after
// start-up, joined to it by one socket pair over which whole messages go
// both ways.
//
// A worker shares nothing with PELLAX but what fork copies: its own memory,
// its own current directory, the open descriptors (the log among them). It
// is sent SIGTERM when PELLAX itself ends first, so no worker outlives the
// run. Messages are framed by their length, so a message is read whole or
// not at all; a send never raises SIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/workers.h"

namespace pellax {

// The workers of a run as worker processes. Their ids are handed out from
// 1 up; a live worker's pid is pidOf(id).
class PosixWorkers : public Workers {
 public:
  PosixWorkers() = default;
  PosixWorkers(const PosixWorkers&) = delete;
  PosixWorkers& operator=(const PosixWorkers&) = delete;
  // Closes PELLAX's end of the live workers' sockets: they read the end of
  // their input and end by themselves (nothing is killed).
  ~PosixWorkers() override;

  // Forks a worker that runs body with its end of the socket and then ends
  // with the code body gives (without running destructors or exit handlers:
  // what the worker holds open is PELLAX's too). The worker first closes
  // the other workers' sockets, gets handlers of its own for the interrupt
  // signals (a wake descriptor of its own) and asks for SIGTERM when PELLAX
  // ends. PELLAX becomes the subreaper of what its workers start, so what a
  // killed worker leaves is found below it. nullopt when no process or
  // socket could be made.
  std::optional<Id> start(const WorkerBody& body) override;
  // A send never raises SIGPIPE.
  bool send(Id worker, std::string_view message) override;
  // An interrupt does not end the wait.
  std::optional<std::string> receive(Id worker) override;
  // An interrupt is the one the handlers of interrupts.h record; a closed or
  // failed socket counts as readable.
  std::vector<size_t> waitForMessages(const std::vector<Id>& workers,
                                      bool untilInterrupt,
                                      int timeoutMs) override;
  void endInput(Id worker) override;
  bool inputEnded(Id worker) const override;
  // SIGTERM, then SIGCONT.
  void interrupt(Id worker) override;
  // What the gone workers left (they come to PELLAX, its subreaper) is
  // killed with what it started, within the grace period.
  int reap(Id worker) override;
  // SIGKILL, then as reap.
  int kill(Id worker) override;
  int recordedInterrupt() const override;

  // The live worker's pid; -1 for an id of none.
  pid_t pidOf(Id worker) const;

 private:
  struct Process {
    pid_t pid = -1;
    int socket = -1;  // PELLAX's end
    bool inputEnded = false;
  };

  const Process* find(Id worker) const;
  // Closes the socket, waits for the process and forgets it.
  int endProcess(Id worker);

  std::map<Id, Process> live_;
  Id last_ = 0;
};

}  // namespace pellax
