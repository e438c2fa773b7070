/*
 * Pins down the edges of the text helpers: which bytes change case, which dot gives an extension,
 * where a path is cut and where a line ends. Most tests walk a table and name the failing input or
 * case. The line cases go through allLines, which drains a LineReader over bytes in memory, so
 * reading in blocks plays no part here.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellax {
namespace {

TEST(UpperCaseTest, ChangesOnlyAsciiLetters) {
  // The four signs stand right beside the letter ranges: @ before A, [ after Z, ` before a, {
  // after z. A range that is off by one changes one of them. The two bytes above 127 must pass
  // through as well.
  std::string text = "abz AZ 09 @[`{ \xe4\xfc";
  std::string& result = upperCase(text);
  // The same object comes back, not a copy.
  EXPECT_EQ(&result, &text);
  EXPECT_EQ(text, "ABZ AZ 09 @[`{ \xe4\xfc");
  EXPECT_EQ(upperCased("c:\\up\\new.zip"), "C:\\UP\\NEW.ZIP");
}

TEST(ExtensionOfTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  // With "DIR\" in front, the dot has 84 characters before it, so the cut at 79 leaves no dot at
  // all. After 76 letters the dot is character 77, and just "ZI" fits behind it.
  const std::string longDir(80, 'D');
  const std::vector<Case> cases = {
      {"NEW.ZIP", "ZIP"},
      {"new.zip", "ZIP"},
      {"C:\\UP\\NEW.ARJ", "ARJ"},
      {"C:NEW.LZH", "LZH"},
      {"C:\\UP.DIR\\NEW", ""},  // the dot lies in the directory
      {"A.TAR.GZ", "TAR"},      // the first dot counts
      {"A.TARGZ", "TAR"},       // at most three characters
      {"A.Z", "Z"},
      {"A.", ""},  // dot as the last character
      {"NOEXT", ""},
      {"", ""},
      {".ZIP", "ZIP"},
      {"C:\\UP/NEW.ZIP", "ZIP"},              // "/" is no separator here
      {"DIR\\" + longDir + ".ZIP", ""},       // the dot lies past character 79
      {std::string(76, 'N') + ".ZIP", "ZI"},  // cut at 79 mid-extension
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extensionOf(c.in), c.want) << c.in;
  }
}

TEST(LastExtensionOfTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"NOTES.ZIP.TXT", "TXT"},         // the last dot counts
      {"INNER.ZIP_README.TXT", "TXT"},  // a type-like start is no type
      {"A.TAR.GZ", "GZ"},
      {"game.lzh", "LZH"},
      {"A.ZIPX", "ZIPX"},      // whole, never cut to three
      {"NEW.ZIP~1/GAME", ""},  // the dot lies in the directory
      {"NEW.ZIP~1/GAME.DAT", "DAT"},
      {"DIR.X/", ""},
      {"GAME.", ""},
      {"L3NOEXT", ""},
      {"", ""},
      {".ZIP", "ZIP"},
      {"A\\B.ARJ", "ARJ"},  // "\\" is no separator in a Linux name
      {std::string(200, 'N') + ".ARJ", "ARJ"},  // no cut at 79
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lastExtensionOf(c.in), c.want) << c.in;
  }
}

std::vector<std::string> allLines(std::string_view bytes) {
  LineReader reader(bytes);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(&line)) lines.push_back(line);
  // The failing call has cleared the line too, so nothing of the last line is left in it.
  EXPECT_TRUE(line.empty());
  // Asking again after the end must go on giving false, whether a Ctrl-Z or the last byte ended
  // the text.
  EXPECT_FALSE(reader.next(&line));
  return lines;
}

TEST(LineReaderTest, Table) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string bytes;
    Lines want;
  };
  // Of the 300 characters 255 are kept; the other 45 must vanish without making a second line.
  const std::string longLine(300, 'x');
  const std::vector<Case> cases = {
      {"cr", "A\rB\r", {"A", "B"}},
      {"cr lf", "A\r\nB\r\n", {"A", "B"}},
      {"lone lf ends a line", "A\nB\nC", {"A", "B", "C"}},
      {"lone lf at the end", "A\nB\n", {"A", "B"}},
      {"lf cr is two line ends", "A\n\rB", {"A", "", "B"}},
      {"cr cr is an empty line", "A\r\rB\r", {"A", "", "B"}},
      {"cr lf lf: the second lf ends an empty line",
       "A\r\n\nB",
       {"A", "", "B"}},
      {"lf lf is an empty line", "A\n\nB", {"A", "", "B"}},
      {"only lf", "\n", {""}},
      {"mixed ends", "A\r\nB\nC\rD", {"A", "B", "C", "D"}},
      {"last line without cr", "A\r\nB", {"A", "B"}},
      {"empty file", "", {}},
      {"only cr", "\r", {""}},
      {"ctrl-z ends the file",
       "A\r\nB\x1a"
       "C\r\nD\r\n",
       {"A", "B"}},
      {"ctrl-z at a line start",
       "A\r\n\x1a"
       "B\r\n",
       {"A"}},
      {"ctrl-z first",
       "\x1a"
       "A",
       {}},
      {"255 cut", longLine + "\r\nB", {std::string(255, 'x'), "B"}},
      {"255 cut up to a lone lf",
       longLine + "\nB",
       {std::string(255, 'x'), "B"}},
      {"exactly 255", std::string(255, 'y') + "\r", {std::string(255, 'y')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allLines(c.bytes), c.want) << c.name;
  }
}

TEST(FileInDirectoryTest, DosDirectoriesAreCutLinuxOnesJoinedWithSlash) {
  // 95 characters, well past 79, so a cut wrongly made on a Linux path would show.
  const std::string deep = "/srv/" + std::string(90, 'd');
  struct Case {
    std::string directory, expected;
  };
  // The long DOS case joins to 73 + 11 = 84 characters; the cut drops five, and the path ends in
  // "\PELLA".
  const Case cases[] = {
      {"C:\\PELLAX", "C:\\PELLAX\\PELLAX.CFG"},
      {"", "\\PELLAX.CFG"},  // unset: the current drive's root
      {"C:\\" + std::string(70, 'P'),
       ("C:\\" + std::string(70, 'P') + "\\PELLAX.CFG").substr(0, 79)},
      {"/srv/bbs/PELLAX", "/srv/bbs/PELLAX/PELLAX.CFG"},
      {deep, deep + "/PELLAX.CFG"},  // no DOS cut for a Linux path
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileInDirectory(c.directory, "PELLAX.CFG"), c.expected)
        << c.directory;
  }
}

}  // namespace
}  // namespace pellax
