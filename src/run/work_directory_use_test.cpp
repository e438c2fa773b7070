#include "run/work_directory_use.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/run_end.h"
#include "testing/fault_env.h"
#include "testing/run_checks.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace pellax {
namespace {

using pellax::testing::endCode;
using testing::FaultEnv;
using testing::makeDirectories;
using testing::pathExists;
using testing::readFile;
using testing::ScopedVariable;
using testing::TempDir;
using testing::writeFile;

TEST(UseRecordTest, NamesOnlyAWholeLineWithBothIdentityAndPath) {
  const FileIdentity work{1, 2, true};
  EXPECT_EQ(useRecordLine(work, "/srv/WORK"), "1 2 /srv/WORK\n");
  struct Case {
    const char* what;
    std::string record;
    bool names;
  } cases[] = {
      {"its line", "1 2 /srv/WORK\n", true},
      {"among others", "9 9 /a\n1 2 /srv/WORK\n3 4 /b\n", true},
      {"after a cut-off line", "9 9 /a\n7 7 /sr\n1 2 /srv/WORK\n", true},
      {"empty", "", false},
      {"another path", "1 2 /srv/WORK2\n", false},
      {"another inode", "1 3 /srv/WORK\n", false},
      {"another device", "11 2 /srv/WORK\n", false},
      {"the path deeper", "1 2 /srv/WORK/SUB\n", false},
      {"cut off before its end", "1 2 /srv/WORK", false},
      {"inside another line", "5 1 2 /srv/WORK\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(useRecordNames(c.record, work, "/srv/WORK"), c.names) << c.what;
  }
  EXPECT_FALSE(useRecordNames("0 0 /srv/WORK\n", FileIdentity{}, "/srv/WORK"));
}

// Drive C is tmp; the home C:\PELLAX holds the record; WORK is current and
// held, as a run holds it.
class AdmitWorkDirectoryTest : public ::testing::Test {
 protected:
  AdmitWorkDirectoryTest()
      : drive_("PELLAX_DRIVE_C", tmp_.path().c_str()),
        home_("PELLAX", "C:\\PELLAX") {
    makeDirectories(tmp_.at("PELLAX"));
    makeDirectories(tmp_.at("WORK"));
    settings_.workDir = "C:\\WORK";
    settings_.workDirLine = 1;
  }
  ~AdmitWorkDirectoryTest() override { EXPECT_EQ(chdir("/"), 0); }

  // Enters and holds WORK as it is now and admits it; the exit code (-1:
  // admitted). The console lines go to console_.
  int admit() {
    base_ = makePosixEnv();
    FaultEnv env(*base_);
    env.changeDirectory(settings_.workDir);
    std::unique_ptr<HeldDirectory> held =
        env.holdCurrentDirectory(settings_.workDir);
    int code = endCode([&] {
      admitWorkDirectory(env, settings_, "C:\\PELLAX\\PELLAX.CFG", *held);
    });
    console_ = env.consoleLines();
    return code;
  }
  std::string record() const { return readFile(tmp_.at("PELLAX/PELLAX.WRK")); }
  std::string workLine() const {
    struct stat info;
    EXPECT_EQ(stat(tmp_.at("WORK").c_str(), &info), 0);
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) +
           " " + tmp_.at("WORK") + "\n";
  }

  TempDir tmp_;
  ScopedVariable drive_, home_;
  ProgramSettings settings_;
  std::unique_ptr<Env> base_;
  std::vector<std::string> console_;
};

TEST_F(AdmitWorkDirectoryTest, AnEmptyDirectoryIsTakenAndRecordedOnce) {
  EXPECT_EQ(admit(), -1);
  EXPECT_TRUE(console_.empty()) << ::testing::PrintToString(console_);
  EXPECT_EQ(record(), workLine());
  // What a killed run left there no longer stands in the way.
  writeFile(tmp_.at("WORK/LEFT.TXT"), "left");
  makeDirectories(tmp_.at("WORK/SUB"));
  EXPECT_EQ(admit(), -1);
  EXPECT_EQ(record(), workLine());
}

TEST_F(AdmitWorkDirectoryTest, ADirectoryPellaxNeverUsedIsRefusedUntouched) {
  writeFile(tmp_.at("WORK/.profile"), "the sysop's");
  std::string report;
  base_ = makePosixEnv();
  {
    FaultEnv env(*base_);
    env.changeDirectory("C:\\WORK");
    auto held = env.holdCurrentDirectory("C:\\WORK");
    try {
      admitWorkDirectory(env, settings_, "C:\\PELLAX\\PELLAX.CFG", *held);
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode(), kExitBadSettings);
      report = end.report();
    }
  }
  EXPECT_EQ(
      report,
      "PELLAX: WORKDIR C:\\WORK (line 1 of C:\\PELLAX\\PELLAX.CFG) holds "
      ".profile, but no run of PELLAX has used it (C:\\PELLAX\\PELLAX.WRK "
      "does not name it), so what it holds is not PELLAX's; PELLAX "
      "empties its work directory: point WORKDIR at an empty directory "
      "of its own; nothing was done");
  EXPECT_EQ(readFile(tmp_.at("WORK/.profile")), "the sysop's");
  EXPECT_FALSE(pathExists(tmp_.at("PELLAX/PELLAX.WRK")));
}

