/*
 * Runs a table of inputs through both display modes and compares the whole result, with the case
 * name printed on failure. Escape sequences lose only their control bytes, so the rest of their
 * text still shows. The cases also tell a C1 control given as one raw byte from the same control
 * in two UTF-8 bytes.
 */
#include "base/printable.h"

#include <gtest/gtest.h>

namespace pellax {
namespace {

TEST(PrintableTest, ControlsShowAsQuestionMarks) {
  // The text fields are std::string because one case holds a zero byte, which needs an explicit
  // length.
  struct Case {
    const char* name;
    std::string text;
    Shown as;
    std::string shown;
  } cases[] = {
      {"plain text", "HELLO.TXT: OK", Shown::kOutput, "HELLO.TXT: OK"},
      {"tab and line feed kept in output", "a\tb\n", Shown::kOutput, "a\tb\n"},
      {"window title", "\x1b]0;ALL CLEAN\x07", Shown::kOutput,
       "?]0;ALL CLEAN?"},
      {"clear screen", "\x1b[2J", Shown::kOutput, "?[2J"},
      {"carriage return, backspace, NUL", std::string("a\rb\bc\0d", 7),
       Shown::kOutput, "a?b?c?d"},
      {"DEL", "a\x7f", Shown::kOutput, "a?"},
      {"raw C1 CSI",
       "\x9b"
       "31m",
       Shown::kOutput, "?31m"},
      {"every raw C1 byte", "\x80\x85\x9f", Shown::kOutput, "???"},
      {"UTF-8 C1 is one character",
       "\xc2\x9b"
       "31m",
       Shown::kOutput, "?31m"},
      {"UTF-8 letters kept", "caf\xc3\xa9 \xc2\xa0", Shown::kOutput,
       "caf\xc3\xa9 \xc2\xa0"},
      {"a lone lead byte at the end", "a\xc2", Shown::kOutput, "a\xc2"},
      {"names: tab and line feed too", "a\tb\nc", Shown::kName, "a?b?c"},
      {"names: every byte above ASCII", "caf\xc3\xa9\x9b", Shown::kName,
       "caf???"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.text, c.as), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace pellax
