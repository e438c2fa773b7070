// The supervision of a parallel walk over fake workers: threads of this
// process with queues for channels, and a clock that moves only when a wait
// has nothing but time to end it (testing/fake_workers.h). No process is
// forked and nothing sleeps; the walk with real workers is tests/jobs_test
// and tests/workers_test.
#include "run/worker_supervision.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "run/nested_unpack.h"
#include "run/worker_messages.h"
#include "run/worker_watch.h"
#include "testing/fake_workers.h"
#include "testing/fault_env.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

using testing::fakeLink;
using testing::FakeWorkers;
using testing::readFile;

constexpr int64_t kStartMs = 1'000'000;
const std::vector<std::string> kNames = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"};

// What a scripted worker does with the file it is handed.
enum class Act {
  kPass,       // "D" with a clean verdict
  kDamage,     // "D" with a damaged verdict
  kDie,        // ends without a word, with the code of the script
  kHang,       // holds the file until killed (stopped, hung)
  kTestHang,   // says "T", then holds the file until killed
  kInterrupt,  // interrupts PELLAX, then ends the file as interrupted
  kOnSignal,   // holds the file until interrupted, then ends it so
};

struct Script {
  // What worker k does with the file at index; kPass where none is given.
  std::function<Act(int k, size_t index)> act = [](int, size_t) {
    return Act::kPass;
  };
  int dieCode = 3;
};

std::string done(size_t index, Verdict verdict) {
  FileVerdict v;
  v.verdict = verdict;
  RunTally counts;
  counts.worked = 1;
  if (verdict == Verdict::kClean) counts.passed = 1;
  if (verdict == Verdict::kDamaged) {
    v.word = 1;
    counts.damaged = 1;
  }
  return encodeDone(index, v, counts);
}

// Works a file as act says; false once the worker must end with *code.
bool work(WorkerLink& link, Act act, size_t index, int dieCode, int* code) {
  switch (act) {
    case Act::kPass:
    case Act::kDamage:
      return link.send(
          done(index, act == Act::kPass ? Verdict::kClean : Verdict::kDamaged));
    case Act::kDie:
      *code = dieCode;
      return false;
    case Act::kTestHang:
      link.send(std::string(kWorkerTested) + " " + std::to_string(index));
      [[fallthrough]];
    case Act::kHang:
      fakeLink(link).hang();
      return false;
    case Act::kInterrupt:
      fakeLink(link).interruptPellax(SIGINT);
      [[fallthrough]];
    case Act::kOnSignal:
      if (fakeLink(link).awaitInterrupt()) {
        link.send(encodeEnded(index + 1, 1, kExitInterrupted, "interrupted"));
      }
      return false;
  }
  return false;
}

class WorkerSupervisionTest : public ::testing::Test {
 protected:
  WorkerSupervisionTest()
      : base_(testing::makeTestEnv({{'C', tmp_.path()}})),
        env_(*base_),
        workers_(&env_) {
    env_.setMonotonicMilliseconds(kStartMs);
    session_.jobs = 2;
    session_.tally.areaRun = true;
    session_.runMode.currentArea = 1;
    session_.outcome.scanned = true;
    session_.log.openActivityLog("C:\\PELLAX.LOG");
    session_.report.open("C:\\REPORT.TXT");
    record_.setAreaPath("C:\\UP");
  }

  // Runs the walk over kNames with workers that follow script.
  bool supervise(const Script& script, bool goOn = false) {
    return superviseWorkers(
        session_, workers_,
        [this, script](int k, bool restarted, WorkerLink& link) {
          {
            std::lock_guard lock(startsMutex_);
            starts_.push_back(std::to_string(k) + (restarted ? " again" : ""));
          }
          if (!link.send(kWorkerReady)) return 1;
          int code = 0;
          while (std::optional<std::string> index = link.receive()) {
            const size_t i = std::stoul(*index);
            if (!work(link, script.act(k, i), i, script.dieCode, &code)) {
              return code == 0 ? 1 : code;
            }
          }
          return code;
        },
        kNames, record_, goOn);
  }

