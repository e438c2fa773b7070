/*
 * Checks the lookup of comment commands and the run of the batch file that carries them. The
 * lookup tests feed bytes straight to a LineReader and need no disk. The fixture tests work on
 * real files in a temporary directory mapped as drive C, with a shell script standing in for the
 * command interpreter. That script leaves copies of what it was given, since the batch file itself
 * is gone once the call returns. A FaultEnv around the real environment counts reads and program
 * starts and injects failures, so a test can tell how far a run got before it ended.
 */
#include "comment/archive_comment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "testing/fault_env.h"
#include "testing/file_changes.h"
#include "testing/run_checks.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

using pellax::testing::endCode;
using testing::FaultEnv;
using testing::pathExists;
using testing::readFile;
using testing::ScopedVariable;
using testing::TempDir;
using testing::writeFile;
using Words = std::vector<std::string>;

// The names in a native directory.
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  // Lists the entries without following them, so a dangling link left behind still shows up.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::string findIn(std::string_view bytes, std::string_view fullPath,
                   std::string_view extension) {
  LineReader lines(bytes);
  return findCommentCommandIn(lines, fullPath, extension);
}

TEST(FindCommentCommandInTest, LineGrammar) {
  const std::string kPath = "C:\\UP\\A.ZIP";
  struct Case {
    std::string bytes;
    std::string extension;
    std::string command;
  } cases[] = {
      {"comment zip ADDCMT -q @ NOTE.TXT\r\n", "ZIP",
       "ADDCMT -q C:\\UP\\A.ZIP NOTE.TXT"},
      {"CoMmEnT zIp X @", "ZIP", "X C:\\UP\\A.ZIP"},
      // The command keeps its inner blanks and case, a tab in it is a blank
      // (the interpreter splits at blanks alone); the blanks and tabs around
      // it go.
      {"COMMENT ZIP  lower\tTAB  @  \r\n", "ZIP", "lower TAB  C:\\UP\\A.ZIP"},
      // Blanks and tabs before and between the fields separate as one blank.
      {"COMMENT  ZIP \t X @\r\n", "ZIP", "X C:\\UP\\A.ZIP"},
      {" \tCOMMENT ZIP X @\r\n", "ZIP", "X C:\\UP\\A.ZIP"},
      {"COMMENT\tZIP X @\r\n", "ZIP", "X C:\\UP\\A.ZIP"},
      {"COMMENT ZIP\tX Y @\r\n", "ZIP", "X Y C:\\UP\\A.ZIP"},
      // A file without an extension matches no line.
      {"COMMENT  X @\r\n", "", ""},
      // Not a COMMENT line: no blank after the keyword.
      {"COMMENT\r\n", "", ""},
      {"COMMENTZIP X\r\n", "", ""},
      // No command after the extension: the line counts for nothing, so the
      // upload's own path never becomes the command.
      {"COMMENT ZIP", "", ""},
      {"COMMENT ZIP", "ZIP", ""},
      {"COMMENT ZIP \t \r\nCOMMENT ZIP NEXT @\r\n", "ZIP",
       "NEXT C:\\UP\\A.ZIP"},
      {"COMMENT ZIP X\r\n", "", ""},
      {"COMMENT LZ X\r\n", "LZH", ""},
      // Lines made on Linux end at LF.
      {"COMMENT ZIP A @\nCOMMENT ARJ B @\n", "ARJ", "B C:\\UP\\A.ZIP"},
      // The first matching line wins; other lines are passed over.
      {"WORKDIR C:\\WORK\r\nCOMMENT ARJ ARJCMT @\r\nCOMMENT ZIP FIRST @\r\n"
       "COMMENT ZIP SECOND @\r\n",
       "ZIP", "FIRST C:\\UP\\A.ZIP"},
      // Only the first "@" stands for the path.
      {"COMMENT ZIP A @ B @ C\r\n", "ZIP", "A C:\\UP\\A.ZIP B @ C"},
      {"COMMENT ZIP @@\r\n", "ZIP", "C:\\UP\\A.ZIP@"},
      // Without an "@" the path goes in front, with nothing between.
      {"COMMENT ZIP -z NOTE.TXT\r\n", "ZIP", "C:\\UP\\A.ZIP-z NOTE.TXT"},
      {"COMMENT ZIP \r\n", "ZIP", ""},
      {"", "ZIP", ""},
  };
  // Each case goes through both lookups, the one that stops at the match and the one that parses
  // the whole text first, so a change to one that the other lacks fails here.
  for (const Case& c : cases) {
    EXPECT_EQ(findIn(c.bytes, kPath, c.extension), c.command)
        << "line: " << c.bytes << " extension: " << c.extension;
    // What a run keeps of the file between two reads gives the same.
    LineReader lines(c.bytes);
    EXPECT_EQ(commentCommandFrom(readCommentLines(lines), kPath, c.extension),
              c.command)
        << "kept lines: " << c.bytes << " extension: " << c.extension;
  }
}

