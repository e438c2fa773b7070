#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/posix_system.h"
#include "testing/system_checks.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

using pellax::testing::failureKind;
using pellax::testing::makeDirectories;
using pellax::testing::pathExists;
using pellax::testing::TempDir;
using pellax::testing::writeFile;

// Sorted because a directory iterator promises no order, so results can be compared with literal
// lists. Hidden names are included; "." and ".." are not.
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs body in a child process as an unprivileged user (nobody, after
// giving it the tree under root) when the test runs as root, so permission
// checks apply; gives body's result, or -1 when the child did not end
// normally.
int runUnprivileged(const std::string& root, const std::function<int()>& body) {
  constexpr uid_t kNobody = 65534;
  // The parent changes the owners while it is still root. The new owner matters for more than
  // access: chmod on an entry is reserved to its owner, and locked directories must be opened up
  // that way. lchown changes a link itself rather than its target.
  if (geteuid() == 0) {
    lchown(root.c_str(), kNobody, kNobody);
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(root)) {
      lchown(entry.path().c_str(), kNobody, kNobody);
    }
  }
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(100);
    }
    // Stays 101 when body throws, so an exception can be told from a body's own result and from
    // 100, the failure to drop root.
    int result = 101;
    try {
      result = body();
    } catch (...) {
    }
    // _exit keeps the child from returning into the test runner and from destroying the fixture,
    // which the parent still uses.
    _exit(result);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How the emptying's reports name what is beneath the current directory:
// by its path below it alone.
const ShownPath kBelow{"", '/'};

// dir/work is current; dir/outside must never be touched.
class EmptyingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = dir_.at("work");
    makeDirectories(work_);
    writeFile(dir_.at("outside/KEEP.TXT"), "keep");
    ASSERT_EQ(chdir(work_.c_str()), 0);  // TempDir restores it
  }
  FileIdentity identityOf(const std::string& relative) {
    return system_.lookAt(work_ + "/" + relative, Look::kNoFollow).identity;
  }

  TempDir dir_;
  std::string work_;
  PosixSystem system_;
};

TEST_F(EmptyingTest, RemovesEverythingAndFollowsNoLink) {
  writeFile(work_ + "/A.ZIP", "x");
  writeFile(work_ + "/long name with blanks.txt", "x");
  writeFile(work_ + "/.hidden", "x");
  writeFile(work_ + "/READONLY.TXT", "x");
  chmod((work_ + "/READONLY.TXT").c_str(), 0444);
  writeFile(work_ + "/SUB/DEEP/FILE_ID.DIZ", "x");
  writeFile(work_ + "/SUB/B.ZIP", "x");
  writeFile(work_ + "/LOCKED/C.ZIP", "x");
  chmod((work_ + "/LOCKED").c_str(), 0555);  // no write permission
  writeFile(work_ + "/CLOSED/D.ZIP", "x");
  chmod((work_ + "/CLOSED").c_str(), 0);  // no permission at all
  ASSERT_EQ(symlink(dir_.at("outside").c_str(), (work_ + "/OUTDIR").c_str()),
            0);
  ASSERT_EQ(symlink(dir_.at("outside/KEEP.TXT").c_str(),
                    (work_ + "/SUB/OUTFILE").c_str()),
            0);
  ASSERT_EQ(symlink("NOWHERE", (work_ + "/DANGLING").c_str()), 0);
  ASSERT_EQ(mkfifo((work_ + "/FIFO").c_str(), 0644), 0);

  system_.emptyCurrentDirectory({}, kBelow);

  EXPECT_EQ(entriesOf(work_), std::vector<std::string>{});
  EXPECT_EQ(entriesOf(dir_.at("outside")),
            std::vector<std::string>{"KEEP.TXT"});
  EXPECT_EQ(pellax::testing::readFile(dir_.at("outside/KEEP.TXT")), "keep");
  // Still in the directory it emptied.
  EXPECT_EQ(system_.lookAt(".", Look::kFollow).identity,
            system_.lookAt(work_, Look::kFollow).identity);
  EXPECT_TRUE(system_.lookAt(".", Look::kFollow).identity.valid);
}

