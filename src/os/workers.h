// The workers of one run (JOBS) as PELLAX sees them: each runs a function of
// PELLAX's in a place of its own and is joined to PELLAX by one channel over
// which whole messages go both ways.
//
// The real ones are processes forked from PELLAX (makePosixWorkers in
// worker_process.h); a test's run in this process (testing/fake_workers.h).
// A worker is named by the id start gave until reap or kill has ended it;
// every call with an id of no live worker does nothing (a receive gives
// nullopt, a send false).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellax {

// The worker's end of its channel.
class WorkerLink {
 public:
  virtual ~WorkerLink() = default;

  // Sends one message whole; false when PELLAX's end is gone.
  virtual bool send(std::string_view message) = 0;

  // Reads one whole message, waiting for it; nullopt once PELLAX has said
  // there is nothing more (or its end is gone).
  virtual std::optional<std::string> receive() = 0;
};

// What a worker runs: given its end of the channel, gives its exit code.
using WorkerBody = std::function<int(WorkerLink& link)>;

class Workers {
 public:
  using Id = int;

  virtual ~Workers() = default;

  // Starts a worker that runs body and then ends with the code body gives.
  // nullopt when no worker could be started.
  virtual std::optional<Id> start(const WorkerBody& body) = 0;

  // Sends one message whole; false when the worker's end is gone.
  virtual bool send(Id worker, std::string_view message) = 0;

  // Reads one whole message from the worker, waiting for it; nullopt once
  // the worker's end is closed (it ended) or the message is broken.
  virtual std::optional<std::string> receive(Id worker) = 0;

  // Waits until one of workers has something to read (a message, or the
  // close of its end) and gives the indices in workers of those that have.
  // With untilInterrupt, an interrupt recorded before or during the wait
  // ends it too, with an empty list; so does the end of timeoutMs (-1:
  // none), measured on the clock of Env::monotonicMilliseconds.
  virtual std::vector<size_t> waitForMessages(const std::vector<Id>& workers,
                                              bool untilInterrupt,
                                              int timeoutMs) = 0;

  // Tells the worker there is nothing more to send it: its receive gives
  // nullopt once it has read what was sent before; it may still send.
  // Nothing the second time.
  virtual void endInput(Id worker) = 0;

  // True once endInput was called for the worker.
  virtual bool inputEnded(Id worker) const = 0;

  // Passes an interrupt on to the worker, so that it ends its file; a
  // stopped worker is continued to take it.
  virtual void interrupt(Id worker) = 0;

  // For a worker whose end was seen closed: closes PELLAX's end, waits for
  // the worker to end and gives its exit code (128 + n for a signal n).
  // Then what the workers that are gone left running is ended; the live
  // workers and what they run are spared.
  virtual int reap(Id worker) = 0;

  // Ends a worker that PELLAX gives up on, stopped or not: killed, its
  // channel closed and reaped as reap does. Gives its code as reap does.
  virtual int kill(Id worker) = 0;

  // The interrupt (a signal number) recorded for PELLAX; 0 while none was.
  virtual int recordedInterrupt() const = 0;
};

}  // namespace pellax