// The place of the "@" is taken from the command before the path goes in. In the first case the
// path fills 4 to 15 and the placeholder sits at 16; a search of the joined text would find the
// path's own "@" at 8 and damage the file name. In the second the command has no "@", and the one
// in the path must not count as its placeholder.
TEST(FindCommentCommandInTest, AnAtInTheFullPathIsKept) {
  EXPECT_EQ(findIn("COMMENT ZIP CMT @ X", "C:\\U@P\\A.ZIP", "ZIP"),
            "CMT C:\\U@P\\A.ZIP X");
  EXPECT_EQ(findIn("COMMENT ZIP -z", "C:\\U@P\\A.ZIP", "ZIP"),
            "C:\\U@P\\A.ZIP-z");
}

TEST(FindCommentCommandInTest, CutsTheCommandAt255Characters) {
  // A full path of 79 characters, the longest one a run builds.
  const std::string kPath = "C:\\" + std::string(70, 'D') + "\\A.ZIP";
  // The cases rest on this length. 175 + 79 = 254 makes the "@" the last of the 255 characters
  // kept; the Y is cut first and the "@" removed after, which leaves 254. 176 + 79 = 255 fills the
  // limit with the path's end. 200 leaves room for 55 characters of the path, and without an "@"
  // the path's 79 leave room for 176 of the command.
  ASSERT_EQ(kPath.size(), kMaxPath);
  struct Case {
    std::string command;
    std::string expected;
  } cases[] = {
      // The "@" lands at 254 after the insertion: still removed.
      {std::string(175, 'x') + "@Y", std::string(175, 'x') + kPath},
      // At 255: cut away with everything after it.
      {std::string(176, 'x') + "@Y", std::string(176, 'x') + kPath},
      // The path itself is cut; the "@" is gone with the rest.
      {std::string(200, 'x') + "@Y",
       std::string(200, 'x') + kPath.substr(0, 55)},
      {std::string(200, 'y'), kPath + std::string(176, 'y')},
  };
  for (const Case& c : cases) {
    std::string command = findIn("COMMENT ZIP " + c.command, kPath, "ZIP");
    EXPECT_EQ(command, c.expected) << c.command.size();
    EXPECT_LE(command.size(), kMaxText);
  }
}

// The reader belongs to the caller, so where it stands afterwards can be seen: the second COMMENT
// line, which would match too, must still be unread. The command has no "@", hence "A.ZIPX".
TEST(FindCommentCommandInTest, ReadsNoFurtherThanTheMatchingLine) {
  LineReader lines("COMMENT ZIP X\r\nCOMMENT ZIP Y\r\nREST\r\n");
  EXPECT_EQ(findCommentCommandIn(lines, "A.ZIP", "ZIP"), "A.ZIPX");
  std::string line;
  ASSERT_TRUE(lines.next(&line));
  EXPECT_EQ(line, "COMMENT ZIP Y");
}

