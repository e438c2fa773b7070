/*
 * Checks exitMeaning against one table of program names, exit code words and expected texts. The
 * rows pair a normal end's code with the program that gave it, and put a signal's word beside
 * programs whose own codes must then play no part.
 */
#include "tools/exit_meaning.h"

#include <gtest/gtest.h>

namespace pellax {
namespace {

// A signal's word has a non-zero high byte: 0x0209 is high byte 2 and signal 9, while 0x0240
// carries 0x40 = 64, a number without a name in the table.
TEST(ExitMeaningTest, Table) {
  struct Case {
    std::string program;
    uint16_t word;
    std::string meaning;
  } cases[] = {
      {"/usr/bin/unzip", 9, "not a ZIP archive"},
      {"/usr/bin/unzip", 11, "no matching files"},
      {"/usr/bin/unzip", 50, "disk full"},
      {"/usr/bin/unzip", 51, "unexpected end of archive"},
      {"/usr/bin/unzip", 82, "wrong password"},
      {"C:\\TOOLS\\UNZIP.EXE", 9, "not a ZIP archive"},  // a DOS name
      {"/usr/bin/clamscan", 1, "virus found"},
      {"/usr/bin/clamscan", 2, "scanner error, not a virus"},
      {"/usr/bin/clamdscan", 2, "scanner error, not a virus"},
      {"clamd:/run/clamav/clamd.ctl", 2, "scanner error, not a virus"},
      {"CLAMD:C:\\RUN\\CLAMD.CTL", 1, "virus found"},
      {"/usr/bin/7z", 2, "fatal error"},
      {"/usr/bin/7za", 2, "fatal error"},
      {"/usr/bin/arj", 3, "CRC error"},
      // A code of one program is not another's: clamscan has no 9.
      {"/usr/bin/clamscan", 9, ""},
      {"/usr/local/bin/myscan", 1, ""},
      {"/usr/bin/unzip", 0x0209, "ended by signal 9 (SIGKILL)"},
      {"/usr/bin/clamscan", 0x020F, "ended by signal 15 (SIGTERM)"},
      {"/usr/bin/unzip", 0x0102, "ended by signal 2 (SIGINT)"},
      {"/usr/bin/unzip", 0x0240, "ended by signal 64 (SIG64)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exitMeaning(c.program, c.word), c.meaning)
        << c.program << " " << c.word;
  }
}

}  // namespace
}  // namespace pellax
