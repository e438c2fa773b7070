#include "tools/command_tail.h"

#include <gtest/gtest.h>

#include "testing/test_programs.h"

namespace pellax {
namespace {

using Words = std::vector<std::string>;

TEST(SplitTailTest, SplitsAtBlanksOnly) {
  struct Case {
    std::string tail;
    Words words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"x", {"x"}},
      {"  -r  C:\\WORK\\*.*  ", {"-r", "C:\\WORK\\*.*"}},
      {"a\tb c", {"a\tb", "c"}},
      {"\"a b\" 'c d'", {"\"a", "b\"", "'c", "d'"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitTail(c.tail), c.words) << "[" << c.tail << "]";
  }
}

TEST(IsDosPathArgumentTest, DriveLetterOrBackslash) {
  struct Case {
    std::string word;
    bool dosPath;
  } cases[] = {
      {"C:\\WORK", true},    {"c:work", true},    {"z:", true},
      {"WORK\\A.ZIP", true}, {"\\", true},        {"-r", false},
      {"/S", false},         {"/usr/bin", false}, {"1:\\X", true},
      {"::", false},         {"A.ZIP", false},    {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDosPathArgument(c.word), c.dosPath) << c.word;
  }
}

TEST(MapArgumentsTest, MapsPathsAndExpandsWildcards) {
  testing::ProgramTree tree;
  for (const char* name : {"B.ZIP", "A.ZIP", "c.zip", "D.TXT"}) {
    testing::writeFile(tree.at("c/UP/") + name, "x");
  }
  testing::makeDirectories(tree.at("c/UP/E.ZIP"));  // not a regular file
  std::string up = tree.at("c/UP");
  struct Case {
    Words words;
    Words args;
  } cases[] = {
      {{"-r", "/S", "plain"}, {"-r", "/S", "plain"}},
      {{"C:\\WORK\\*.*"}, {tree.at("c/WORK")}},
      {{"c:\\work\\*.*", "-x"}, {tree.at("c/WORK"), "-x"}},
      {{"C:\\*.*"}, {tree.at("c")}},
      {{"C:\\UP\\*.ZIP"}, {up + "/A.ZIP", up + "/B.ZIP", up + "/c.zip"}},
      {{"C:\\UP\\?.TXT", "C:\\UP\\*.ARJ", "end"}, {up + "/D.TXT", "end"}},
      {{"C:\\MISSING\\*.ZIP"}, {}},
      {{"C:\\UP\\a.zip"}, {up + "/A.ZIP"}},
      {{"C:\\UP\\NEW.ZIP"}, {up + "/NEW.ZIP"}},
      // Only the last component is a pattern.
      {{"C:\\U?\\A.ZIP"}, {tree.at("c/U?/A.ZIP")}},
      // A drive with no root is passed as written.
      {{"Q:\\X.ZIP"}, {"Q:\\X.ZIP"}},
      // Not a DOS path, so never a pattern: passed as written.
      {{"*.ZIP"}, {"*.ZIP"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mapArguments(tree.env(), c.words), c.args)
        << ::testing::PrintToString(c.words);
  }
}

// A path the caller found already is taken as given, with no look: a word
// only, as written, and a directory given by its "*.*" too; an empty native
// path is looked up as usual.
TEST(MapArgumentsTest, KnownPathsAreTakenAsGiven) {
  testing::ProgramTree tree;
  testing::writeFile(tree.at("c/UP/A.ZIP"), "x");
  const KnownPaths known = {{"C:\\UP\\A.ZIP", "/found/a.zip"},
                            {"C:\\WORK", "/found/work"},
                            {"C:\\UP", ""}};
  EXPECT_EQ(mapArguments(tree.env(),
                         {"C:\\UP\\A.ZIP", "c:\\up\\a.zip", "C:\\WORK\\*.*",
                          "C:\\WORK", "C:\\UP\\*.*", "-x"},
                         known),
            (Words{"/found/a.zip", tree.at("c/UP/A.ZIP"), "/found/work",
                   "/found/work", tree.at("c/UP"), "-x"}));
  EXPECT_EQ(nativePathOf(tree.env(), "C:\\UP\\A.ZIP", known), "/found/a.zip");
  EXPECT_EQ(nativePathOf(tree.env(), "C:\\UP", known), tree.at("c/UP"));
}

// Relative DOS paths stay relative: the child shares the current directory.
TEST(MapArgumentsTest, RelativePathsFollowTheCurrentDirectory) {
  testing::ProgramTree tree;
  testing::writeFile(tree.at("c/WORK/SUB/A.ZIP"), "x");
  tree.env().changeDirectory("C:\\WORK");
  EXPECT_EQ(mapArguments(tree.env(), {"SUB\\*.ZIP", "SUB\\*.*"}),
            (Words{"SUB/A.ZIP", "SUB"}));
}

}  // namespace
}  // namespace pellax