// Drive C is dir/c with C:\HOME (PELLAX) and C:\WORK; the interpreter stub
// dir/interp (COMSPEC, a native path) records its arguments in dir/args.txt,
// copies the batch file named by its second argument to dir/batch.txt and
// exits with the status written by setStatus.
class ArchiveCommentTest : public ::testing::Test {
 protected:
  ArchiveCommentTest()
      : home_("PELLAX", "C:\\HOME"),
        comspec_("COMSPEC", dir_.at("interp").c_str()) {
    testing::makeDirectories(dir_.at("c/HOME"));
    testing::makeDirectories(dir_.at("c/WORK"));
    // The stub puts each argument on its own line, so a tail split wrongly shows in args.txt. It
    // reads the status file when it runs, not when it is written, so a test can change the exit
    // code between runs without a new script.
    writeScript("interp", "printf '%s\\n' \"$@\" > " + dir_.at("args.txt") +
                              "\ncp \"$2\" " + dir_.at("batch.txt") +
                              "\nexit $(cat " + dir_.at("status") + ")\n");
    setStatus(0);
    real_ = testing::makeTestEnv({{'C', dir_.at("c")}});
    env_ = std::make_unique<FaultEnv>(*real_);
  }

  void writeScript(std::string_view relative, const std::string& body) {
    std::string path = dir_.at(relative);
    writeFile(path, "#!/bin/sh\n" + body);
    // Without the execute bit the stub could not be started; the file "plain" in a later test
    // lacks it for that reason.
    chmod(path.c_str(), 0755);
  }
  void setStatus(int status) {
    writeFile(dir_.at("status"), std::to_string(status));
  }
  // Gives back added alone, so the text in failure is not checked through this helper. The
  // arguments decide whether CMT was asked for; the archive path and work directory are fixed and
  // need not match them.
  bool add(Words args, std::string_view command = "ADDCMT @") {
    return addArchiveComment(*env_, CommandLine(std::move(args)), command,
                             "C:\\UP\\A.ZIP", "C:\\WORK")
        .added;
  }
  std::string batchFile() const { return dir_.at("c/WORK/COMMENT.BAT"); }
  size_t runs() const { return env_->programStarts().size(); }

  // Declared first because the initializer of comspec_ builds its path from dir_, and members are
  // initialized in the order of declaration.
  TempDir dir_;
  ScopedVariable home_;
  ScopedVariable comspec_;
  // Must stay ahead of env_, which wraps a reference to it: members are destroyed in reverse
  // order, so the wrapper goes first.
  std::unique_ptr<Env> real_;
  std::unique_ptr<FaultEnv> env_;
};

// No cache is passed, so the rewritten file must be seen by the next call: ARJ finds nothing at
// first and its new line afterwards.
TEST_F(ArchiveCommentTest, FindsTheCommandInTheSettingsFileReadAnew) {
  writeFile(dir_.at("c/HOME/PELLAX.CFG"),
            "WORKDIR C:\\WORK\r\ncomment zip ADDCMT -q @ NOTE.TXT\r\n");
  EXPECT_EQ(findCommentCommand(*env_, "C:\\UP\\A.ZIP", "ZIP"),
            "ADDCMT -q C:\\UP\\A.ZIP NOTE.TXT");
  EXPECT_EQ(findCommentCommand(*env_, "C:\\UP\\A.ARJ", "ARJ"), "");
  writeFile(dir_.at("c/HOME/PELLAX.CFG"), "COMMENT ARJ ARJCMT @\r\n");
  EXPECT_EQ(findCommentCommand(*env_, "C:\\UP\\A.ARJ", "ARJ"),
            "ARJCMT C:\\UP\\A.ARJ");
}

