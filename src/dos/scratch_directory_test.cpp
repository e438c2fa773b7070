#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dos/env.h"
#include "os/system.h"
#include "testing/memory_system.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

namespace fs = std::filesystem;
using pellax::testing::makeDirectories;
using pellax::testing::pathExists;
using pellax::testing::readFile;
using pellax::testing::ScopedVariable;
using pellax::testing::TempDir;
using pellax::testing::writeFile;

// Where the directory is made and how is the DOS view's, over the system's
// variables, random bytes and makeDirectory: in memory, where TMPDIR is the
// system's, not the process's, and the random bytes count from 0 (so the
// first name tried is known).
TEST(ScratchDirectoryTest, IsPrivateNewAndInTmpdirOrTmp) {
  const std::string tmp = "/var/scratch";
  struct Case {
    std::optional<std::string> tmpdir;  // nullopt: unset
    std::string expectedParent;
  };
  const Case cases[] = {
      {tmp, tmp},
      {tmp + "/", tmp},
      {std::nullopt, "/tmp"},
      {"relative/dir", "/tmp"},
      // A program tail is split at blanks, so such a parent cannot be named.
      {"/tmp/with blank", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    testing::MemorySystem system;
    system.tree().addDirectory(tmp);
    system.tree().addDirectory("/tmp");
    system.tree().addDirectory("/tmp/with blank");
    if (c.tmpdir) system.setVariable("TMPDIR", *c.tmpdir);
    std::unique_ptr<Env> env = testing::makeTestEnv(system, {});
    // The first name the random bytes give (ABCDEF) is taken: the next
    // (GHIJKL) is made, never the one that stood there.
    system.tree().addDirectory(c.expectedParent + "/pellax-test.ABCDEF");
    std::string first = env->makeScratchDirectory("pellax-test.");
    std::string second = env->makeScratchDirectory("pellax-test.");
    EXPECT_NE(first, second);
    EXPECT_EQ(first, c.expectedParent + "/pellax-test.GHIJKL");
    for (const std::string& made : {first, second}) {
      EXPECT_EQ(fs::path(made).parent_path().string(), c.expectedParent);
      EXPECT_EQ(fs::path(made).filename().string().rfind("pellax-test.", 0),
                0u);
      EXPECT_EQ(made.find(' '), std::string::npos);
      EntryLook look = system.lookAt(made, Look::kNoFollow);
      EXPECT_EQ(look.kind, EntryKind::kDirectory);
      // Others may pass through (an unpacker's own ID), not list or write,
      // whatever the umask.
      EXPECT_EQ(look.mode, 0711u);
      EXPECT_TRUE(system.tree().find(made)->entries.empty());
      env->removeScratchDirectory(made);
      EXPECT_EQ(system.tree().find(made), nullptr);
    }
  }
}

TEST(ScratchDirectoryTest, RemovalTakesEverythingAndFollowsNoLink) {
  TempDir tmp;
  ScopedVariable tmpdir("TMPDIR", tmp.path().c_str());
  writeFile(tmp.at("outside/KEEP.TXT"), "keep");
  std::unique_ptr<Env> env = makePosixEnv();
  std::string scratch = env->makeScratchDirectory("pellax-test.");
  writeFile(scratch + "/A.TXT", "a");
  writeFile(scratch + "/SUB/DEEP/B.TXT", "b");
  chmod((scratch + "/SUB/DEEP/B.TXT").c_str(), 0444);
  chmod((scratch + "/SUB/DEEP").c_str(), 0500);
  fs::create_symlink(tmp.at("outside"), scratch + "/LINKDIR");
  fs::create_symlink(tmp.at("outside/KEEP.TXT"), scratch + "/SUB/LINK.TXT");
  makeDirectories(tmp.at("here"));
  ASSERT_EQ(chdir(tmp.at("here").c_str()), 0);

  env->removeScratchDirectory(scratch);

  EXPECT_FALSE(pathExists(scratch));
  EXPECT_EQ(readFile(tmp.at("outside/KEEP.TXT")), "keep");
  EXPECT_EQ(fs::current_path().string(), tmp.at("here"));
}

TEST(ScratchDirectoryTest, ALinkInPlaceOfTheDirectoryIsRefused) {
  TempDir tmp;
  writeFile(tmp.at("target/KEEP.TXT"), "keep");
  fs::create_symlink(tmp.at("target"), tmp.at("scratch"));
  std::unique_ptr<Env> env = makePosixEnv();
  EXPECT_ANY_THROW(env->removeScratchDirectory(tmp.at("scratch")));
  EXPECT_EQ(readFile(tmp.at("target/KEEP.TXT")), "keep");
}

TEST(ExecutableFileTest, OnlyRegularFilesThatMayRun) {
  TempDir tmp;
  writeFile(tmp.at("run.sh"), "#!/bin/sh\n");
  chmod(tmp.at("run.sh").c_str(), 0755);
  writeFile(tmp.at("data.txt"), "x");
  chmod(tmp.at("data.txt").c_str(), 0644);
  makeDirectories(tmp.at("dir"));
  fs::create_symlink(tmp.at("run.sh"), tmp.at("link"));
  std::unique_ptr<Env> env = makePosixEnv();
  EXPECT_TRUE(env->isExecutableFile(tmp.at("run.sh")));
  EXPECT_TRUE(env->isExecutableFile(tmp.at("link")));
  EXPECT_FALSE(env->isExecutableFile(tmp.at("data.txt")));
  EXPECT_FALSE(env->isExecutableFile(tmp.at("dir")));
  EXPECT_FALSE(env->isExecutableFile(tmp.at("missing")));
  EXPECT_FALSE(env->isExecutableFile("Q:\\NO\\DRIVE"));
}

}  // namespace
}  // namespace pellax
