/*
 * Feeds whole batch files, single lines and interpreter arguments to the batch code and checks the
 * status, the console lines and the traces left by the programs that ran. Each test builds a
 * ProgramTree, whose c directory stands for drive C:, and wraps its Env in a FaultEnv, which
 * records console lines and program starts. Input files have to be in the tree before the run, and
 * results are read back through the native paths that tree.at() gives. The last test has zip and
 * unzip show that a redirected file reaches a program's standard input.
 */
#include "tools/batch.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <map>

#include "testing/fault_env.h"
#include "testing/test_programs.h"

namespace pellax {
namespace {

using Lines = std::vector<std::string>;
using testing::ProgramTree;

// The rows are independent, since each is written as T.BAT into a tree of its own. The
// 300-character row shows the cut: "echo " takes 5 of the 255 characters kept, so 250 x's come
// out, and the next line still runs.
TEST(BatchTest, RunsBatchFiles) {
  struct Case {
    std::string name;
    std::string bytes;
    // While echo is on, a command line stands here before its own output. The echo builtin drops
    // one blank after its name and keeps the rest, so "echo  two " gives " two ".
    Lines console;
    // In the row with two missing programs, the echo after them does not reset the 1. KILLSELF
    // KILL gives 9, the number of SIGKILL.
    int status;
    // Files not listed go unchecked. OUT.TXT holds "in" three times because one > starts the file
    // and two >> add to it; the empty IN2.TXT shows that > cuts old content even when the program
    // writes nothing.
    std::map<std::string, std::string> files = {};  // below the drive root
  } cases[] = {
      {"echo on at the start",
       "echo hello\r\necho  two \r\n",
       {"echo hello", "hello", "echo  two ", " two "},
       0},
      {"@echo off", "@echo off\r\necho hello\r\n", {"hello"}, 0},
      {"echo off is echoed",
       "echo off\r\necho hi\r\necho on\r\necho ho\r\n",
       {"echo off", "hi", "echo ho", "ho"},
       0},
      {"@ lines", "  @echo one\r\n@ C:\\BIN\\STATUS 2\r\n", {"one"}, 2},
      {"echo alone and echo.",
       "echo\r\necho.\r\n@echo OFF\r\nECHO\r\n",
       {"echo", "ECHO is on", "echo.", "", "ECHO is off"},
       0},
      {"REM and empty lines",
       "rem a\r\nREM\r\n\r\n   \r\nRem b > C:\\R.TXT\r\n@echo off\r\n"
       "remark\r\n",
       {"Bad command or file name"},
       1},
      {"> and >>",
       "@echo off\r\ncat <C:\\IN.TXT >C:\\OUT.TXT\r\n"
       "cat < c:\\in.txt >> C:\\OUT.TXT\r\ncat C:\\IN.TXT>>C:\\OUT.TXT\r\n"
       "C:\\BIN\\ARGS a>C:\\ARGS.TXT b\r\n",
       {},
       0,
       {{"OUT.TXT", "in\nin\nin\n"}}},
      {"> replaces",
       "@echo off\r\ncat C:\\IN.TXT > C:\\IN2.TXT\r\n"
       "C:\\BIN\\STATUS 0 >C:\\IN2.TXT\r\n",
       {},
       0,
       {{"IN2.TXT", ""}}},
      {"missing program, the batch goes on",
       "@echo off\r\nno-such-program-here x\r\nC:\\BIN\\NOPE\r\necho after\r\n",
       {"Bad command or file name", "Bad command or file name", "after"},
       1},
      {"missing input file",
       "@echo off\r\ncat < C:\\NONE.TXT\r\n",
       {"File not found - C:\\NONE.TXT"},
       1},
      {"redirection without a file",
       "@echo off\r\ncat C:\\IN.TXT >\r\n",
       {"Syntax error"},
       1},
      {"the last status counts",
       "@echo off\r\nC:\\BIN\\STATUS 3\r\nC:\\BIN\\STATUS 0\r\n",
       {},
       0},
      {"a failure at the end",
       "@echo off\r\nsh -c true\r\nC:\\BIN\\STATUS 9\r\n",
       {},
       9},
      {"a signal end", "@echo off\r\nC:\\BIN\\KILLSELF KILL\r\n", {}, 9},
      {"CR-only lines", "@echo off\recho a\recho b", {"a", "b"}, 0},
      {"LF alone ends a line, as in batch files made on Linux",
       "@echo off\necho a\necho b\r\necho c\n",
       {"a", "b", "c"},
       0},
      {"Ctrl-Z ends the file",
       "@echo off\r\necho a\x1a\r\necho b\r\n",
       {"a"},
       0},
      {"a long line keeps 255 characters",
       "@echo off\r\necho " + std::string(300, 'x') + "\r\necho end\r\n",
       {std::string(250, 'x'), "end"},
       0},
      {"an empty file", "", {}, 0},
  };
  for (const Case& c : cases) {
    ProgramTree tree;
    testing::writeFile(tree.at("c/IN.TXT"), "in\n");
    testing::writeFile(tree.at("c/WORK/T.BAT"), c.bytes);
    testing::FaultEnv env(tree.env());
    EXPECT_EQ(runBatchFile(env, "C:\\WORK\\T.BAT"), c.status) << c.name;
    EXPECT_EQ(env.consoleLines(), c.console) << c.name;
    for (const auto& [file, content] : c.files) {
      EXPECT_EQ(testing::readFile(tree.at("c/" + file)), content)
          << c.name << ": " << file;
    }
  }
}

TEST(BatchTest, RedirectionsAreTakenOutOfTheArguments) {
  ProgramTree tree;
  testing::writeFile(tree.at("c/IN.TXT"), "in\n");
  testing::FaultEnv env(tree.env());
  BatchRunner runner(env, /*echo=*/false);
  // Both operators are attached to the word "a", so the splitter has to end a word at an operator
  // as well as at a blank.
  runner.runLine("C:\\BIN\\ARGS a<C:\\IN.TXT>>C:\\O.TXT  b C:\\*.TXT");
  EXPECT_EQ(runner.status(), 0);
  // O.TXT matches C:\*.TXT too once it exists; the list without it requires the pattern to be
  // expanded before the output file is created.
  EXPECT_EQ(tree.lastArgs(), (Lines{"a", "b", tree.at("c/IN.TXT")}));
  ASSERT_EQ(env.programStarts().size(), 1u);
  const ProgramStart& start = env.programStarts()[0];
  EXPECT_EQ(start.program, tree.at("c/BIN/ARGS"));
  // The program has a directory part, so it is mapped as a DOS path; the bare "cat" below is left
  // as typed and looked up along PATH.
  EXPECT_FALSE(start.searchPath);
  EXPECT_EQ(start.stdinPath, tree.at("c/IN.TXT"));
  EXPECT_EQ(start.stdoutPath, tree.at("c/O.TXT"));
  EXPECT_TRUE(start.appendStdout);

  runner.runLine("cat C:\\IN.TXT >C:\\O.TXT");
  ASSERT_EQ(env.programStarts().size(), 2u);
  EXPECT_EQ(env.programStarts()[1].program, "cat");
  EXPECT_TRUE(env.programStarts()[1].searchPath);
}

TEST(BatchTest, ShellSyntaxIsNeverRun) {
  ProgramTree tree;
  // Any touch that did run would leave its file in the current directory, which is where the loop
  // at the end looks.
  tree.env().changeDirectory("C:\\WORK");
  testing::FaultEnv env(tree.env());
  BatchRunner runner(env, /*echo=*/false);
  runner.runLine("C:\\BIN\\ARGS $(touch X);touch Y `touch Z` | touch W");
  // Words are cut at blanks alone, so "$(touch" and "|" reach the program as plain arguments.
  EXPECT_EQ(tree.lastArgs(), (Lines{"$(touch", "X);touch", "Y", "`touch", "Z`",
                                    "|", "touch", "W"}));
  runner.runLine("touch;X");
  // The whole of "touch;X" is taken as one program name. This being the sole console line also
  // shows that the first command started.
  EXPECT_EQ(env.consoleLines(), Lines{"Bad command or file name"});
  for (const char* name : {"X", "Y", "Z", "W"}) {
    EXPECT_FALSE(testing::pathExists(tree.at("c/WORK/") + name)) << name;
  }
}

TEST(BatchTest, InterpreterCommandLine) {
  struct Case {
    // The words are joined with one blank each: "echo", "a", " b" becomes "echo a  b", which
    // prints "a  b". A lone "/c" makes an empty line, which is skipped and leaves status 0.
    std::vector<std::string> args;
    Lines console;
    int status;
  } cases[] = {
      {{"/c", "C:\\T.BAT"}, {"t"}, 0},
      {{"/C", "c:\\t.bat"}, {"t"}, 0},
      {{"/c", "C:\\NONE.BAT"}, {"Batch file missing"}, 1},
      {{"/c", "echo", "a", " b"}, {"a  b"}, 0},
      {{"/c", "C:\\BIN\\STATUS", "4"}, {}, 4},
      {{"/c", "nothing-of-that-name"}, {"Bad command or file name"}, 1},
      {{"/c"}, {}, 0},
      {{}, {"Usage: pellax-cmd /c FILE.BAT | /c PROGRAM [ARGS...]"}, 1},
      {{"/k", "echo"},
       {"Usage: pellax-cmd /c FILE.BAT | /c PROGRAM [ARGS...]"},
       1},
  };
  for (const Case& c : cases) {
    ProgramTree tree;
    testing::writeFile(tree.at("c/T.BAT"), "@echo off\r\necho t\r\n");
    testing::FaultEnv env(tree.env());
    EXPECT_EQ(runInterpreter(env, c.args), c.status)
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(env.consoleLines(), c.console)
        << ::testing::PrintToString(c.args);
  }
}

// PELLAX hands the batch file over mapped to its native path, whose
// directories may hold dots of their own.
TEST(BatchTest, NativeBatchPathInADottedDirectory) {
  ProgramTree tree;
  // The dot in DIR.OLD must not be taken for the start of the extension; that comes from the last
  // path component.
  std::string batch = tree.at("c/DIR.OLD/T.BAT");
  testing::writeFile(batch, "@echo off\r\necho t\r\n");
  testing::FaultEnv env(tree.env());
  EXPECT_EQ(runInterpreter(env, {"/c", batch}), 0);
  EXPECT_EQ(env.consoleLines(), Lines{"t"});
}

TEST(BatchTest, ZipCommentFromARedirectedFile) {
  if (!testing::pathExists("/usr/bin/zip") ||
      !testing::pathExists("/usr/bin/unzip")) {
    GTEST_SKIP() << "zip or unzip is not installed";
  }
  ProgramTree tree;
  testing::writeFile(tree.at("c/UP/F.TXT"), "content\n");
  testing::writeFile(tree.at("c/NOTE.TXT"), "Uploaded to the test board\n");
  testing::writeFile(tree.at("c/WORK/COMMENT.BAT"),
                     "@echo off\r\nzip -z C:\\UP\\A.ZIP < C:\\NOTE.TXT\r\n");
  testing::FaultEnv env(tree.env());
  // A.ZIP and F.TXT are given without a directory below, so they resolve against C:\UP.
  tree.env().changeDirectory("C:\\UP");
  ASSERT_EQ(runInterpreter(env, {"/c", "zip", "-q", "A.ZIP", "F.TXT"}), 0);
  EXPECT_EQ(runInterpreter(env, {"/c", "C:\\WORK\\COMMENT.BAT"}), 0);

  std::string command = "unzip -z " + tree.at("c/UP/A.ZIP");
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string shown;
  char buffer[256];
  size_t n;
  // Reads to the end of the output before pclose, so that unzip is not cut off while still
  // writing.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    shown.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_NE(shown.find("Uploaded to the test board"), std::string::npos)
      << shown;
}

}  // namespace
}  // namespace pellax