TEST_F(EmptyingTest, SparesIdentitiesAndTheDirectoriesHoldingThem) {
  writeFile(work_ + "/PELLAX.CFG", "cfg");
  writeFile(work_ + "/LOGS/LOG.TXT", "log");
  writeFile(work_ + "/LOGS/OTHER.TXT", "x");
  writeFile(work_ + "/LOGS/DEEPER/X", "x");
  writeFile(work_ + "/KEPTDIR/Y", "y");
  writeFile(work_ + "/GONE/Z", "z");
  writeFile(work_ + "/A.ZIP", "x");
  std::vector<FileIdentity> spare = {
      identityOf("PELLAX.CFG"), identityOf("LOGS/LOG.TXT"),
      identityOf("KEPTDIR"), identityOf("MISSING")};
  EXPECT_FALSE(spare.back().valid);

  system_.emptyCurrentDirectory(spare, kBelow);

  EXPECT_EQ(entriesOf(work_),
            (std::vector<std::string>{"KEPTDIR", "LOGS", "PELLAX.CFG"}));
  EXPECT_EQ(entriesOf(work_ + "/LOGS"), std::vector<std::string>{"LOG.TXT"});
  EXPECT_EQ(entriesOf(work_ + "/KEPTDIR"), std::vector<std::string>{"Y"});
  EXPECT_EQ(pellax::testing::readFile(work_ + "/LOGS/LOG.TXT"), "log");
}

TEST_F(EmptyingTest, EmptyDirectoryStaysEmpty) {
  system_.emptyCurrentDirectory({}, kBelow);
  EXPECT_EQ(entriesOf(work_), std::vector<std::string>{});
}

