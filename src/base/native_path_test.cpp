#include "base/native_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pellax {
namespace {

TEST(NativePathTest, PartsOfAPath) {
  struct Case {
    std::string_view path;
    std::string_view name;       // nativeNameOf
    std::string_view directory;  // nativeDirectoryPart
    std::string_view parent;     // nativeParentOf
  };
  const Case cases[] = {
      {"/srv/bbs/up/NEW.ZIP", "NEW.ZIP", "/srv/bbs/up", "/srv/bbs/up"},
      {"work/INNER.ARJ", "INNER.ARJ", "work", "work"},
      {"NEW.ZIP", "NEW.ZIP", "", "."},
      {"/NEW.ZIP", "NEW.ZIP", "", "/"},
      {"/srv/up/", "", "/srv/up", "/srv/up"},
      {"/", "", "", "/"},
      {"", "", "", "."},
      {"a//b", "b", "a/", "a/"},
      // Only "/" separates a native path: a backslash or a colon is a
      // character of the name.
      {"/srv/up\\NEW.ZIP", "up\\NEW.ZIP", "/srv", "/srv"},
      {"C:NEW.ZIP", "C:NEW.ZIP", "", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(nativeNameOf(c.path), c.name);
    EXPECT_EQ(nativeDirectoryPart(c.path), c.directory);
    EXPECT_EQ(nativeParentOf(c.path), c.parent);
  }
}

}  // namespace
}  // namespace pellax