  // The RunEnd the walk ends with; its exit code is -1 for none.
  RunEnd superviseToEnd(const Script& script, bool goOn = false) {
    try {
      supervise(script, goOn);
    } catch (const RunEnd& end) {
      return end;
    }
    return RunEnd(-1, "");
  }

  // The per-file report's lines, as "NAME verdict exit unpacker ms".
  std::vector<std::string> report() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(tmp_.at("REPORT.TXT")));
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json entry = nlohmann::json::parse(line);
      std::string shown = entry["name"].get<std::string>() + " " +
                          entry["verdict"].get<std::string>() + " " +
                          std::to_string(entry["exit"].get<int>());
      if (entry.contains("unpacker") && !entry["unpacker"].is_null()) {
        shown += " " + std::to_string(entry["unpacker"].get<int>());
      }
      shown += " " + std::to_string(entry["ms"].get<int64_t>()) + "ms";
      lines.push_back(shown);
    }
    return lines;
  }

  std::vector<std::string> starts() {
    std::lock_guard lock(startsMutex_);
    return starts_;
  }

  testing::TempDir tmp_;
  std::unique_ptr<Env> base_;
  testing::FaultEnv env_;
  Session session_{env_, CommandLine({"AREA"})};
  FileAreaRecord record_;
  std::mutex startsMutex_;
  std::vector<std::string> starts_;
  // Last: its threads end before what they use goes.
  FakeWorkers workers_;
};