TEST_F(AdmitWorkDirectoryTest,
       ADirectoryMadeAnewUnderAUsedNameIsNotTheUsedOne) {
  ASSERT_EQ(admit(), -1);
  fs::rename(tmp_.at("WORK"), tmp_.at("OLDWORK"));
  writeFile(tmp_.at("WORK/OTHER.TXT"), "not PELLAX's");
  EXPECT_EQ(admit(), kExitBadSettings);
  EXPECT_TRUE(pathExists(tmp_.at("WORK/OTHER.TXT")));
  // The used one, found under another path, is not taken for used either.
  settings_.workDir = "C:\\OLDWORK";
  writeFile(tmp_.at("OLDWORK/LEFT.TXT"), "left");
  EXPECT_EQ(admit(), kExitBadSettings);
}

TEST_F(AdmitWorkDirectoryTest,
       ARecordThatCannotBeWrittenIsSaidAndOnlyEmptyIsTaken) {
  // Nothing can be written under the record's name (as root, a directory
  // there stands in for a read-only home).
  makeDirectories(tmp_.at("PELLAX/PELLAX.WRK"));
  EXPECT_EQ(admit(), -1);
  ASSERT_EQ(console_.size(), 1u);
  EXPECT_EQ(console_[0].rfind("PELLAX: the work directory C:\\WORK [" +
                                  tmp_.at("WORK") +
                                  "] cannot be recorded as PELLAX's in "
                                  "C:\\PELLAX\\PELLAX.WRK (error 5",
                              0),
            0u)
      << console_[0];
  EXPECT_NE(console_[0].find("let PELLAX write C:\\PELLAX\\PELLAX.WRK"),
            std::string::npos);
  writeFile(tmp_.at("WORK/LEFT.TXT"), "left");
  EXPECT_EQ(admit(), kExitBadSettings);
  EXPECT_TRUE(pathExists(tmp_.at("WORK/LEFT.TXT")));
}

TEST_F(AdmitWorkDirectoryTest, AppendsAfterACutOffLineAndKeepsOtherLines) {
  writeFile(tmp_.at("PELLAX/PELLAX.WRK"), "9 9 /elsewhere\n8 8 /cut");
  EXPECT_EQ(admit(), -1);
  EXPECT_EQ(record(), "9 9 /elsewhere\n8 8 /cut\n" + workLine());
  writeFile(tmp_.at("WORK/LEFT.TXT"), "left");
  EXPECT_EQ(admit(), -1);
}

TEST(UseRecordTest, NamesAnIdentityOnlyByAWholeLine) {
  const FileIdentity work{1, 2, true};
  struct Case {
    const char* what;
    std::string record;
    bool names;
  } cases[] = {
      {"its line", "1 2 /srv/WORK.2\n", true},
      {"under another path", "9 9 /a\n1 2 /elsewhere\n", true},
      {"another inode", "1 22 /srv/WORK.2\n", false},
      {"another device", "11 2 /srv/WORK.2\n", false},
      {"inside another line", "5 1 2 /srv/WORK.2\n", false},
      {"cut off before its end", "1 2 /srv/WORK.2", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(useRecordNamesIdentity(c.record, work), c.names) << c.what;
  }
  EXPECT_FALSE(useRecordNamesIdentity("0 0 /x\n", FileIdentity{}));
}

// Every entry under root, never through a link: its kind, mode and, for a
// file, its bytes; for a link, where it points.
std::map<std::string, std::string> treeUnder(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info;
    EXPECT_EQ(lstat(entry.path().c_str(), &info), 0);
    std::string facts = std::to_string(info.st_mode) + " ";
    if (S_ISREG(info.st_mode)) facts += readFile(entry.path());
    if (S_ISLNK(info.st_mode)) facts += fs::read_symlink(entry.path());
    tree[entry.path()] = facts;
  }
  return tree;
}

