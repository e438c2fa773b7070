/*
 * Runs worker bodies as threads of the test's own process and plays the pipes, signals and exit
 * codes between them and the caller. One lock guards the state, and one condition variable tells
 * of each change. Sending, receiving, waiting and reaping first let the workers settle, until each
 * has ended or is blocked with nothing to wake it, so their outcome does not depend on thread
 * timing. Where a real caller would wait forever, the calls throw std::logic_error instead.
 */
#include "testing/fake_workers.h"

#include <stdexcept>
#include <utility>

namespace pellax::testing {

namespace {

// 137, the code by which a shell reports a process that signal 9 ended.
constexpr int kKilledCode = 128 + 9;

}  // namespace

FakeWorkerLink& fakeLink(WorkerLink& link) {
  // Throws std::bad_cast if the link is of another kind.
  return dynamic_cast<FakeWorkerLink&>(link);
}

bool FakeWorkerLink::send(std::string_view message) {
  std::unique_lock lock(owner_.m_);
  FakeWorkers::Worker& w = *owner_.find(id_);
  if (w.killed || w.gone) return false;
  w.fromWorker.emplace_back(message);
  owner_.changed_.notify_all();
  return true;
}

std::optional<std::string> FakeWorkerLink::receive() {
  std::unique_lock lock(owner_.m_);
  FakeWorkers::Worker& w = *owner_.find(id_);
  owner_.block(w, FakeWorkers::Wait::kReceive, lock);
  // A killed worker gets nothing even if messages are queued. After the end of input, those still
  // queued are delivered first.
  if (w.killed || w.gone || w.toWorker.empty()) return std::nullopt;
  std::string message = std::move(w.toWorker.front());
  w.toWorker.pop_front();
  return message;
}

void FakeWorkerLink::hang() {
  std::unique_lock lock(owner_.m_);
  owner_.block(*owner_.find(id_), FakeWorkers::Wait::kHang, lock);
}

bool FakeWorkerLink::awaitInterrupt() {
  std::unique_lock lock(owner_.m_);
  FakeWorkers::Worker& w = *owner_.find(id_);
  owner_.block(w, FakeWorkers::Wait::kInterrupt, lock);
  return w.interrupted && !w.killed;
}

void FakeWorkerLink::interruptPellax(int signal) {
  std::unique_lock lock(owner_.m_);
  // Only recorded here; waitForMessages looks at it once the workers have settled.
  owner_.interrupt_ = signal;
  owner_.changed_.notify_all();
}

FakeWorkers::~FakeWorkers() {
  {
    std::unique_lock lock(m_);
    for (auto& w : workers_) {
      w->killed = true;
      w->gone = true;
    }
    changed_.notify_all();
  }
  // Joined after the lock is released, because a thread needs the lock to leave its wait and to
  // record its end.
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

FakeWorkers::Worker* FakeWorkers::find(Id worker) const {
  // Ids count from 1, so worker 1 is at index 0.
  if (worker < 1 || static_cast<size_t>(worker) > workers_.size()) {
    return nullptr;
  }
  return workers_[static_cast<size_t>(worker) - 1].get();
}

bool FakeWorkers::wakes(const Worker& w) {
  const bool over = w.killed || w.gone;
  switch (w.wait) {
    case Wait::kNone:
      return true;
    case Wait::kReceive:
      // An interrupt does not end a receive; only awaitInterrupt wakes for it.
      return over || w.inputEnded || !w.toWorker.empty();
    case Wait::kHang:
      return over;
    case Wait::kInterrupt:
      return over || w.interrupted;
  }
  return true;
}

bool FakeWorkers::settled() const {
  for (const auto& w : workers_) {
    // A worker whose wait is already fulfilled counts as busy although its thread has not woken
    // yet. Otherwise a caller could go on between a message and the worker's answer to it.
    if (!w->ended && (w->wait == Wait::kNone || wakes(*w))) return false;
  }
  return true;
}

void FakeWorkers::settle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return settled(); });
}

void FakeWorkers::block(Worker& w, Wait wait,
                        std::unique_lock<std::mutex>& lock) {
  w.wait = wait;
  // Blocking may be the last thing a settling caller waits for, so it must be told.
  changed_.notify_all();
  changed_.wait(lock, [&w] { return wakes(w); });
  w.wait = Wait::kNone;
}

int FakeWorkers::end(Worker& w, std::unique_lock<std::mutex>& lock) {
  // Fulfils each kind of wait, so a blocked body gets control back and can return. The wait below
  // gives up the lock meanwhile.
  w.gone = true;
  changed_.notify_all();
  changed_.wait(lock, [&w] { return w.ended; });
  // The thread takes the lock no more once it has said it ended.
  w.thread.join();
  w.fromWorker.clear();
  w.toWorker.clear();
  return w.code;
}

