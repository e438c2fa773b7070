/*
 * Builds a real tree in a temporary directory and checks what the walk and the single-file open
 * hand out. The fixture turns each result into one line, "shown path = content" or "! reason", so
 * a test compares order, naming, content and failure in one vector. Contents are read through the
 * descriptor each file object owns, which also proves that the descriptor handed out is usable.
 * The tests cover links and FIFOs, unopenable roots, a tree 300 levels deep under a descriptor
 * count, and the open of one path.
 */
#include "os/file_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/posix_system.h"
#include "testing/run_checks.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace pellax {
namespace {

using pellax::testing::makeDirectories;
using pellax::testing::openDescriptors;
using pellax::testing::TempDir;
using pellax::testing::writeFile;

// A file of another class gives a text that matches no expected content, so the comparison fails
// with a message instead of a crash. A read error ends the loop just as the end of the file does,
// leaving the content short.
std::string contentOf(const PassableFile& file) {
  auto* native = dynamic_cast<const NativePassableFile*>(&file);
  if (native == nullptr) return "(not native)";
  std::string content;
  char buffer[256];
  ssize_t got;
  off_t offset = 0;
  // pread takes its own offset and leaves the descriptor's position alone, so the content can be
  // read again from the start.
  while ((got = pread(native->descriptor(), buffer, sizeof buffer, offset)) >
         0) {
    content.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  return content;
}

// dir/c holds WORK; the walks name what they give as the DOS view does:
// "C:" and the native path below it, a backslash between components.
class FileWalkTest : public ::testing::Test {
 protected:
  FileWalkTest() { makeDirectories(dir_.at("c/WORK")); }

  // Every path the walk of dir/relative gives with its content, then its
  // failure.
  std::vector<std::string> walk(const std::string& relative) {
    std::vector<std::string> seen;
    std::unique_ptr<RegularFileWalk> files =
        system_.walkRegularFiles(dir_.at(relative), shown(relative));
    // Each file is destroyed before the next is asked for, so its descriptor is closed by then.
    // The failure is read only after next() gives null, because null alone does not tell a
    // finished walk from a failed one.
    while (std::unique_ptr<PassableFile> file = files->next()) {
      seen.push_back(file->shownAs() + " = " + contentOf(*file));
    }
    if (!files->failure().empty()) seen.push_back("! " + files->failure());
    return seen;
  }

  // dir/c/X/Y shown as C:\X\Y.
  static ShownPath shown(std::string_view relative) {
    std::string text(relative);
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
    // Only the drive letter is replaced: "c/WORK/SUB" becomes "c\WORK\SUB", and substr(1) keeps
    // "\WORK\SUB" to follow "C:". This must come after the slashes are turned, since the test
    // looks for a backslash.
    if (text.starts_with("c\\")) text = "C:" + text.substr(1);
    return ShownPath{text, '\\'};
  }

  TempDir dir_;
  PosixSystem system_;
};

TEST_F(FileWalkTest, GivesRegularFilesOnlyAndNeverFollowsALink) {
  // Made out of name order, so the expected order shows the sort. The sort compares bytes, so
  // "A.TXT" comes before "b.txt" as capitals precede small letters.
  writeFile(dir_.at("c/WORK/b.txt"), "b");
  writeFile(dir_.at("c/WORK/A.TXT"), "a");
  writeFile(dir_.at("c/WORK/SUB/C.TXT"), "c");
  writeFile(dir_.at("c/WORK/SUB/DEEP/D.TXT"), "d");
  makeDirectories(dir_.at("c/WORK/EMPTY"));
  writeFile(dir_.at("c/OUTSIDE/SECRET.TXT"), "secret");
  fs::create_symlink(dir_.at("c/OUTSIDE/SECRET.TXT"), dir_.at("c/WORK/LINK"));
  fs::create_symlink(dir_.at("c/OUTSIDE"), dir_.at("c/WORK/DIRLINK"));
  // Leads from SUB up to c, which holds WORK again; a walk that followed it would come round to
  // the same files without end.
  fs::create_symlink("../..", dir_.at("c/WORK/SUB/UP"));
  fs::create_symlink("NOWHERE", dir_.at("c/WORK/DANGLING"));
  // Nothing ever writes to these FIFOs, so a blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(dir_.at("c/WORK/FIFO").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir_.at("c/WORK/SUB/FIFO2").c_str(), 0600), 0);

  // A directory's files in name order, then its subdirectories.
  EXPECT_EQ(walk("c/WORK"), (std::vector<std::string>{
                                "C:\\WORK\\A.TXT = a",
                                "C:\\WORK\\b.txt = b",
                                "C:\\WORK\\SUB\\C.TXT = c",
                                "C:\\WORK\\SUB\\DEEP\\D.TXT = d",
                            }));
  // The directory itself may be a link (a sysop's choice); a name shown
  // with its separator already at the end gets no second one.
  fs::create_symlink(dir_.at("c/WORK/SUB"), dir_.at("c/SUBLINK"));
  EXPECT_EQ(walk("c/SUBLINK/"), (std::vector<std::string>{
                                    "C:\\SUBLINK\\C.TXT = c",
                                    "C:\\SUBLINK\\DEEP\\D.TXT = d",
                                }));
  // Native names, "/" between them, as shown with "/".
  std::unique_ptr<RegularFileWalk> files =
      system_.walkRegularFiles(dir_.at("c/WORK/SUB"), ShownPath{"SUB", '/'});
  // SUB's own file comes before anything in DEEP, so one call is enough to see the separator used.
  std::unique_ptr<PassableFile> first = files->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->shownAs(), "SUB/C.TXT");
}

TEST_F(FileWalkTest, AMissingDirectoryEndsTheWalkWithItsReason) {
  writeFile(dir_.at("c/PLAIN.TXT"), "plain");
  // The root is opened when the walk is made, but the error surfaces only here: next() gives null
  // at once and failure() holds the reason.
  EXPECT_EQ(walk("c/NONE"),
            (std::vector<std::string>{
                "! cannot open C:\\NONE: No such file or directory"}));
  EXPECT_EQ(walk("c/NONE/DEEPER"),
            (std::vector<std::string>{
                "! cannot open C:\\NONE\\DEEPER: No such file or directory"}));
  // The root is opened with O_DIRECTORY, so a plain file is refused with ENOTDIR.
  EXPECT_EQ(walk("c/PLAIN.TXT"),
            (std::vector<std::string>{
                "! cannot open C:\\PLAIN.TXT: Not a directory"}));
  // An empty directory is no failure: the walk gives neither a file nor a reason.
  EXPECT_EQ(walk("c/WORK"), (std::vector<std::string>{}));
}

TEST_F(FileWalkTest, DepthCostsNoDescriptors) {
  // 300 levels, then a sibling that is only reached by climbing back.
  std::string deep = dir_.at("c/WORK/A");
  for (int i = 0; i < 300; ++i) deep += "/D";
  writeFile(deep + "/BOTTOM.TXT", "bottom");
  writeFile(dir_.at("c/WORK/B/AFTER.TXT"), "after");

  int before = openDescriptors();
  std::unique_ptr<RegularFileWalk> files =
      system_.walkRegularFiles(dir_.at("c/WORK"), shown("c/WORK"));
  // WORK and the levels under it hold no files, so this single call descends all the way to
  // BOTTOM.TXT.
  std::unique_ptr<PassableFile> bottom = files->next();
  ASSERT_TRUE(bottom);
  EXPECT_EQ(contentOf(*bottom), "bottom");
  // Each of the 300 levels adds two characters, "\D": 9 + 600 + 11 = 620.
  EXPECT_EQ(bottom->shownAs().size(), std::string("C:\\WORK\\A").size() +
                                          300 * 2 +
                                          std::string("\\BOTTOM.TXT").size());
  // The walk's directory and the file handed out.
  EXPECT_LE(openDescriptors(), before + 2);
  // The file owns its descriptor apart from the walk, so it must go before the count can return to
  // where it began.
  bottom.reset();
  // Climbs from the deepest level back to WORK through "..", comparing each directory's identity
  // on the way, then enters B.
  std::unique_ptr<PassableFile> after = files->next();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->shownAs(), "C:\\WORK\\B\\AFTER.TXT");
  after.reset();
  EXPECT_FALSE(files->next());
  EXPECT_EQ(files->failure(), "");
  // The walk object is still alive here; it drops its last directory descriptor when it leaves the
  // root, not when it is destroyed.
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FileWalkTest, OpenPassableFileTakesOnlyARegularFile) {
  writeFile(dir_.at("c/UP/NEW.ZIP"), "zip");
  fs::create_symlink(dir_.at("c/UP/NEW.ZIP"), dir_.at("c/UP/LINK.ZIP"));
  ASSERT_EQ(mkfifo(dir_.at("c/UP/FIFO.ZIP").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string want;  // the content, or "! " and the reason
  };
  // A directory or a FIFO does open for reading, and is then refused by its type, with errno 0
  // standing for "not a regular file". The link is refused by the open itself, with ELOOP.
  const std::vector<Case> cases = {
      {"c/UP/NEW.ZIP", "zip"},
      {"c/UP/new.zip", "! No such file or directory"},  // no case-blind look
      {"c/UP/LINK.ZIP", "! a symbolic link, never followed"},
      {"c/UP/FIFO.ZIP", "! not a regular file"},  // and no hang
      {"c/UP", "! not a regular file"},
      {"c/UP/NONE.ZIP", "! No such file or directory"},
      {"c/NONE/NEW.ZIP", "! No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string failure;
    const std::string shownAs = shown(c.path).text;
    std::unique_ptr<PassableFile> file =
        system_.openPassableFile(dir_.at(c.path), shownAs, &failure);
    // The path is printed on a mismatch, since all cases share this one line.
    EXPECT_EQ(file ? contentOf(*file) : "! " + failure, c.want) << c.path;
    if (file) {
      EXPECT_EQ(file->shownAs(), shownAs);
    }
  }
}

}  // namespace
}  // namespace pellax
