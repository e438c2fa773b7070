#include "os/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace pellax {
namespace {

TEST(ShownPathTest, NamesWhatIsBeneathWithTheCallersSeparator) {
  struct Case {
    ShownPath shown;
    const char* relative;
    const char* want;
  } cases[] = {
      {{"C:\\WORK", '\\'}, "", "C:\\WORK"},
      {{"C:\\WORK", '\\'}, "A.ZIP", "C:\\WORK\\A.ZIP"},
      {{"C:\\WORK", '\\'}, "SUB/DEEP/A.ZIP", "C:\\WORK\\SUB\\DEEP\\A.ZIP"},
      // A root that ends in a separator gets no second one.
      {{"C:\\", '\\'}, "A.ZIP", "C:\\A.ZIP"},
      {{"C:/", '\\'}, "SUB/A", "C:/SUB\\A"},
      // No name of the directory itself: the path beneath alone.
      {{"", '\\'}, "SUB/A", "SUB\\A"},
      {{"/srv/up", '/'}, "x/y", "/srv/up/x/y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown.beneath(c.relative), c.want)
        << c.shown.text << " + " << c.relative;
  }
}

TEST(SystemErrorTest, IsAnExceptionThatTellsItsOperation) {
  SystemError error;
  error.error = ENOENT;
  error.operation = "opening";
  error.nativePath = "/nowhere/x";
  try {
    throw error;
  } catch (const std::exception& caught) {
    EXPECT_STREQ(caught.what(), "opening");
  }
  EXPECT_EQ(errnoText(ENOENT), "No such file or directory");
}

}  // namespace
}  // namespace pellax
