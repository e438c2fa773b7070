/*
 * Runs small programs from a ProgramTree, a directory tree that stands for drive C:, and checks
 * which arguments reached them, where they ran and which word came back. ARGS leaves its arguments
 * for lastArgs and its directory in pwd.txt, STATUS ends with the status it is given and KILLSELF
 * with the signal. Each test builds a tree of its own, so no test depends on another. Start
 * failures are checked both as a thrown RunEnd and as a returned startError.
 */
#include "tools/run_program.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/run_end.h"
#include "os/native_paths.h"
#include "testing/fault_env.h"
#include "testing/test_programs.h"

namespace pellax {
namespace {

using Words = std::vector<std::string>;
using testing::ProgramTree;

TEST(RunProgramTest, PassesTheSplitAndMappedTailInTheCurrentDirectory) {
  ProgramTree tree;
  // B.ZIP is written before A.ZIP, so the expected order of A before B does not come from the
  // order of creation.
  testing::writeFile(tree.at("c/WORK/B.ZIP"), "x");
  testing::writeFile(tree.at("c/WORK/A.ZIP"), "x");
  tree.env().changeDirectory("C:\\WORK");
  EXPECT_EQ(runProgram(tree.env(), "C:\\BIN\\ARGS",
                       "-r  C:\\WORK\\*.*   C:\\WORK\\*.ZIP C:\\WORK\\*.ARJ "
                       "/S C:\\WORK\\A.ZIP "),
            0);
  std::string work = tree.at("c/WORK");
  // *.* becomes the directory itself, *.ZIP its matches by name, and *.ARJ, which matches nothing,
  // leaves no argument. A.ZIP named again at the end stays a second argument.
  EXPECT_EQ(tree.lastArgs(), (Words{"-r", work, work + "/A.ZIP",
                                    work + "/B.ZIP", "/S", work + "/A.ZIP"}));
  EXPECT_EQ(testing::readFile(tree.at("pwd.txt")), realPathOf(work) + "\n");
}

TEST(RunProgramTest, InADirectoryMapsAsHereAndRunsThere) {
  ProgramTree tree;
  testing::writeFile(tree.at("c/WORK/A.ZIP"), "x");
  testing::makeDirectories(tree.at("elsewhere"));
  tree.env().changeDirectory("C:\\WORK");
  ProgramRun run = tryRunProgramIn(tree.env(), "C:\\BIN\\ARGS",
                                   " C:\\WORK\\*.ZIP -x", tree.at("elsewhere"));
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.word, 0);
  // The wildcard was matched in C:\WORK although the child ran elsewhere; the tail's leading blank
  // gives no empty argument.
  EXPECT_EQ(tree.lastArgs(), (Words{tree.at("c/WORK/A.ZIP"), "-x"}));
  EXPECT_EQ(testing::readFile(tree.at("pwd.txt")),
            realPathOf(tree.at("elsewhere")) + "\n");
  EXPECT_FALSE(
      tryRunProgramIn(tree.env(), "", " x", tree.at("elsewhere")).started);
}

TEST(RunProgramTest, CutsTheTailAt126Characters) {
  ProgramTree tree;
  // With 124 characters in the first word, two are left before the cut: in the " yz" case the
  // blank and y are kept, and z is character 127.
  std::string long124(124, 'x');
  struct Case {
    std::string tail;
    Words args;
  } cases[] = {
      {long124 + " y", {long124, "y"}},       // 126 characters
      {long124 + " yz", {long124, "y"}},      // 127: the last one dropped
      {long124 + "  z", {long124}},           // 127: only a blank kept
      {long124 + "ab cd", {long124 + "ab"}},  // the cut falls on a blank
  };
  for (const Case& c : cases) {
    ASSERT_EQ(runProgram(tree.env(), "C:\\BIN\\ARGS", c.tail), 0);
    EXPECT_EQ(tree.lastArgs(), c.args) << c.tail.size();
  }
}

TEST(RunProgramTest, CutsTheProgramPathAt79Characters) {
  ProgramTree tree;
  // "C:\BIN\" and a 72-character name: 79 characters.
  std::string name(72, 'P');
  // Status 7 shows that this script ran; without the cut, the longer name below would name no file
  // and end the run with 2.
  tree.writeScript("c/BIN/" + name, "exit 7\n");
  EXPECT_EQ(runProgram(tree.env(), "C:\\BIN\\" + name, ""), 7);
  // An 80th character is dropped, so the same program runs.
  EXPECT_EQ(runProgram(tree.env(), "C:\\BIN\\" + name + "Q", ""), 7);
}

TEST(RunProgramTest, GivesTheExitCodeWord) {
  ProgramTree tree;
  // KILL is signal 9, so the high byte 2 and the low byte 9 make 0x209; INT is signal 2 with high
  // byte 1, 0x102. Status 256 is 0x100, whose low 8 bits are 0.
  struct Case {
    std::string program;
    std::string tail;
    uint16_t word;
  } cases[] = {
      {"C:\\BIN\\STATUS", "0", 0},
      {"C:\\BIN\\STATUS", "3", 3},
      {"C:\\BIN\\STATUS", "255", 255},
      {"C:\\BIN\\STATUS", "256", 0},  // only the low 8 bits of a status
      {"C:\\BIN\\KILLSELF", "KILL", 0x209},
      {"C:\\BIN\\KILLSELF", "INT", 0x102},
      {"c:\\bin\\status", "4", 4},  // names matched as DOS matches them
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runProgram(tree.env(), c.program, c.tail), c.word)
        << c.program << " " << c.tail;
  }
}