// A run keeps the COMMENT lines between two files and reads PELLAX.CFG again
// only when it changed. The rule vouches at once for a file here (settle
// time 0): every case changes the file's stamp for certain.
TEST_F(ArchiveCommentTest, KeptCommentLinesAreReadAgainOnlyWhenTheFileChanged) {
  const std::string path = dir_.at("c/HOME/PELLAX.CFG");
  const std::string before = "WORKDIR C:\\WORK\r\nCOMMENT ZIP OLDCMT @\r\n";
  const std::string after = "WORKDIR C:\\WORK\r\nCOMMENT ZIP NEWCMT @\r\n";
  // Both new contents hold the same ZIP line, and the second is longer by an ARJ line, so NEWCMT
  // is the answer whichever of them a change puts in place.
  for (const testing::FileChange& c :
       testing::fileChanges(after, after + "COMMENT ARJ ARJCMT @\r\n")) {
    SCOPED_TRACE(c.name);
    testing::putAsBefore(path, before);
    // A new environment and an empty cache for each case, so that neither read counts nor kept
    // lines carry over from the change before.
    FaultEnv env(*real_);
    env.countReads("PELLAX.CFG");
    CommentLinesCache cache{RereadRule(0), {}};
    EXPECT_EQ(findCommentCommand(env, "C:\\UP\\A.ZIP", "ZIP", &cache),
              "OLDCMT C:\\UP\\A.ZIP");
    size_t reads = env.readsOf("PELLAX.CFG");
    // Proves that the counter sees the first read; if it stayed at 0, the later check that nothing
    // was read again would pass without meaning.
    ASSERT_GT(reads, 0u);

    c.apply(path);
    std::string command;
    // endCode gives -1 when the call ends normally, so this line checks both the changes that must
    // be fatal and those that must not. The archive is now B.ZIP: a cache that kept the finished
    // command instead of the line would answer with A.ZIP.
    EXPECT_EQ(endCode([&] {
                command =
                    findCommentCommand(env, "C:\\UP\\B.ZIP", "ZIP", &cache);
              }),
              c.exitCode != 0 ? c.exitCode : -1);
    // A change that makes the call fatal must add no reads, hence the second condition.
    EXPECT_EQ(env.readsOf("PELLAX.CFG") > reads, c.read && c.exitCode == 0);
    if (c.exitCode == 0) {
      EXPECT_EQ(command, (c.seesNew ? "NEWCMT" : "OLDCMT") +
                             std::string(" C:\\UP\\B.ZIP"));
    }
  }
}

TEST_F(ArchiveCommentTest, AMissingOrUnreadableSettingsFileIsFatal) {
  // The fixture makes the HOME directory but no settings file in it, so this first call fails at
  // the open. The second part writes the file and lets the open succeed, so that the failure comes
  // from the read.
  EXPECT_EQ(endCode([&] { findCommentCommand(*env_, "C:\\UP\\A.ZIP", "ZIP"); }),
            kErrFileNotFound);
  writeFile(dir_.at("c/HOME/PELLAX.CFG"), "COMMENT ZIP X\r\n");
  env_->failReads("PELLAX.CFG", kErrDeviceFault);
  EXPECT_EQ(endCode([&] { findCommentCommand(*env_, "C:\\UP\\A.ZIP", "ZIP"); }),
            kErrDeviceFault);
}

TEST_F(ArchiveCommentTest, WritesRunsAndDeletesTheBatchFile) {
  // A longer file of the same name is replaced, not written over.
  writeFile(batchFile(), std::string(500, 'J'));
  EXPECT_TRUE(
      add({"C:\\UP\\A.ZIP", "CMT"}, "ADDCMT -q C:\\UP\\A.ZIP NOTE.TXT"));
  // Compared as a whole: the 500 bytes that stood there before must leave no tail after the two
  // lines.
  EXPECT_EQ(readFile(dir_.at("batch.txt")),
            "@echo off\r\nADDCMT -q C:\\UP\\A.ZIP NOTE.TXT\r\n");
  // The interpreter gets two arguments, and the second is the native path of the batch file, not
  // its C:\WORK spelling.
  EXPECT_EQ(readFile(dir_.at("args.txt")), "/c\n" + batchFile() + "\n");
  EXPECT_FALSE(pathExists(batchFile()));
  EXPECT_EQ(env_->consoleLines(), Words{"Adding comment to C:\\UP\\A.ZIP"});
  // Once before the message and once after the run.
  EXPECT_EQ(env_->clearCount(), 2);
  EXPECT_EQ(runs(), 1u);
}

