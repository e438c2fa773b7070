/*
 * Runs PosixSystem against a real temporary directory and checks what it returns, what it throws
 * and what it leaves on disk. The fixture makes the same four entries anew for each test: a
 * three-byte file, a directory, a symbolic link to the file and a FIFO. The names NONE and NODIR
 * are never created, so they serve as what is missing. Failures that are thrown go through one
 * table and failureOf; the other tests check returned values and then look at the disk again, to
 * see that links were not followed and existing entries were left alone.
 */
#include "os/posix_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace pellax {
namespace {

using testing::makeDirectories;
using testing::pathExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The SystemError that step throws; nullopt when it throws none.
std::optional<SystemError> failureOf(const std::function<void()>& step) {
  // Only a SystemError is turned into a value. Any other exception passes through and fails the
  // test that called.
  try {
    step();
  } catch (const SystemError& failure) {
    return failure;
  }
  return std::nullopt;
}

// gtest constructs a new fixture for each test, so a test may add or remove entries without
// disturbing the next one. system_ is declared after dir_ and is therefore destroyed before the
// directory.
class PosixSystemTest : public ::testing::Test {
 protected:
  PosixSystemTest() {
    writeFile(dir_.at("FILE"), "abc");
    makeDirectories(dir_.at("DIR"));
    fs::create_symlink(dir_.at("FILE"), dir_.at("LINK"));
    // EXPECT and not ASSERT, because ASSERT returns from the enclosing function in a way a
    // constructor does not allow.
    EXPECT_EQ(mkfifo(dir_.at("FIFO").c_str(), 0600), 0);
  }

