#include "os/unpack_ids.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pellax {
namespace {

// A child that becomes id and waits until killed; its pid. The pipe tells
// the parent once the child has become id.
pid_t processRunningAs(uid_t id) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
        syscall(SYS_setresgid, id, id, id) != 0 ||
        syscall(SYS_setresuid, id, id, id) != 0) {
      _exit(1);
    }
    char done = 1;
    if (write(ready[1], &done, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char done = 0;
  if (read(ready[0], &done, 1) != 1) {
    close(ready[0]);
    return -1;
  }
  close(ready[0]);
  return pid;
}

class UnpackIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "IDs of their own need root";
  }
};

// Claims held at the same moment never share an ID, each lies in the
// range, and none is nobody's or PELLAX's own.
TEST_F(UnpackIdTest, ClaimsHeldAtOnceGetIdsOfTheirOwn) {
  std::vector<std::unique_ptr<UnpackId>> held;
  std::set<uid_t> users;
  for (int i = 0; i < 64; ++i) {
    auto id = std::make_unique<UnpackId>();
    std::string why;
    ASSERT_TRUE(id->claim(&why)) << why;
    EXPECT_TRUE(isUnpackId(id->user())) << id->user();
    EXPECT_EQ(id->group(), static_cast<gid_t>(id->user()));
    users.insert(id->user());
    held.push_back(std::move(id));
  }
  EXPECT_EQ(users.size(), held.size());
  EXPECT_EQ(users.count(65534), 0u);
  EXPECT_EQ(users.count(0), 0u);
}

// A claim in another process (another run, a JOBS worker) never takes an ID
// this one holds, though both start from the same place in the range.
TEST_F(UnpackIdTest, AnotherProcessNeverTakesAHeldId) {
  UnpackId mine;
  std::string why;
  ASSERT_TRUE(mine.claimFrom(77, &why)) << why;
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // A worker that inherited every descriptor of its parent.
    close(result[0]);
    std::vector<std::unique_ptr<UnpackId>> theirs;
    uid_t clash = 0;
    for (int i = 0; i < 256; ++i) {
      auto id = std::make_unique<UnpackId>();
      std::string failure;
      if (!id->claimFrom(77, &failure)) _exit(2);
      if (id->user() == mine.user()) clash = id->user();
      theirs.push_back(std::move(id));
    }
    _exit(write(result[1], &clash, sizeof clash) == sizeof clash ? 0 : 3);
  }
  close(result[1]);
  uid_t clash = 1;
  ASSERT_EQ(read(result[0], &clash, sizeof clash),
            static_cast<ssize_t>(sizeof clash));
  close(result[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(clash, 0u);
}

// An ID that some process runs as is passed over; killEveryProcess ends
// every process of the ID it holds, also one that is no child of PELLAX's
// starts.
TEST_F(UnpackIdTest, AnIdInUseIsPassedOverAndItsProcessesAreKilled) {
  std::string why;
  auto probe = std::make_unique<UnpackId>();
  ASSERT_TRUE(probe->claimFrom(4242, &why)) << why;
  const uid_t taken = probe->user();
  probe.reset();
  {
    UnpackId again;
    ASSERT_TRUE(again.claimFrom(taken - kFirstUnpackId, &why)) << why;
    ASSERT_EQ(again.user(), taken);  // free again once released
  }
  pid_t squatter = processRunningAs(taken);
  ASSERT_GT(squatter, 0);
  {
    UnpackId id;
    ASSERT_TRUE(id.claimFrom(taken - kFirstUnpackId, &why)) << why;
    EXPECT_NE(id.user(), taken);
    EXPECT_TRUE(isUnpackId(id.user()));
  }
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);

  UnpackId id;
  ASSERT_TRUE(id.claim(&why)) << why;
  pid_t first = processRunningAs(id.user());
  pid_t second = processRunningAs(id.user());
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  id.killEveryProcess();
  for (pid_t pid : {first, second}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
}

}  // namespace
}  // namespace pellax
