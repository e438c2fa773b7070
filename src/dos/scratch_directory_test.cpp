#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dos/env.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

namespace fs = std::filesystem;
using pellax::testing::makeDirectories;
using pellax::testing::pathExists;
using pellax::testing::readFile;
using pellax::testing::ScopedVariable;
using pellax::testing::TempDir;
using pellax::testing::writeFile;

TEST(ScratchDirectoryTest, IsPrivateNewAndInTmpdirOrTmp) {
  TempDir tmp;
  struct Case {
    std::optional<std::string> tmpdir;  // nullopt: unset
    std::string expectedParent;
  };
  const Case cases[] = {
      {tmp.path(), tmp.path()},
      {tmp.path() + "/", tmp.path()},
      {std::nullopt, "/tmp"},
      {"relative/dir", "/tmp"},
      // A program tail is split at blanks, so such a parent cannot be named.
      {"/tmp/with blank", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    ScopedVariable tmpdir("TMPDIR", c.tmpdir ? c.tmpdir->c_str() : nullptr);
    std::unique_ptr<Env> env = makePosixEnv();
    std::string first = env->makeScratchDirectory("pellax-test.");
    std::string second = env->makeScratchDirectory("pellax-test.");
    EXPECT_NE(first, second);
    for (const std::string& made : {first, second}) {
      EXPECT_EQ(fs::path(made).parent_path().string(), c.expectedParent);
      EXPECT_EQ(fs::path(made).filename().string().rfind("pellax-test.", 0),
                0u);
      EXPECT_EQ(made.find(' '), std::string::npos);
      struct stat info;
      ASSERT_EQ(stat(made.c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      // Others may pass through (an unpacker's own ID), not list or write.
      EXPECT_EQ(info.st_mode & 0777, 0711u);
      EXPECT_TRUE(fs::is_empty(made));
      env->removeScratchDirectory(made);
      EXPECT_FALSE(pathExists(made));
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
