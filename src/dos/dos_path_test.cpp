#include "dos/dos_path.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pellax {
namespace {

constexpr size_t npos = std::string_view::npos;

TEST(DosPathPartsTest, LastSeparatorAndComponent) {
  struct Case {
    std::string_view path;
    size_t separator;       // lastDosSeparator
    std::string_view last;  // lastDosComponent
  };
  const Case cases[] = {
      {"C:\\FILES\\UP\\NEW.ZIP", 11, "NEW.ZIP"},
      {"C:/FILES/UP/NEW.ZIP", 11, "NEW.ZIP"},
      {"C:\\FILES/UP\\NEW.ZIP", 11, "NEW.ZIP"},  // mixed
      {"UP/SUB\\NEW.ZIP", 6, "NEW.ZIP"},
      {"C:NEW.ZIP", 1, "NEW.ZIP"},  // the drive's colon
      {"\\NEW.ZIP", 0, "NEW.ZIP"},
      {"NEW.ZIP", npos, "NEW.ZIP"},
      {"C:\\FILES\\", 8, ""},
      {"C:", 1, ""},
      {"", npos, ""},
      {"clamd:/run/clamd.ctl", 10, "clamd.ctl"},
      {"/usr/bin/clamscan", 8, "clamscan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(lastDosSeparator(c.path), c.separator);
    EXPECT_EQ(lastDosComponent(c.path), c.last);
  }
}

TEST(DosPathPartsTest, DirectoryOf) {
  struct Case {
    std::string_view path;
    std::string_view directory;
  };
  const Case cases[] = {
      {"C:\\LOGS\\PELLAX.LOG", "C:\\LOGS"},
      {"C:/LOGS/PELLAX.LOG", "C:/LOGS"},
      {"LOGS\\SUB/PELLAX.LOG", "LOGS\\SUB"},
      {"C:\\PELLAX.LOG", "C:\\"},  // a drive's root keeps its "\"
      {"\\PELLAX.LOG", "\\"},      // so does the current drive's
      {"/PELLAX.LOG", "/"},
      {"C:PELLAX.LOG", "C:"},  // the drive's current directory
      {"PELLAX.LOG", ""},      // the current directory
      {"", ""},
      {"C:\\LOGS\\", "C:\\LOGS"},
      // Past its first two characters a colon is no drive's.
      {"AB:PELLAX.LOG", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(dosDirectoryOf(c.path), c.directory);
  }
}

}  // namespace
}  // namespace pellax
