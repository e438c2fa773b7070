#include "run/work_directory_use.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_end.h"
#include "testing/fault_env.h"
#include "testing/memory_system.h"
#include "testing/run_checks.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

using pellax::testing::endCode;
using testing::FaultEnv;
using testing::MemoryNode;
using testing::NodeKind;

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

// Drive C is /srv/t in memory; the home C:\PELLAX holds the record; WORK is
// current and held, as a run holds it. What is admitted is told by the
// record's lines and the directories' identities, all through the Env.
class AdmitWorkDirectoryTest : public ::testing::Test {
 protected:
  AdmitWorkDirectoryTest() {
    system_.setVariable("PELLAX", "C:\\PELLAX");
    makeDirectories(at("PELLAX"));
    makeDirectories(at("WORK"));
    settings_.workDir = "C:\\WORK";
    settings_.workDirLine = 1;
  }

  static std::string at(std::string_view relative) {
    return "/srv/t/" + std::string(relative);
  }
  void writeFile(const std::string& path, std::string_view contents) {
    system_.tree().writeFile(path, contents);
  }
  std::string readFile(const std::string& path) const {
    return system_.tree().contents(path);
  }
  void makeDirectories(const std::string& path) {
    system_.tree().addDirectory(path);
  }
  bool pathExists(const std::string& path) const {
    return system_.tree().find(path) != nullptr;
  }
  void rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(system_.tree().rename(nullptr, from, nullptr, to), 0);
  }
  // The record's line for the directory at the path as it is now.
  std::string lineOf(const std::string& path) {
    EntryLook look = system_.lookAt(path, Look::kFollow);
    EXPECT_EQ(look.kind, EntryKind::kDirectory) << path;
    return std::to_string(look.identity.device) + " " +
           std::to_string(look.identity.inode) + " " + path + "\n";
  }
  std::unique_ptr<Env> newEnv() {
    return testing::makeTestEnv(system_, {{'C', "/srv/t"}});
  }

  // Enters and holds WORK as it is now and admits it; the exit code (-1:
  // admitted). The console lines go to console_.
  int admit() {
    base_ = newEnv();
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
  std::string record() const { return readFile(at("PELLAX/PELLAX.WRK")); }
  std::string workLine() { return lineOf(at("WORK")); }

  testing::MemorySystem system_;
  ProgramSettings settings_;
  std::unique_ptr<Env> base_;
  std::vector<std::string> console_;
};

TEST_F(AdmitWorkDirectoryTest, AnEmptyDirectoryIsTakenAndRecordedOnce) {
  EXPECT_EQ(admit(), -1);
  EXPECT_TRUE(console_.empty()) << ::testing::PrintToString(console_);
  EXPECT_EQ(record(), workLine());
  // What a killed run left there no longer stands in the way.
  writeFile(at("WORK/LEFT.TXT"), "left");
  makeDirectories(at("WORK/SUB"));
  EXPECT_EQ(admit(), -1);
  EXPECT_EQ(record(), workLine());
}

TEST_F(AdmitWorkDirectoryTest, ADirectoryPellaxNeverUsedIsRefusedUntouched) {
  writeFile(at("WORK/.profile"), "the sysop's");
  std::string report;
  base_ = newEnv();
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
  EXPECT_EQ(readFile(at("WORK/.profile")), "the sysop's");
  EXPECT_FALSE(pathExists(at("PELLAX/PELLAX.WRK")));
}

TEST_F(AdmitWorkDirectoryTest,
       ADirectoryMadeAnewUnderAUsedNameIsNotTheUsedOne) {
  ASSERT_EQ(admit(), -1);
  rename(at("WORK"), at("OLDWORK"));
  writeFile(at("WORK/OTHER.TXT"), "not PELLAX's");
  EXPECT_EQ(admit(), kExitBadSettings);
  EXPECT_TRUE(pathExists(at("WORK/OTHER.TXT")));
  // The used one, found under another path, is not taken for used either.
  settings_.workDir = "C:\\OLDWORK";
  writeFile(at("OLDWORK/LEFT.TXT"), "left");
  EXPECT_EQ(admit(), kExitBadSettings);
}

TEST_F(AdmitWorkDirectoryTest,
       ARecordThatCannotBeWrittenIsSaidAndOnlyEmptyIsTaken) {
  // Nothing can be written under the record's name (as root, a directory
  // there stands in for a read-only home).
  makeDirectories(at("PELLAX/PELLAX.WRK"));
  EXPECT_EQ(admit(), -1);
  ASSERT_EQ(console_.size(), 1u);
  EXPECT_EQ(
      console_[0].rfind("PELLAX: the work directory C:\\WORK [" + at("WORK") +
                            "] cannot be recorded as PELLAX's in "
                            "C:\\PELLAX\\PELLAX.WRK (error 5",
                        0),
      0u)
      << console_[0];
  EXPECT_NE(console_[0].find("let PELLAX write C:\\PELLAX\\PELLAX.WRK"),
            std::string::npos);
  writeFile(at("WORK/LEFT.TXT"), "left");
  EXPECT_EQ(admit(), kExitBadSettings);
  EXPECT_TRUE(pathExists(at("WORK/LEFT.TXT")));
}