TEST(RunProgramTest, AProgramThatCannotStartEndsTheRun) {
  ProgramTree tree;
  // A file that exists but is made with writeFile, not writeScript: its #! line alone does not
  // make it startable, so 5 is expected, not 2.
  testing::writeFile(tree.at("c/BIN/PLAIN.TXT"), "#!/bin/sh\nexit 0\n");
  struct Case {
    std::string program;
    int code;
    std::string report;
  } cases[] = {
      {"C:\\BIN\\NOPE.EXE", 2,
       "PELLAX: error 2 (file not found) starting program C:\\BIN\\NOPE.EXE [" +
           tree.at("c/BIN/NOPE.EXE") + "]"},
      {"C:\\BIN\\PLAIN.TXT", 5,
       "PELLAX: error 5 (access denied) starting program C:\\BIN\\PLAIN.TXT [" +
           tree.at("c/BIN/PLAIN.TXT") + "]"},
      {"C:\\BIN", 5,
       "PELLAX: error 5 (access denied) starting program C:\\BIN [" +
           tree.at("c/BIN") + "]"},
      // No default extension and no search along PATH.
      {"C:\\BIN\\ARGS.EXE", 2, ""},
      {"sh", 2, ""},
  };
  for (const Case& c : cases) {
    try {
      runProgram(tree.env(), c.program, "x");
      ADD_FAILURE() << c.program << " started";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode(), c.code) << c.program;
      if (!c.report.empty()) {
        EXPECT_EQ(end.report(), c.report);
      }
    }
    ProgramRun run = tryRunProgram(tree.env(), c.program, "x");
    EXPECT_FALSE(run.started) << c.program;
    EXPECT_EQ(run.startError, c.code) << c.program;
  }
}

TEST(RunProgramTest, AnEmptyProgramStartsNothing) {
  ProgramTree tree;
  testing::FaultEnv env(tree.env());
  EXPECT_EQ(runProgram(env, "", "C:\\WORK\\*.* -x"), 0);
  ProgramRun run = tryRunProgram(env, "", "-x");
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.startError, 0);
  EXPECT_EQ(run.word, 0);
  run = tryRunNativeProgram(env, "", "-x");
  EXPECT_FALSE(run.started);
  // The FaultEnv lists the starts asked of it, so an empty list shows that none of the three calls
  // got as far as startProgram.
  EXPECT_TRUE(env.programStarts().empty());
}

TEST(RunProgramTest, ShellSyntaxInTheTailIsLiteral) {
  ProgramTree tree;
  tree.env().changeDirectory("C:\\WORK");
  EXPECT_EQ(runProgram(tree.env(), "C:\\BIN\\ARGS",
                       "a;touch$IFS\"X\" $(touch X) `touch Y` it's |>Z &"),
            0);
  EXPECT_EQ(tree.lastArgs(), (Words{"a;touch$IFS\"X\"", "$(touch", "X)",
                                    "`touch", "Y`", "it's", "|>Z", "&"}));
  // Had a shell read the tail, touch or the redirection could have left one of these files in the
  // current directory.
  for (const char* name : {"X", "Y", "Z", "\"X\""}) {
    EXPECT_FALSE(testing::pathExists(tree.at("c/WORK/") + name)) << name;
  }
}

TEST(RunProgramTest, WholeArgumentsInADirectoryOfTheirOwn) {
  ProgramTree tree;
  testing::makeDirectories(tree.at("c/WORK/IN~1"));
  tree.env().changeDirectory("C:\\WORK");
  // Arguments given whole: a blank, a "\\" and a wildcard stay as they are,
  // and nothing is cut at 126 characters.
  Words args = tailArguments(tree.env(), "-x C:\\WORK\\*.*");
  EXPECT_EQ(args, (Words{"-x", tree.at("c/WORK")}));
  args.push_back("a b\\c*.*");
  args.push_back(std::string(200, 'y'));
  EXPECT_EQ(
      runProgramWith(tree.env(), "C:\\BIN\\ARGS", args, tree.at("c/WORK/IN~1")),
      0);
  // Equal to what was passed in, so the 200-character word was not cut, and the blank and the
  // wildcard caused no split or expansion.
  EXPECT_EQ(tree.lastArgs(), args);
  EXPECT_EQ(testing::readFile(tree.at("pwd.txt")),
            realPathOf(tree.at("c/WORK/IN~1")) + "\n");
  // The tail's words keep its first 126 characters.
  EXPECT_EQ(tailArguments(tree.env(), std::string(124, 'z') + " yz"),
            (Words{std::string(124, 'z'), "y"}));
  // As runProgram: nothing configured is 0, a program that cannot start
  // ends the run.
  EXPECT_EQ(runProgramWith(tree.env(), "", {"-x"}), 0);
  EXPECT_THROW(runProgramWith(tree.env(), "C:\\BIN\\NOPE", {}), RunEnd);
}

TEST(RunProgramTest, NativeProgramIsNeitherCutNorMapped) {
  ProgramTree tree;
  // A native path longer than 79 characters, holding a "\" in a name.
  std::string relative = "c/BIN/" + std::string(90, 'n') + "\\x";
  // The script hands its own arguments on to ARGS, so lastArgs shows what reached the native
  // program: its path is taken as it stands, yet the tail is still mapped.
  tree.writeScript(relative, "exec " + tree.at("c/BIN/ARGS") + " \"$@\"\n");
  ProgramRun run =
      tryRunNativeProgram(tree.env(), tree.at(relative), "/c C:\\WORK\\A.BAT");
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.word, 0);
  EXPECT_EQ(tree.lastArgs(), (Words{"/c", tree.at("c/WORK/A.BAT")}));

  run = tryRunNativeProgram(tree.env(), tree.at("c/BIN/NONE"), "");
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.startError, 2);
}

}  // namespace
}  // namespace pellax