TEST_F(WorkerSupervisionTest, HandsOutInWalkOrderOnceEveryWorkerIsReady) {
  EXPECT_TRUE(supervise(Script()));
  // Worker 2 starts once worker 1 has taken its directory; each worker gets
  // its next file as it answers, and is told there is none at the end.
  EXPECT_EQ(workers_.events(), (std::vector<std::string>{
                                   "start 1", "start 2", "send 1 0", "send 2 1",
                                   "send 1 2", "send 2 3", "end input 1",
                                   "end input 2", "reap 1: 0", "reap 2: 0"}));
  EXPECT_EQ(session_.tally.worked, 4);
  EXPECT_EQ(session_.tally.passed, 4);
  EXPECT_EQ(session_.tally.stopReason, "");
  EXPECT_EQ(starts(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(WorkerSupervisionTest, WithoutNostopTheFirstFailureInWalkOrderDecides) {
  // Both first files fail at once: A.ZIP, first in the walk, is the one
  // named, and nothing is handed out after them.
  Script script;
  script.act = [](int, size_t i) { return i < 2 ? Act::kDamage : Act::kPass; };
  EXPECT_FALSE(supervise(script));
  EXPECT_EQ(workers_.events(),
            (std::vector<std::string>{"start 1", "start 2", "send 1 0",
                                      "send 2 1", "end input 1", "end input 2",
                                      "reap 1: 0", "reap 2: 0"}));
  EXPECT_EQ(session_.tally.firstFailed, "A.ZIP");
  EXPECT_EQ(session_.tally.worst, Verdict::kDamaged);
  EXPECT_EQ(session_.tally.stopReason,
            "stopped at A.ZIP (damaged); 2 files of area 1 not checked");
}

struct Death {
  int code;
  std::string how;
};

class WorkerDeathTest : public WorkerSupervisionTest,
                        public ::testing::WithParamInterface<Death> {};

TEST_P(WorkerDeathTest, AWorkerThatDiesWithAFileEndsTheWalkWith162) {
  // Worker 2 dies with B.ZIP; worker 1 finishes the C.ZIP it was given
  // meanwhile, and D.ZIP is never handed out.
  Script script;
  script.dieCode = GetParam().code;
  script.act = [](int k, size_t) { return k == 2 ? Act::kDie : Act::kPass; };
  const RunEnd end = superviseToEnd(script);
  const std::string& how = GetParam().how;
  EXPECT_EQ(end.exitCode(), kErrDeviceFault);
  EXPECT_EQ(end.reason(), "error 162 (the worker working B.ZIP " + how +
                              "); B.ZIP is not checked");
  EXPECT_EQ(workers_.events(),
            (std::vector<std::string>{
                "start 1", "start 2", "send 1 0", "send 2 1", "send 1 2",
                "reap 2: " + std::to_string(GetParam().code), "end input 1",
                "reap 1: 0"}));
  EXPECT_EQ(session_.tally.worked, 3);
  EXPECT_EQ(session_.tally.stopReason,
            "stopped at B.ZIP (not checked: the worker working it " + how +
                "); 1 file of area 1 not checked");
  EXPECT_EQ(report(), (std::vector<std::string>{"B.ZIP error 162 0ms"}));
}

INSTANTIATE_TEST_SUITE_P(ExitAndSignal, WorkerDeathTest,
                         ::testing::Values(Death{3, "ended with exit code 3"},
                                           Death{128 + 11,
                                                 "ended by signal 11"}));

TEST_F(WorkerSupervisionTest, AStoppedWorkerIsKilledAtFiletimeoutPlusGrace) {
  // Worker 1 stops with A.ZIP; with NOSTOP a worker takes its place and
  // the walk goes on.
  session_.jobs = 1;
  session_.settings.bounds.fileTimeoutSeconds = 5;
  Script script;
  script.act = [](int, size_t i) { return i == 0 ? Act::kHang : Act::kPass; };
  EXPECT_TRUE(supervise(script, /*goOn=*/true));
  EXPECT_EQ(workers_.events(),
            (std::vector<std::string>{"start 1", "send 1 0", "kill 1",
                                      "start 2", "send 2 1", "send 2 2",
                                      "send 2 3", "end input 2", "reap 2: 0"}));
  EXPECT_EQ(starts(), (std::vector<std::string>{"1", "1 again"}));
  // Given up on at the deadline, not a moment before.
  EXPECT_EQ(env_.monotonicMilliseconds(), kStartMs + 5000 + kWorkerGraceMs);
  EXPECT_EQ(report(),
            (std::vector<std::string>{"A.ZIP damaged 120 1005 15000ms"}));
  EXPECT_EQ(session_.tally.worked, 4);
  EXPECT_EQ(session_.tally.damaged, 1);
  EXPECT_EQ(session_.tally.passed, 3);
  EXPECT_EQ(session_.tally.firstFailed, "A.ZIP");
  EXPECT_EQ(session_.tally.worst, Verdict::kDamaged);
  EXPECT_EQ(env_.consoleLines().front(),
            "PELLAX: A.ZIP is not checked to the end: FILETIMEOUT (5 "
            "seconds; the worker working it did not finish, and was ended); "
            "it fails as damaged");
  EXPECT_NE(readFile(tmp_.at("PELLAX.LOG")).find("1005"), std::string::npos);
}

TEST_F(WorkerSupervisionTest, AWorkerHungAfterItsTestIsKilledAtThreeTimeouts) {
  // Past its test FILETIMEOUT no longer binds: three times TIMEOUT and the
  // grace do, and the loss ends the walk with 162 though NOSTOP is given.
  session_.jobs = 1;
  session_.settings.bounds.fileTimeoutSeconds = 5;
  session_.settings.timeoutSeconds = 7;
  Script script;
  script.act = [](int, size_t i) {
    return i == 1 ? Act::kTestHang : Act::kPass;
  };
  const RunEnd end = superviseToEnd(script, /*goOn=*/true);
  EXPECT_EQ(end.exitCode(), kErrDeviceFault);
  EXPECT_EQ(end.reason(),
            "error 162 (the worker working B.ZIP did not finish its comment "
            "and import within three times TIMEOUT, and was ended); B.ZIP is "
            "not checked");
  EXPECT_EQ(
      workers_.events(),
      (std::vector<std::string>{"start 1", "send 1 0", "send 1 1", "kill 1"}));
  EXPECT_EQ(env_.monotonicMilliseconds(), kStartMs + 3 * 7000 + kWorkerGraceMs);
  EXPECT_EQ(report(), (std::vector<std::string>{"B.ZIP error 162 31000ms"}));
  EXPECT_EQ(session_.tally.worked, 2);
}

TEST_F(WorkerSupervisionTest, AnInterruptIsPassedOnAndEndsTheWalkWith255) {
  // Worker 1 is working A.ZIP when the interrupt comes and ends it so;
  // worker 2 is stopped with B.ZIP and does not take it: it is killed once
  // the grace is over, and B.ZIP is reported interrupted too.
  Script script;
  script.act = [](int k, size_t) {
    return k == 1 ? Act::kInterrupt : Act::kHang;
  };
  const RunEnd end = superviseToEnd(script);
  EXPECT_EQ(end.exitCode(), kExitInterrupted);
  EXPECT_EQ(workers_.events(),
            (std::vector<std::string>{"start 1", "start 2", "send 1 0",
                                      "send 2 1", "interrupt 1", "interrupt 2",
                                      "end input 1", "reap 1: 1", "kill 2"}));
  EXPECT_EQ(env_.monotonicMilliseconds(), kStartMs + kWorkerGraceMs);
  EXPECT_EQ(report(),
            (std::vector<std::string>{"B.ZIP interrupted 255 10000ms"}));
  EXPECT_EQ(session_.tally.worked, 2);
  EXPECT_EQ(session_.tally.stopReason,
            "stopped at A.ZIP (interrupted); 3 files of area 1 not checked");
}

TEST_F(WorkerSupervisionTest, NoWorkerThatCanStartEndsTheWalkWith162) {
  workers_.failStartsAfter(0);
  const RunEnd end = superviseToEnd(Script());
  EXPECT_EQ(end.exitCode(), kErrDeviceFault);
  EXPECT_EQ(end.reason(), "error 162 (no worker process could be started)");
  EXPECT_EQ(workers_.events(), std::vector<std::string>());
  EXPECT_EQ(session_.tally.worked, 0);
}

TEST_F(WorkerSupervisionTest, FewerWorkersThanJobsWorkEveryFile) {
  workers_.failStartsAfter(1);
  EXPECT_TRUE(supervise(Script()));
  EXPECT_EQ(
      workers_.events(),
      (std::vector<std::string>{"start 1", "send 1 0", "send 1 1", "send 1 2",
                                "send 1 3", "end input 1", "reap 1: 0"}));
  EXPECT_EQ(session_.tally.passed, 4);
}

TEST_F(WorkerSupervisionTest, AWorkerThatEndsBeforeItIsReadyEndsTheWalk) {
  // Worker 2 fails to take its directory without a word: no file is handed
  // out at all.
  const WorkerMain main = [](int k, bool, WorkerLink& link) {
    if (k == 2) return 1;
    link.send(kWorkerReady);
    while (link.receive()) {
    }
    return 0;
  };
  int code = -1;
  std::string reason;
  try {
    superviseWorkers(session_, workers_, main, kNames, record_, false);
  } catch (const RunEnd& end) {
    code = end.exitCode();
    reason = end.reason();
  }
  EXPECT_EQ(code, kErrDeviceFault);
  EXPECT_EQ(reason, "error 162 (worker 2 ended with exit code 1)");
  EXPECT_EQ(workers_.events(),
            (std::vector<std::string>{"start 1", "start 2", "reap 2: 1",
                                      "end input 1", "reap 1: 0"}));
  EXPECT_EQ(session_.tally.worked, 0);
}

}  // namespace
}  // namespace pellax
