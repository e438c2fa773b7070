// FakeWorkers: workers for tests that run in this process, each body on a
// thread of its own, with channels that are queues.
//
//   testing::FaultEnv env(*real);
//   env.setMonotonicMilliseconds(1000);
//   testing::FakeWorkers workers(&env);
//   ... code under test starts workers through `workers` ...
//   EXPECT_EQ(workers.events(), (std::vector<std::string>{"start 1", ...}));
//
// Deterministic: a wait of PELLAX's (waitForMessages, receive, reap) first
// waits until every live worker is ended or blocked on something only
// PELLAX can give (a message, the end of its input, an interrupt, a kill),
// then looks. A wait that nothing can end but time moves the clock (the
// FaultEnv's monotonic milliseconds) by its timeout and gives nothing, so no
// test sleeps; one that nothing can end at all throws std::logic_error.
//
// A body sees its end as a FakeWorkerLink (fakeLink gives it), which can
// also hold the worker as a stopped or hung process is held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/workers.h"
#include "testing/fault_env.h"

namespace pellax::testing {

class FakeWorkers;

class FakeWorkerLink : public WorkerLink {
 public:
  bool send(std::string_view message) override;
  std::optional<std::string> receive() override;

  // Blocks until the worker is killed: a hung or stopped worker.
  void hang();
  // Blocks until the worker is interrupted (true) or killed (false).
  bool awaitInterrupt();
  // Records an interrupt for PELLAX, as a sysop's Ctrl-C would.
  void interruptPellax(int signal);

 private:
  friend class FakeWorkers;
  FakeWorkerLink(FakeWorkers& owner, Workers::Id id) : owner_(owner), id_(id) {}
  FakeWorkers& owner_;
  Workers::Id id_;
};

// The FakeWorkerLink a fake worker's body is given.
FakeWorkerLink& fakeLink(WorkerLink& link);

class FakeWorkers : public Workers {
 public:
  // clock: moved by the timeout of a wait only time can end; may be null
  // (then such a wait throws as one nothing ends).
  explicit FakeWorkers(FaultEnv* clock) : clock_(clock) {}
  FakeWorkers(const FakeWorkers&) = delete;
  FakeWorkers& operator=(const FakeWorkers&) = delete;
  // Kills the workers still live and joins their threads.
  ~FakeWorkers() override;

  std::optional<Id> start(const WorkerBody& body) override;
  bool send(Id worker, std::string_view message) override;
  std::optional<std::string> receive(Id worker) override;
  std::vector<size_t> waitForMessages(const std::vector<Id>& workers,
                                      bool untilInterrupt,
                                      int timeoutMs) override;
  void endInput(Id worker) override;
  bool inputEnded(Id worker) const override;
  void interrupt(Id worker) override;
  // Gives the code the body returned.
  int reap(Id worker) override;
  // Gives 137, as SIGKILL does.
  int kill(Id worker) override;
  int recordedInterrupt() const override;

  // From now on start fails once `count` more workers have started.
  void failStartsAfter(int count);

  // What PELLAX did to its workers, in order: "start 1", "send 1 0",
  // "end input 1", "interrupt 1", "reap 1: 3", "kill 1" (a send the worker
  // cannot take is not listed).
  std::vector<std::string> events() const;

 private:
  friend class FakeWorkerLink;
  enum class Wait { kNone, kReceive, kHang, kInterrupt };
  struct Worker {
    std::thread thread;
    std::deque<std::string> toWorker, fromWorker;
    Wait wait = Wait::kNone;
    bool inputEnded = false;
    bool interrupted = false;
    bool killed = false;
    bool ended = false;  // the body returned
    bool gone = false;   // reaped or killed: PELLAX's end closed
    int code = 0;
    std::unique_ptr<FakeWorkerLink> link;
  };

  Worker* find(Id worker) const;
  // True when what the worker waits for has come.
  static bool wakes(const Worker& w);
  // True when every live worker is ended or waits for what has not come.
  bool settled() const;
  // Waits until settled; m_ held through lock.
  void settle(std::unique_lock<std::mutex>& lock);
  // Blocks a worker's thread in wait until it wakes.
  void block(Worker& w, Wait wait, std::unique_lock<std::mutex>& lock);
  // Waits for the worker's body to return, joins it and closes its ends.
  int end(Worker& w, std::unique_lock<std::mutex>& lock);

  FaultEnv* clock_;
  mutable std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Worker>> workers_;  // id k at index k - 1
  std::vector<std::string> events_;
  int interrupt_ = 0;
  std::optional<int> startsLeft_;
};

}  // namespace pellax::testing