  TempDir dir_;
  PosixSystem system_;
};

// Every fatal failure is a SystemError of the kind its caller needs to tell
// the host's error numbers apart, naming the operation and the native path.
TEST_F(PosixSystemTest, FailuresTellTheirKind) {
  using Kind = SystemError::Kind;
  // The steps run later, in the loop below, in table order and on the same directory. Each must
  // fail without changing the entries, or a later case would meet a different state. An error of 0
  // is only a filler where the kind is not kErrno.
  struct Case {
    const char* what;
    std::function<void()> step;
    Kind kind;
    int error;  // checked for kErrno
    const char* operation;
    std::string nativePath;
  } cases[] = {
      {"missing file",
       [&] { system_.openFile(dir_.at("NONE"), OpenMode::kRead); },
       Kind::kErrno, ENOENT, "opening", dir_.at("NONE")},
      {"missing directory on the way",
       [&] { system_.openFile(dir_.at("NODIR/X"), OpenMode::kCreate); },
       Kind::kMissingDirectory, 0, "creating", dir_.at("NODIR/X")},
      {"a directory opened as a file",
       [&] { system_.openFile(dir_.at("DIR"), OpenMode::kRead); },
       Kind::kRefused, 0, "opening", dir_.at("DIR")},
      {"a FIFO nobody writes",
       [&] { system_.openFile(dir_.at("FIFO"), OpenMode::kAppend); },
       Kind::kRefused, 0, "opening", dir_.at("FIFO")},
      {"a link where none may be followed",
       [&] {
         // LINK names a regular file that exists, so it is the refusal to follow, not a missing
         // target, that has to make this fail.
         system_.openFile(dir_.at("LINK"), OpenMode::kAppendOrCreateNoFollow);
       },
       Kind::kRefused, 0, "opening", dir_.at("LINK")},
      {"a record past the end",
       [&] {
         // FILE holds 3 bytes, so a request for 4 cannot be met from any position in it.
         char buffer[4];
         system_.openFile(dir_.at("FILE"), OpenMode::kRead)
             ->readRecord(1, buffer, 4);
       },
       Kind::kReadPastEnd, 0, "reading", dir_.at("FILE")},
      {"a write after close",
       [&] {
         // The file is kept in a variable so that the object outlives its close; the expected
         // operation is "writing", so the failure must come from the write and not from the close.
         auto file = system_.openFile(dir_.at("FILE"), OpenMode::kAppend);
         file->close();
         file->write("x", 1);
       },
       Kind::kNotOpenForOutput, 0, "writing", dir_.at("FILE")},
      {"a write to a file open for reading",
       [&] {
         // A plain write on a read-only descriptor gives EBADF on Linux; callers are to see EACCES
         // here.
         system_.openFile(dir_.at("FILE"), OpenMode::kRead)->write("x", 1);
       },
       Kind::kErrno, EACCES, "writing", dir_.at("FILE")},
      {"an exclusive lock on a file open for reading",
       [&] {
         // The temporary file object lives until the end of the full expression, so it is still
         // open while the lock is asked for.
         system_.openFile(dir_.at("FILE"), OpenMode::kRead)
             ->lockWhole(LockMode::kExclusive, LockWait{});
       },
       Kind::kRefused, 0, "locking", dir_.at("FILE")},
      {"entering a link without following it",
       [&] { system_.changeDirectory(dir_.at("LINK"), Look::kNoFollow); },
       Kind::kRefused, 0, "changing directory to", dir_.at("LINK")},
      {"entering what is not there",
       [&] { system_.changeDirectory(dir_.at("NONE"), Look::kFollow); },
       Kind::kMissingDirectory, 0, "changing directory to", dir_.at("NONE")},
      {"locking a missing directory",
       [&] { system_.lockDirectory(dir_.at("NONE"), nullptr); },
       Kind::kMissingDirectory, 0, "locking", dir_.at("NONE")},
      {"removing a missing file in a directory that exists",
       [&] { system_.removeEntry(dir_.at("NONE")); }, Kind::kErrno, ENOENT,
       "deleting", dir_.at("NONE")},
      {"removing where the directory is missing",
       [&] { system_.removeEntry(dir_.at("NODIR/X")); },
       Kind::kMissingDirectory, 0, "deleting", dir_.at("NODIR/X")},
      {"removing a directory as an entry",
       [&] { system_.removeEntry(dir_.at("DIR")); }, Kind::kErrno, EISDIR,
       "deleting", dir_.at("DIR")},
      {"a directory in a missing directory",
       [&] {
         system_.makeDirectory(dir_.at("NODIR/NEW"), 0700, Umask::kApplied);
       },
       Kind::kMissingDirectory, 0, "creating directory", dir_.at("NODIR/NEW")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<SystemError> failure = failureOf(c.step);
    // ASSERT ends the whole test here, since the checks below dereference the optional.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, c.kind);
    if (c.kind == Kind::kErrno) {
      EXPECT_EQ(failure->error, c.error);
    }
    EXPECT_EQ(failure->operation, c.operation);
    EXPECT_EQ(failure->nativePath, c.nativePath);
    // The system names no path in the caller's words unless given them.
    EXPECT_EQ(failure->shownAs, "");
  }
}

TEST_F(PosixSystemTest, OneLookTellsWhatStandsThere) {
  EntryLook file = system_.lookAt(dir_.at("FILE"), Look::kNoFollow);
  EXPECT_EQ(file.kind, EntryKind::kRegular);
  EXPECT_EQ(file.size, 3u);
  // A symbolic link does not count as a hard link, so LINK leaves the count at 1.
  EXPECT_EQ(file.links, 1u);
  EXPECT_EQ(file.owner, static_cast<uint32_t>(geteuid()));
  EXPECT_TRUE(file.identity.valid);
  EXPECT_NE(file.changedNs, 0);
  EXPECT_EQ(system_.lookAt(dir_.at("LINK"), Look::kNoFollow).kind,
            EntryKind::kLink);
  // Followed, the link is the file it names.
  EXPECT_EQ(system_.lookAt(dir_.at("LINK"), Look::kFollow).identity,
            file.identity);
  // kFresh follows links too: the identity is that of FILE, not of LINK.
  EXPECT_EQ(system_.lookAt(dir_.at("LINK"), Look::kFresh).identity,
            file.identity);
  EXPECT_EQ(system_.lookAt(dir_.at("FIFO"), Look::kFollow).kind,
            EntryKind::kOther);
  // A missing entry is an answer here, not an exception: the kind is kNone and the error number
  // comes with it.
  EntryLook none = system_.lookAt(dir_.at("NONE"), Look::kFollow);
  EXPECT_EQ(none.kind, EntryKind::kNone);
  EXPECT_EQ(none.error, ENOENT);
  EXPECT_FALSE(none.identity.valid);
}

TEST_F(PosixSystemTest, ListsNamesAndKindsWithoutFollowing) {
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(system_.listDirectory(dir_.path(), &entries));
  std::vector<std::string> seen;
  for (const DirectoryEntry& entry : entries) {
    const char* kind = entry.kind == EntryKind::kRegular     ? "file"
                       : entry.kind == EntryKind::kDirectory ? "dir"
                       : entry.kind == EntryKind::kLink      ? "link"
                                                             : "other";
    seen.push_back(entry.name + " " + kind);
  }
  // The order in which a directory is read is unspecified, so the names are sorted before they are
  // compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"DIR dir", "FIFO other",
                                            "FILE file", "LINK link"}));
  // entries still holds the four from the first call, so finding it empty afterwards shows that a
  // failed listing clears it.
  EXPECT_FALSE(system_.listDirectory(dir_.at("NONE"), &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(system_.listDirectory(dir_.at("FILE"), &entries));
}

// Make and link never replace nor follow what stands under the new name.
TEST_F(PosixSystemTest, MakeAndLinkLeaveWhatStandsThere) {
  // With kIgnored the mode must arrive whole; a umask of 077, if applied, would leave 0700 of
  // 0711.
  EXPECT_TRUE(system_.makeDirectory(dir_.at("NEW"), 0711, Umask::kIgnored));
  struct stat info;
  ASSERT_EQ(stat(dir_.at("NEW").c_str(), &info), 0);
  // st_mode also carries the file type, which the mask 0777 takes off.
  EXPECT_EQ(info.st_mode & 0777, 0711u);
  // NEW was made just above; with the fixture's entries this tries a directory, a file, a link and
  // a FIFO as the taken name.
  for (const char* taken : {"NEW", "FILE", "LINK", "FIFO"}) {
    SCOPED_TRACE(taken);
    EXPECT_FALSE(system_.makeDirectory(dir_.at(taken), 0700, Umask::kApplied));
    EXPECT_FALSE(system_.makeLink(dir_.at("FILE"), dir_.at(taken)));
  }
  EXPECT_EQ(readFile(dir_.at("FILE")), "abc");
  // A link is linked itself, not its target.
  ASSERT_TRUE(system_.makeLink(dir_.at("LINK"), dir_.at("SECOND")));
  // Had the link been followed, SECOND would be another name of FILE and its kind kRegular.
  EXPECT_EQ(system_.lookAt(dir_.at("SECOND"), Look::kNoFollow).kind,
            EntryKind::kLink);
}

TEST_F(PosixSystemTest, RemoveTreeTakesAWholeTreeAndFollowsNoLink) {
  writeFile(dir_.at("TREE/SUB/A.TXT"), "a");
  // OUT leads from the tree to DIR, so a removal that followed it would take KEEP, written next,
  // as well.
  fs::create_symlink(dir_.at("DIR"), dir_.at("TREE/SUB/OUT"));
  writeFile(dir_.at("DIR/KEEP"), "k");
  system_.removeTree(dir_.at("TREE"), ShownPath{"C:\\TREE", '\\'});
  EXPECT_FALSE(pathExists(dir_.at("TREE")));
  EXPECT_EQ(readFile(dir_.at("DIR/KEEP")), "k");
  // A link is removed, never what it names; nothing there is no error.
  system_.removeTree(dir_.at("LINK"), ShownPath{"C:\\LINK", '\\'});
  // Looked at without following, so that kNone means the link itself is gone.
  EXPECT_EQ(system_.lookAt(dir_.at("LINK"), Look::kNoFollow).kind,
            EntryKind::kNone);
  EXPECT_EQ(readFile(dir_.at("FILE")), "abc");
  // There is nothing to compare: the test passes if this returns, as an exception would fail it.
  system_.removeTree(dir_.at("NONE"), ShownPath{"C:\\NONE", '\\'});
}

}  // namespace
}  // namespace pellax
