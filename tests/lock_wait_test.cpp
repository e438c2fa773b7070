// End to end: a lock that another program holds on the area's text file or
// on the activity log is waited for with one console line naming the file,
// for at most TIMEOUT seconds (60 without); then the run ends with 32
// (sharing violation) and the database is as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "reliability_support.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// Another program's whole-file write lock (open-file-description, as a
// host that locks with fcntl takes it), held by a forked child until
// release() or the object goes.
class OtherProgramsLock {
 public:
  explicit OtherProgramsLock(const std::string& path) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      char answer = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &answer, 1);
      char byte;
      (void)!read(release_[0], &byte, 1);  // until the write end closes
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char answer = 'n';
    (void)!read(ready[0], &answer, 1);
    close(ready[0]);
    EXPECT_EQ(answer, 'y') << "the helper could not lock " << path;
  }
  ~OtherProgramsLock() { release(); }
  void release() {
    if (pid_ <= 0) return;
    close(release_[1]);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

class LockWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.makeStandardHost({"C:\\FILES\\UP"}, "file 1 NEW.ZIP old text\n");
    host.makeZip(
        "FILES/UP/NEW.ZIP",
        {{"README.TXT", "hello"}, {"FILE_ID.DIZ", "The new description\r\n"}});
  }
  void writeSettings(const std::string& timeout) {
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG",
                                      "SCANNER /bin/true x"};
    if (!timeout.empty()) lines.push_back("TIMEOUT " + timeout);
    host.writeSettings(lines);
  }
  std::map<std::string, std::string> database() const {
    return snapshotTree(host.at("FDB"));
  }
  // The console line of the wait for the file (relative to the root).
  std::string waitingLine(const std::string& dosPath,
                          const std::string& relative, int seconds) const {
    return "PELLAX: waiting up to " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds") +
           " for another process to release its lock on " + dosPath + " [" +
           host.at(relative) + "]\n";
  }

  HostFixture host;
};

TEST_F(LockWaitTest, AHeldTextFileEndsTheRunWithASharingViolation) {
  struct Case {
    std::string timeout;  // "" no TIMEOUT line
    int bound;
  } cases[] = {{"2", 2}, {"3", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    writeSettings(c.timeout);
    auto before = database();
    OtherProgramsLock lock(host.at("FDB/TXT/FDB1.TXT"));
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
    lock.release();
    EXPECT_EQ(run.exitCode, 32) << run.output;
    const std::string text = "C:\\FDB\\TXT\\FDB1.TXT";
    const std::string waiting = waitingLine(text, "FDB/TXT/FDB1.TXT", c.bound);
    EXPECT_EQ(countOf(run.output, waiting), 1u) << run.output;
    EXPECT_NE(run.output.find(waiting +
                              "PELLAX: error 32 (sharing violation) "
                              "locking " +
                              text + " [" + host.at("FDB/TXT/FDB1.TXT") +
                              "]; another process held a lock on it for " +
                              std::to_string(c.bound) + " second"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(countOf(run.output, "PELLAX: waiting"), 1u) << run.output;
    EXPECT_EQ(treeChanges(before, database()), std::vector<std::string>{});
    EXPECT_EQ(host.logLines().back(),
              " Error occured while processing this file-----NEW.ZIP");
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

// Released within the bound (here 60 s, the bound without TIMEOUT), the
// lock is taken and the import completes.
TEST_F(LockWaitTest, ALockReleasedWithinTheBoundLetsTheImportComplete) {
  writeSettings("");
  OtherProgramsLock lock(host.at("FDB/TXT/FDB1.TXT"));
  int pid = host.start(
      {HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
  const std::string waiting =
      waitingLine("C:\\FDB\\TXT\\FDB1.TXT", "FDB/TXT/FDB1.TXT", 60);
  EXPECT_TRUE(waitForText(host.at("run-output.txt"), waiting, 60));
  lock.release();
  RunResult run = host.finish(pid);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(countOf(run.output, "PELLAX: waiting"), 1u) << run.output;
  EXPECT_NE(readFile(host.at("FDB/TXT/FDB1.TXT")).find("The new description"),
            std::string::npos);
  RunResult check = checkDatabase(host, 1);
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(LockWaitTest, AHeldLogEndsTheRunBeforeAnyFile) {
  writeSettings("1");
  writeFile(host.at("LOGS/PELLAX.LOG"), "an older log\r\n");
  auto before = database();
  OtherProgramsLock lock(host.at("LOGS/PELLAX.LOG"));
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
  lock.release();
  EXPECT_EQ(run.exitCode, 32) << run.output;
  const std::string log = "C:\\LOGS\\PELLAX.LOG";
  EXPECT_EQ(run.output,
            waitingLine(log, "LOGS/PELLAX.LOG", 1) +
                "PELLAX: error 32 (sharing violation) locking " + log + " [" +
                host.at("LOGS/PELLAX.LOG") +
                "]; another process held a lock on it for 1 second; set by "
                "LOGFILE in line 2 of C:\\PELLAX\\PELLAX.CFG\n");
  EXPECT_EQ(host.log(), "an older log\r\n");
  EXPECT_EQ(treeChanges(before, database()), std::vector<std::string>{});
}

// An interrupt ends the wait at once with 255, the database unchanged.
TEST_F(LockWaitTest, AnInterruptEndsTheWaitWith255) {
  writeSettings("");
  auto before = database();
  OtherProgramsLock lock(host.at("FDB/TXT/FDB1.TXT"));
  int pid = host.start(
      {HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
  EXPECT_TRUE(waitForText(host.at("run-output.txt"), "PELLAX: waiting", 60));
  kill(pid, SIGTERM);
  RunResult run = host.finish(pid);
  lock.release();
  EXPECT_EQ(run.exitCode, 255) << run.output;
  EXPECT_EQ(treeChanges(before, database()), std::vector<std::string>{});
}

}  // namespace
}  // namespace pellax::testing