TEST_F(ArchiveCommentTest, WhateverAnUploadLeftUnderTheNameIsRemovedFirst) {
  const std::string work = dir_.at("c/WORK");
  writeFile(dir_.at("c/HOME/PELLAX.CFG"), "WORKDIR C:\\WORK\r\n");
  // Lies outside the work directory as the target of a link. Opening a FIFO for writing normally
  // waits for a reader, so a followed link could hang the test instead of failing it.
  ASSERT_EQ(mkfifo(dir_.at("c/FIFO").c_str(), 0644), 0);
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a relative link to the settings file",
       [&] {
         ASSERT_EQ(symlink("../HOME/PELLAX.CFG", batchFile().c_str()), 0);
       }},
      {"a dangling link",
       [&] { ASSERT_EQ(symlink("../MADE.TXT", batchFile().c_str()), 0); }},
      {"a link to a FIFO",
       [&] { ASSERT_EQ(symlink("../FIFO", batchFile().c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(batchFile().c_str(), 0644), 0); }},
      {"a directory with contents",
       [&] {
         writeFile(batchFile() + "/SUB/X.TXT", "x");
         ASSERT_EQ(symlink("../../../HOME", (batchFile() + "/UP").c_str()), 0);
       }},
      {"another spelling",
       [&] { writeFile(work + "/comment.bat", "@echo off\r\nEVIL\r\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT inside plant returns from the lambda alone; the checks below still run after a
    // failed setup.
    c.plant();
    EXPECT_TRUE(add({"C:\\UP\\A.ZIP", "CMT"}, "ADDCMT C:\\UP\\A.ZIP"));
    EXPECT_EQ(readFile(dir_.at("batch.txt")),
              "@echo off\r\nADDCMT C:\\UP\\A.ZIP\r\n");
    // These checks look at the targets of the links: the settings file must keep its text, the
    // dangling link must not have created MADE.TXT, and the FIFO must still be one.
    EXPECT_EQ(readFile(dir_.at("c/HOME/PELLAX.CFG")), "WORKDIR C:\\WORK\r\n");
    EXPECT_FALSE(pathExists(dir_.at("c/MADE.TXT")));
    struct stat info;
    EXPECT_EQ(lstat(dir_.at("c/FIFO").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // An empty directory is a stronger check than a missing COMMENT.BAT: on a file system that
    // tells case apart, a leftover comment.bat would escape a look at the one name.
    EXPECT_TRUE(entriesOf(work).empty())
        << ::testing::PrintToString(entriesOf(work));
  }
}

// The word must match whole, so CMTX and " CMT" do not count, and repeated words still give one
// run. CMT in first place does not count even when other words follow.
TEST_F(ArchiveCommentTest, RunsOnlyForCmtFromTheSecondArgumentOn) {
  struct Case {
    Words args;
    bool run;
  } cases[] = {
      {{"A.ZIP", "CMT"}, true},
      {{"A.ZIP", "cmt", "Cmt", "CMT"}, true},
      {{"AREA", "3", "NOSCAN", "DIZ", "cMt"}, true},
      {{"CMT"}, false},
      {{"CMT", "DIZ"}, false},
      {{"A.ZIP", "CMTX"}, false},
      {{"A.ZIP", " CMT"}, false},
      {{"A.ZIP"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    // The environment is shared by the cases, so the count is taken as a difference. The stub
    // exits with 0 here, which is why added and "did it run" can be checked against the same flag.
    size_t before = runs();
    EXPECT_EQ(add(c.args), c.run) << ::testing::PrintToString(c.args);
    EXPECT_EQ(runs() - before, c.run ? 1u : 0u)
        << ::testing::PrintToString(c.args);
    EXPECT_FALSE(pathExists(batchFile()));
  }
}

TEST_F(ArchiveCommentTest, NoCommandForTheExtensionMeansNoRun) {
  writeFile(dir_.at("c/HOME/PELLAX.CFG"), "COMMENT ARJ ARJCMT @\r\n");
  std::string command = findCommentCommand(*env_, "C:\\UP\\A.ZIP", "ZIP");
  EXPECT_EQ(command, "");
  // CMT is given, so the empty command is the one thing that stops the run. The checks below show
  // that it stops before the console is cleared and before a batch file is made.
  EXPECT_FALSE(add({"C:\\UP\\A.ZIP", "CMT"}, command));
  EXPECT_FALSE(pathExists(batchFile()));
  EXPECT_EQ(runs(), 0u);
  EXPECT_TRUE(env_->consoleLines().empty());
  EXPECT_EQ(env_->clearCount(), 0);
}

TEST_F(ArchiveCommentTest, AddedOnlyWhenTheInterpreterEndsWithZero) {
  struct Case {
    int status;
    bool added;
  } cases[] = {{0, true}, {1, false}, {255, false}};
  for (const Case& c : cases) {
    setStatus(c.status);
    EXPECT_EQ(add({"A.ZIP", "CMT"}), c.added) << c.status;
    EXPECT_FALSE(pathExists(batchFile()));
  }
}

// Three ways to fail: no such file, a file that is not executable, and a DOS path that leads
// nowhere. In each case the batch file has already been written and must still be deleted.
TEST_F(ArchiveCommentTest, AnInterpreterThatCannotStartIsNoEnd) {
  writeFile(dir_.at("plain"), "not a program");
  const std::string comspecs[] = {dir_.at("missing"), dir_.at("plain"),
                                  "C:\\NOPE\\CMD.EXE"};
  for (const std::string& comspec : comspecs) {
    ScopedVariable variable("COMSPEC", comspec.c_str());
    // Starts as true so that the false below has to come from the call.
    bool added = true;
    EXPECT_EQ(endCode([&] { added = add({"A.ZIP", "CMT"}); }), -1) << comspec;
    EXPECT_FALSE(added) << comspec;
    EXPECT_FALSE(pathExists(batchFile())) << comspec;
  }
  // The stub alone writes this file, so its absence shows that none of the three fell back to it.
  EXPECT_FALSE(pathExists(dir_.at("batch.txt")));
}

TEST_F(ArchiveCommentTest, WithoutComspecRunsTheInterpreterBesideTheProgram) {
  std::string own = real_->programDirectory() + "/pellax-cmd";
  // The result is set in advance, so the test does not depend on an interpreter being installed
  // beside the test program.
  env_->setProgramResult(own, ProgramResult{.started = true, .word = 0});
  // A null value stands for an unset variable, the other for one that is set but empty; both must
  // lead to the same program.
  const char* values[] = {nullptr, ""};
  for (const char* value : values) {
    ScopedVariable variable("COMSPEC", value);
    size_t before = runs();
    EXPECT_TRUE(add({"A.ZIP", "CMT"}));
    ASSERT_EQ(runs(), before + 1);
    const ProgramStart& start = env_->programStarts().back();
    EXPECT_EQ(start.program, own);
    EXPECT_EQ(start.args, (Words{"/c", batchFile()}));
    EXPECT_FALSE(pathExists(batchFile()));
  }
}

// The failures come at different stages, and the number of starts tells them apart: a failed open
// or write ends things with no program started, while a failed delete comes after one run. The
// second and third use their own FaultEnv, since the first keeps its failing open.
TEST_F(ArchiveCommentTest, BatchFileFailuresAreFatal) {
  env_->failOpen("COMMENT.BAT", kErrAccessDenied);
  EXPECT_EQ(endCode([&] { add({"A.ZIP", "CMT"}); }), kErrAccessDenied);
  EXPECT_EQ(runs(), 0u);

  FaultEnv full(*real_);
  full.failWritesAfter("COMMENT.BAT", 5, kErrDiskFull);
  EXPECT_EQ(endCode([&] {
              addArchiveComment(full, CommandLine({"A.ZIP", "CMT"}), "X",
                                "C:\\UP\\A.ZIP", "C:\\WORK");
            }),
            kErrDiskFull);
  EXPECT_TRUE(full.programStarts().empty());

  FaultEnv undeletable(*real_);
  undeletable.failDelete("COMMENT.BAT", kErrAccessDenied);
  EXPECT_EQ(endCode([&] {
              addArchiveComment(undeletable, CommandLine({"A.ZIP", "CMT"}), "X",
                                "C:\\UP\\A.ZIP", "C:\\WORK");
            }),
            kErrAccessDenied);
  EXPECT_EQ(undeletable.programStarts().size(), 1u);
}

}  // namespace
}  // namespace pellax