std::optional<Workers::Id> FakeWorkers::start(const WorkerBody& body) {
  std::unique_lock lock(m_);
  // Unset means no limit. With 2, two starts succeed and the third fails without using up an id.
  if (startsLeft_) {
    if (*startsLeft_ == 0) return std::nullopt;
    --*startsLeft_;
  }
  workers_.push_back(std::make_unique<Worker>());
  // Stays valid as the list grows, because the list holds pointers and not the workers themselves.
  Worker* w = workers_.back().get();
  const Id id = static_cast<Id>(workers_.size());
  w->link.reset(new FakeWorkerLink(*this, id));
  events_.push_back("start " + std::to_string(id));
  // The body is copied into the thread, so the caller's may go away. The lock is still held here,
  // so the body's first call on its link waits until start has finished.
  w->thread = std::thread([this, w, body] {
    int code = 1;
    try {
      code = body(*w->link);
    } catch (...) {
      // A body that throws ends as a worker that failed.
    }
    std::unique_lock ended(m_);
    w->code = code;
    w->ended = true;
    changed_.notify_all();
  });
  return id;
}

bool FakeWorkers::send(Id worker, std::string_view message) {
  std::unique_lock lock(m_);
  settle(lock);
  Worker* w = find(worker);
  if (!w || w->gone || w->ended) return false;
  w->toWorker.emplace_back(message);
  events_.push_back("send " + std::to_string(worker) + " " +
                    std::string(message));
  changed_.notify_all();
  return true;
}

std::optional<std::string> FakeWorkers::receive(Id worker) {
  std::unique_lock lock(m_);
  settle(lock);
  Worker* w = find(worker);
  if (!w || w->gone) return std::nullopt;
  // Messages sent before the worker ended are still handed out; its end shows only when they are
  // used up.
  if (!w->fromWorker.empty()) {
    std::string message = std::move(w->fromWorker.front());
    w->fromWorker.pop_front();
    return message;
  }
  if (w->ended) return std::nullopt;
  throw std::logic_error("receive from worker " + std::to_string(worker) +
                         ", which waits for PELLAX");
}

std::vector<size_t> FakeWorkers::waitForMessages(const std::vector<Id>& ids,
                                                 bool untilInterrupt,
                                                 int timeoutMs) {
  std::unique_lock lock(m_);
  settle(lock);
  // A recorded interrupt goes before messages that are ready.
  if (untilInterrupt && interrupt_ != 0) return {};
  std::vector<size_t> ready;
  for (size_t i = 0; i < ids.size(); ++i) {
    const Worker* w = find(ids[i]);
    // An ended worker counts as ready, so that the caller comes to receive and learns of the end.
    // The result holds positions in ids, not the ids.
    if (w && !w->gone && (w->ended || !w->fromWorker.empty())) {
      ready.push_back(i);
    }
  }
  if (!ready.empty() || timeoutMs == 0) return ready;
  if (timeoutMs > 0 && clock_ != nullptr) {
    // Settled workers bring nothing more by themselves, so the time is not waited out but added to
    // the clock.
    clock_->setMonotonicMilliseconds(clock_->monotonicMilliseconds() +
                                     timeoutMs);
    return ready;
  }
  throw std::logic_error(
      "every worker waits for PELLAX, which would wait for them forever");
}

void FakeWorkers::endInput(Id worker) {
  std::unique_lock lock(m_);
  Worker* w = find(worker);
  if (!w || w->gone || w->inputEnded) return;
  w->inputEnded = true;
  events_.push_back("end input " + std::to_string(worker));
  changed_.notify_all();
}

bool FakeWorkers::inputEnded(Id worker) const {
  std::unique_lock lock(m_);
  const Worker* w = find(worker);
  return w && w->inputEnded;
}

void FakeWorkers::interrupt(Id worker) {
  std::unique_lock lock(m_);
  Worker* w = find(worker);
  if (!w || w->gone) return;
  w->interrupted = true;
  events_.push_back("interrupt " + std::to_string(worker));
  changed_.notify_all();
}

int FakeWorkers::reap(Id worker) {
  std::unique_lock lock(m_);
  Worker* w = find(worker);
  if (!w || w->gone) return 0;
  // The lock is given up while settling, so the worker can come to its end here.
  settle(lock);
  if (!w->ended) {
    throw std::logic_error("reap of worker " + std::to_string(worker) +
                           ", which has not ended");
  }
  const int code = end(*w, lock);
  events_.push_back("reap " + std::to_string(worker) + ": " +
                    std::to_string(code));
  return code;
}

int FakeWorkers::kill(Id worker) {
  std::unique_lock lock(m_);
  Worker* w = find(worker);
  if (!w || w->gone) return 0;
  w->killed = true;
  events_.push_back("kill " + std::to_string(worker));
  // The body's own code is dropped, as a killed process does not return one.
  end(*w, lock);
  return kKilledCode;
}

int FakeWorkers::recordedInterrupt() const {
  std::unique_lock lock(m_);
  return interrupt_;
}

void FakeWorkers::failStartsAfter(int count) {
  std::unique_lock lock(m_);
  startsLeft_ = count;
}

std::vector<std::string> FakeWorkers::events() const {
  std::unique_lock lock(m_);
  return events_;
}

}  // namespace pellax::testing