// WORK.2, the directory of JOBS worker 2, as start-up and the worker look
// at it: only nothing, or a directory the record names, is PELLAX's.
class WorkerDirectoryUseTest : public AdmitWorkDirectoryTest {
 protected:
  WorkerDirectoryUseTest() { settings_.workDir = "C:\\WORK.2"; }

  // The exit code of start-up's look (-1: passed).
  int lookAtStart() {
    base_ = makePosixEnv();
    FaultEnv env(*base_);
    return endCode([&] {
      refuseForeignWorkerDirectory(env, settings_, "C:\\PELLAX\\PELLAX.CFG", 2);
    });
  }
  // Makes, enters and admits WORK.2 as the worker does (-1: admitted).
  int takeAsWorker() {
    base_ = makePosixEnv();
    FaultEnv env(*base_);
    return endCode([&] {
      bool made = makeAndEnterWorkerDirectory(env, settings_,
                                              "C:\\PELLAX\\PELLAX.CFG", 2);
      std::unique_ptr<HeldDirectory> held =
          env.holdCurrentDirectory(settings_.workDir);
      admitWorkerDirectory(env, settings_, "C:\\PELLAX\\PELLAX.CFG", *held,
                           made, 2);
    });
  }
  std::string worker2Line() const {
    struct stat info;
    EXPECT_EQ(stat(tmp_.at("WORK.2").c_str(), &info), 0);
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) +
           " " + tmp_.at("WORK.2") + "\n";
  }
};

TEST_F(WorkerDirectoryUseTest, WhatPellaxDidNotMakeIsRefusedUntouched) {
  makeDirectories(tmp_.at("TARGET"));
  chmod(tmp_.at("TARGET").c_str(), 0700);
  writeFile(tmp_.at("TARGET/KEEP.TXT"), "kept");
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to a directory",
       [&] {
         fs::create_directory_symlink(tmp_.at("TARGET"), tmp_.at("WORK.2"));
       }},
      {"a link to nothing",
       [&] { fs::create_symlink(tmp_.at("NOWHERE"), tmp_.at("WORK.2")); }},
      {"a file", [&] { writeFile(tmp_.at("WORK.2"), "a file"); }},
      {"an empty directory PELLAX never made",
       [&] { makeDirectories(tmp_.at("WORK.2")); }},
      {"a directory with the sysop's files",
       [&] { writeFile(tmp_.at("WORK.2/OWN.TXT"), "own"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_.at("WORK.2"));
    c.plant();
    const auto before = treeUnder(tmp_.path());
    EXPECT_EQ(lookAtStart(), kExitBadSettings);
    EXPECT_EQ(takeAsWorker(), kExitBadSettings);
    EXPECT_EQ(treeUnder(tmp_.path()), before);
    EXPECT_FALSE(pathExists(tmp_.at("PELLAX/PELLAX.WRK")));
  }
}

TEST_F(WorkerDirectoryUseTest, MadeByTheWorkerItIsRecordedAndTakenAgain) {
  EXPECT_EQ(lookAtStart(), -1);  // nothing there: the worker makes it
  EXPECT_EQ(takeAsWorker(), -1);
  struct stat info;
  ASSERT_EQ(lstat(tmp_.at("WORK.2").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(record(), worker2Line());
  // What a killed run left there: the next run takes it as used.
  writeFile(tmp_.at("WORK.2/LEFT.TXT"), "left");
  EXPECT_EQ(lookAtStart(), -1);
  EXPECT_EQ(takeAsWorker(), -1);
  EXPECT_EQ(record(), worker2Line());
  // A directory put in its place under the same name is not it.
  fs::rename(tmp_.at("WORK.2"), tmp_.at("OLD.2"));
  makeDirectories(tmp_.at("WORK.2"));
  EXPECT_EQ(lookAtStart(), kExitBadSettings);
  EXPECT_EQ(takeAsWorker(), kExitBadSettings);
}

}  // namespace
}  // namespace pellax
