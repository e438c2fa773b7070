// Worker processes forked from the test: what they answer, how their end is
// seen, and what a kill leaves. Every wait for a worker's word is bounded,
// and only the pids the test started are ever signalled.
#include "os/worker_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace pellax {
namespace {

constexpr int kBoundMs = 20000;

// The worker's next word, waited for at most kBoundMs; nullopt at its end.
std::optional<std::string> nextWord(PosixWorkers& workers, Workers::Id id) {
  const std::vector<size_t> ready =
      workers.waitForMessages({id}, false, kBoundMs);
  if (ready != std::vector<size_t>{0}) {
    ADD_FAILURE() << "worker " << id << " said nothing within the bound";
    return std::nullopt;
  }
  return workers.receive(id);
}

// True while the pid (one this test started) is a live process; a zombie
// counts as gone only once reaped.
bool alive(pid_t pid) {
  return pid > 1 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

TEST(PosixWorkersTest, AWorkerAnswersUntilItsInputEndsThenGivesItsCode) {
  PosixWorkers workers;
  std::optional<Workers::Id> id = workers.start([](WorkerLink& link) {
    while (std::optional<std::string> word = link.receive()) {
      if (!link.send("re " + *word)) return 1;
    }
    link.send("bye");  // it may still send once its input has ended
    return 7;
  });
  ASSERT_TRUE(id);
  EXPECT_GT(workers.pidOf(*id), 1);
  // A message bigger than a socket buffer still arrives whole.
  const std::string big(300000, 'x');
  for (const std::string& word : {std::string("0"), big, std::string()}) {
    ASSERT_TRUE(workers.send(*id, word));
    EXPECT_EQ(nextWord(workers, *id), "re " + word);
  }
  EXPECT_FALSE(workers.inputEnded(*id));
  workers.endInput(*id);
  workers.endInput(*id);
  EXPECT_TRUE(workers.inputEnded(*id));
  EXPECT_EQ(nextWord(workers, *id), "bye");
  EXPECT_EQ(nextWord(workers, *id), std::nullopt);
  EXPECT_EQ(workers.reap(*id), 7);
  // Gone: nothing more is done with its id.
  EXPECT_EQ(workers.pidOf(*id), -1);
  EXPECT_FALSE(workers.send(*id, "late"));
  EXPECT_EQ(workers.receive(*id), std::nullopt);
  EXPECT_EQ(workers.reap(*id), 0);
}

TEST(PosixWorkersTest, AWorkerThatDiesIsSeenWithHowItEnded) {
  struct Case {
    const char* what;
    int (*body)(WorkerLink&);
    int code;
  } cases[] = {
      {"an exit code", [](WorkerLink&) { return 3; }, 3},
      {"a signal",
       [](WorkerLink&) {
         ::raise(SIGKILL);
         return 0;
       },
       128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PosixWorkers workers;
    std::optional<Workers::Id> id = workers.start(c.body);
    ASSERT_TRUE(id);
    // Its end closes without a word, and a send to it fails (no SIGPIPE).
    EXPECT_EQ(nextWord(workers, *id), std::nullopt);
    EXPECT_FALSE(workers.send(*id, "anyone?"));
    EXPECT_EQ(workers.reap(*id), c.code);
  }
}

TEST(PosixWorkersTest, AKillEndsAStoppedWorkerAndWhatItStartedNotTheOthers) {
  PosixWorkers workers;
  // Worker 1 starts a program of its own, says its pid and stops.
  std::optional<Workers::Id> stopped = workers.start([](WorkerLink& link) {
    const pid_t program = fork();
    if (program == 0) {
      // Ends by itself should the kill miss it.
      ::signal(SIGALRM, SIG_DFL);
      ::alarm(60);
      for (;;) pause();
    }
    link.send(std::to_string(program));
    ::raise(SIGSTOP);
    return 0;
  });
  ASSERT_TRUE(stopped);
  std::optional<std::string> programWord = nextWord(workers, *stopped);
  ASSERT_TRUE(programWord);
  const pid_t program = static_cast<pid_t>(std::stol(*programWord));
  ASSERT_GT(program, 1);
  // Worker 2 answers whatever it is sent.
  std::optional<Workers::Id> other = workers.start([](WorkerLink& link) {
    while (std::optional<std::string> word = link.receive()) link.send(*word);
    return 0;
  });
  ASSERT_TRUE(other);
  const pid_t otherPid = workers.pidOf(*other);

  EXPECT_EQ(workers.kill(*stopped), 128 + SIGKILL);
  EXPECT_EQ(workers.pidOf(*stopped), -1);
  EXPECT_FALSE(alive(program));
  // The other worker is spared and still answers.
  EXPECT_TRUE(alive(otherPid));
  ASSERT_TRUE(workers.send(*other, "still here"));
  EXPECT_EQ(nextWord(workers, *other), "still here");
  workers.endInput(*other);
  EXPECT_EQ(nextWord(workers, *other), std::nullopt);
  EXPECT_EQ(workers.reap(*other), 0);
}

TEST(PosixWorkersTest, AWaitEndsAtItsTimeoutWithNothing) {
  PosixWorkers workers;
  std::optional<Workers::Id> id = workers.start([](WorkerLink& link) {
    link.receive();
    return 0;
  });
  ASSERT_TRUE(id);
  EXPECT_EQ(workers.waitForMessages({*id}, false, 0), std::vector<size_t>());
  workers.endInput(*id);
  EXPECT_EQ(nextWord(workers, *id), std::nullopt);
  EXPECT_EQ(workers.reap(*id), 0);
}

}  // namespace
}  // namespace pellax