TEST_F(EmptyingTest, WithoutPrivilegeRemovesLockedDirectories) {
  writeFile(work_ + "/READONLY.TXT", "x");
  chmod((work_ + "/READONLY.TXT").c_str(), 0444);
  writeFile(work_ + "/LOCKED/C.ZIP", "x");
  writeFile(work_ + "/CLOSED/INNER/D.ZIP", "x");
  chmod((work_ + "/CLOSED/INNER").c_str(), 0);
  chmod((work_ + "/LOCKED").c_str(), 0555);  // no write permission
  chmod((work_ + "/CLOSED").c_str(), 0);     // no permission at all
  int result = runUnprivileged(dir_.path(), [&] {
    PosixSystem().emptyCurrentDirectory({}, kBelow);
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(entriesOf(work_), std::vector<std::string>{});
}

TEST_F(EmptyingTest, FirstFailureIsFatal) {
  writeFile(work_ + "/SUB/A.ZIP", "x");
  chmod(work_.c_str(), 0555);  // the entries of work cannot be removed
  // The first entry that cannot be removed, named as the caller names it
  // (beneath "W:", a backslash between) and by its native path.
  int result = runUnprivileged(dir_.path(), [&] {
    std::optional<SystemError> failure = testing::failureOf([&] {
      PosixSystem().emptyCurrentDirectory({}, ShownPath{"W:", '\\'});
    });
    if (!failure) return 2;
    return failure->kind == SystemError::Kind::kErrno &&
                   failure->error == EACCES &&
                   failure->operation == "deleting" &&
                   failure->shownAs == "W:\\SUB" &&
                   failure->nativePath == work_ + "/SUB"
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
  chmod(work_.c_str(), 0755);
  EXPECT_FALSE(pathExists(work_ + "/SUB/A.ZIP"));  // its contents went first
  EXPECT_TRUE(pathExists(work_ + "/SUB"));
}

// Makes a chain of `depth` directories named D below the directory open as
// fd, each holding a file X; calls atLevel(fd, level) in each. Works by
// descriptors, since the chain is far longer than a path may be.
void makeChain(int fd, int depth,
               const std::function<void(int, int)>& atLevel = {}) {
  // A duplicate, because the loop closes current at every step and the caller's fd must stay open.
  int current = dup(fd);
  for (int level = 1; level <= depth; ++level) {
    // The ASSERT macros return from the enclosing function, so this helper has to be void, and a
    // failure ends the helper, not the calling test.
    ASSERT_EQ(mkdirat(current, "D", 0755), 0) << level;
    int next = openat(current, "D", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0) << level;
    close(current);
    current = next;
    int file = openat(current, "X", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    close(file);
    if (atLevel) atLevel(current, level);
  }
  close(current);
}

// Runs the emptying in a child process limited to 64 descriptors; gives 0,
// 1 when it failed (SystemError), or -1.
int emptyWithSixtyFourDescriptors(const std::vector<FileIdentity>& spare) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit limit = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(200);
    try {
      PosixSystem().emptyCurrentDirectory(spare, kBelow);
    } catch (const SystemError&) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(EmptyingTest, TenThousandLevelsWithSixtyFourDescriptors) {
  int work = open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(work, 0);
  // At two bytes for each "/D", 10000 levels make a path of 20000 bytes, past Linux's PATH_MAX of
  // 4096. Every thousandth level also gets a link to outside, ten in all.
  makeChain(work, 10000, [&](int fd, int level) {
    if (level % 1000 == 0) {
      ASSERT_EQ(symlinkat(dir_.at("outside").c_str(), fd, "OUT"), 0);
    }
  });
  EXPECT_EQ(emptyWithSixtyFourDescriptors({}), 0);
  EXPECT_EQ(entriesOf(work_), std::vector<std::string>{});
  EXPECT_EQ(entriesOf(dir_.at("outside")),
            std::vector<std::string>{"KEEP.TXT"});

  // A file spared deep down keeps the levels above it, and only them.
  FileIdentity kept;
  // Level 5000 lies inside the chain, so the 1000 levels below it must go while those above stay.
  // The identity is taken from the open file, since no path reaches that deep.
  makeChain(work, 6000, [&](int fd, int level) {
    if (level != 5000) return;
    int file = openat(fd, "KEPT", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    struct stat info;
    ASSERT_EQ(fstat(file, &info), 0);
    close(file);
    kept = {static_cast<uint64_t>(info.st_dev),
            static_cast<uint64_t>(info.st_ino), true};
  });
  EXPECT_EQ(emptyWithSixtyFourDescriptors({kept}), 0);
  int current = dup(work);
  // On entering a pass, current is the directory at level - 1, so the first pass checks work
  // itself. Finding D alone proves that the X files above KEPT were removed.
  for (int level = 1; level <= 5000; ++level) {
    ASSERT_EQ(entriesOf("/proc/self/fd/" + std::to_string(current)),
              std::vector<std::string>{"D"})
        << level;
    int next = openat(current, "D", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    close(current);
    current = next;
  }
  // The /proc link gives a short path to an open directory at any depth. KEPT alone means that
  // level 5001 and below are gone.
  EXPECT_EQ(entriesOf("/proc/self/fd/" + std::to_string(current)),
            std::vector<std::string>{"KEPT"});
  close(current);
  close(work);
}

// While the emptying runs, a deep subtree is moved out of the work directory
// and back, again and again. The walk never reaches anything that was
// outside: whatever it finds changed, it starts again from the top.
TEST_F(EmptyingTest, RenamesMeanwhileNeverLeadOutside) {
  writeFile(dir_.at("outside/OTHER/DEEP/FILE.TXT"), "other");
  const std::string moving = work_ + "/T/D/D/D";
  const std::string away = dir_.at("outside/AWAY");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int work = open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(mkdirat(work, "T", 0755), 0);
    int top = openat(work, "T", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    makeChain(top, 60);
    close(top);
    close(work);
    std::atomic<bool> done = false;
    std::thread mover([&] {
      while (!done) {
        if (rename(moving.c_str(), away.c_str()) == 0) {
          rename(away.c_str(), moving.c_str());
        }
      }
    });
    std::string failure =
        failureKind([&] { system_.emptyCurrentDirectory({}, kBelow); });
    done = true;
    mover.join();
    // Ends, or gives up as a directory that will not hold still (the kinds
    // that the host names "access denied").
    const std::set<std::string> allowed = {
        "none", "EBUSY", "EACCES", "EPERM", "EISDIR", "ETXTBSY", "refused"};
    EXPECT_TRUE(allowed.count(failure)) << failure;
    EXPECT_EQ(pellax::testing::readFile(dir_.at("outside/KEEP.TXT")), "keep");
    EXPECT_EQ(pellax::testing::readFile(dir_.at("outside/OTHER/DEEP/FILE.TXT")),
              "other");
    std::filesystem::remove_all(away);
    system_.emptyCurrentDirectory({}, kBelow);
    EXPECT_EQ(entriesOf(work_), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace pellax