TEST_F(AdmitWorkDirectoryTest, AppendsAfterACutOffLineAndKeepsOtherLines) {
  writeFile(at("PELLAX/PELLAX.WRK"), "9 9 /elsewhere\n8 8 /cut");
  EXPECT_EQ(admit(), -1);
  EXPECT_EQ(record(), "9 9 /elsewhere\n8 8 /cut\n" + workLine());
  writeFile(at("WORK/LEFT.TXT"), "left");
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

// Every entry beneath directory, by path, never through a link: its kind,
// mode and, for a file, its bytes; for a link, where it points.
void addTreeUnder(const MemoryNode& directory, const std::string& path,
                  std::map<std::string, std::string>* tree) {
  for (const auto& [name, node] : directory.entries) {
    const std::string at = path + "/" + name;
    (*tree)[at] = std::to_string(static_cast<int>(node->kind)) + " " +
                  std::to_string(node->mode) + " " + node->data;
    if (node->kind == NodeKind::kDirectory) addTreeUnder(*node, at, tree);
  }
}

// WORK.2, the directory of JOBS worker 2, as start-up and the worker look
// at it: only nothing, or a directory the record names, is PELLAX's.
class WorkerDirectoryUseTest : public AdmitWorkDirectoryTest {
 protected:
  WorkerDirectoryUseTest() { settings_.workDir = "C:\\WORK.2"; }

  // The exit code of start-up's look (-1: passed).
  int lookAtStart() {
    base_ = newEnv();
    FaultEnv env(*base_);
    return endCode([&] {
      refuseForeignWorkerDirectory(env, settings_, "C:\\PELLAX\\PELLAX.CFG", 2);
    });
  }
  // Makes, enters and admits WORK.2 as the worker does (-1: admitted).
  int takeAsWorker() {
    base_ = newEnv();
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
  std::string worker2Line() { return lineOf(at("WORK.2")); }
  std::map<std::string, std::string> treeNow() const {
    std::map<std::string, std::string> tree;
    addTreeUnder(*system_.tree().find("/srv/t"), "/srv/t", &tree);
    return tree;
  }
};

TEST_F(WorkerDirectoryUseTest, WhatPellaxDidNotMakeIsRefusedUntouched) {
  makeDirectories(at("TARGET"));
  system_.tree().find(at("TARGET"))->mode = 0700;
  writeFile(at("TARGET/KEEP.TXT"), "kept");
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to a directory",
       [&] { system_.tree().addLink(at("WORK.2"), at("TARGET")); }},
      {"a link to nothing",
       [&] { system_.tree().addLink(at("WORK.2"), at("NOWHERE")); }},
      {"a file", [&] { writeFile(at("WORK.2"), "a file"); }},
      {"an empty directory PELLAX never made",
       [&] { makeDirectories(at("WORK.2")); }},
      {"a directory with the sysop's files",
       [&] { writeFile(at("WORK.2/OWN.TXT"), "own"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    system_.removeTree(at("WORK.2"), ShownPath{});
    c.plant();
    const auto before = treeNow();
    system_.tree().clearRecords();
    EXPECT_EQ(lookAtStart(), kExitBadSettings);
    EXPECT_EQ(takeAsWorker(), kExitBadSettings);
    EXPECT_EQ(treeNow(), before);
    // Not even changed and put back: nothing was written at all.
    EXPECT_EQ(system_.tree().written(), std::vector<std::string>{});
    EXPECT_FALSE(pathExists(at("PELLAX/PELLAX.WRK")));
  }
}

TEST_F(WorkerDirectoryUseTest, MadeByTheWorkerItIsRecordedAndTakenAgain) {
  EXPECT_EQ(lookAtStart(), -1);  // nothing there: the worker makes it
  EXPECT_EQ(takeAsWorker(), -1);
  EntryLook made = system_.lookAt(at("WORK.2"), Look::kNoFollow);
  EXPECT_EQ(made.kind, EntryKind::kDirectory);
  EXPECT_EQ(made.mode & 0777, 0700u);
  EXPECT_EQ(record(), worker2Line());
  // What a killed run left there: the next run takes it as used.
  writeFile(at("WORK.2/LEFT.TXT"), "left");
  EXPECT_EQ(lookAtStart(), -1);
  EXPECT_EQ(takeAsWorker(), -1);
  EXPECT_EQ(record(), worker2Line());
  // A directory put in its place under the same name is not it.
  rename(at("WORK.2"), at("OLD.2"));
  makeDirectories(at("WORK.2"));
  EXPECT_EQ(lookAtStart(), kExitBadSettings);
  EXPECT_EQ(takeAsWorker(), kExitBadSettings);
}

}  // namespace
}  // namespace pellax
