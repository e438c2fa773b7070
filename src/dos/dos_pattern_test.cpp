/*
 * Runs two tables, one through matchesDosPattern and one through isDosName. Both functions are
 * pure, so rows can stand in any order. A failed EXPECT lets the loop go on and its message names
 * the row, so one run shows all failing rows.
 */
#include "dos/dos_pattern.h"

#include <gtest/gtest.h>

namespace pellax {
namespace {

// Near pairs fix the boundaries: "A?.ZIP" takes "A.ZIP" and "AB.ZIP" but not "ABC.ZIP", whose
// third character is left over. "FOO.ZIP" fails on "FOO.ZIP.ZIP" because the last dot makes that
// name's stem "FOO.ZIP".
TEST(DosPatternTest, MatchTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "A.ZIP", true},
      {"*.*", "README", true},
      {"*.*", "X.Y", true},
      {"*", "README", true},
      {"*", "A.ZIP", false},
      {"*.", "README", true},
      {"*.", "A.ZIP", false},
      {"*.ZIP", "A.ZIP", true},
      {"*.ZIP", "a.zip", true},
      {"*.zip", "LONGNAME.ZIP", true},
      {"*.ZIP", "A.ZI", false},
      {"*.ZIP", "A.ZIPX", false},
      {"*.ZIP", "ZIP", false},
      {"A?.ZIP", "AB.ZIP", true},
      {"A?.ZIP", "A.ZIP", true},  // "?" takes the blank past the end
      {"A?.ZIP", "ABC.ZIP", false},
      {"A?.ZIP", "B.ZIP", false},
      {"?.*", "AB", false},
      {"??????.?", "ABC.D", true},
      {"A?B", "AB", false},  // a blank in the middle is not a blank at the end
      {"A*B.ZIP", "AXYZ.ZIP", true},  // after "*" the part is ignored
      {"FOO.ZIP", "foo.zip", true},
      {"FOO.ZIP", "FOO.ZIP.ZIP", false},
      {"*.GZ", "A.TAR.GZ", true},  // the last "." splits
      {"*.*", ".HIDDEN", true},
      {"*", ".HIDDEN", true},  // a leading "." does not split
      {"", "", true},
      {"", "A", false},
      {"A.*", "A", true},
      {"A.?", "A", true},
      {"A.", "A", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesDosPattern(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

// The two rows of punctuation together hold all 14 marks that isDosNameCharacter accepts, more
// than one 8.3 name has room for. A mark added there needs a place here to be covered.
TEST(DosPatternTest, DosNameTable) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"A", true},
      {"ABCDEFGH", true},
      {"ABCDEFGH.ZIP", true},
      {"a.b", true},
      {"!#$%&()-.@^_", true},
      {"{}~.X", true},
      {"ABCDEFGHI", false},
      {"A.ZIPX", false},
      {"A.", false},
      {".A", false},
      {"", false},
      {"A.B.C", false},
      {"A B.ZIP", false},
      {"A\"B", false},
      {"A'B", false},
      {"A`B", false},
      {"A;B", false},
      {"A>B", false},
      {"A*", false},
      {"A+B", false},
      {"A\xC3\xA9", false},
      {"A\tB", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDosName(c.name), c.valid) << "name \"" << c.name << "\"";
  }
}

}  // namespace
}  // namespace pellax
