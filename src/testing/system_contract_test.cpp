// The seam's contract for files and entries: opens, looks, listings, makes,
// removals, real paths and changes of directory.
#include "testing/system_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "os/system.h"

namespace pellax::testing {
namespace {

using Kind = SystemError::Kind;
using Names = std::vector<std::string>;

// A suite name of its own, so that the instantiation at the end covers just the cases written here
// on the shared fixture.
class SystemContractTest : public SystemContract {};

// One tree serves the whole table, so a refused open must leave nothing behind for the rows after
// it. A missing last name is ENOENT, but a missing directory before it is kMissingDirectory. The
// fifo has no other end open, so an open that waited for one would hang the test.
TEST_P(SystemContractTest, OpenKeepsRegularFilesOnlyAndSaysWhy) {
  buildTree();
  struct Case {
    const char* path;
    OpenMode mode;
    Kind kind;
    int error;  // checked for kErrno only
  } cases[] = {
      {"none", OpenMode::kRead, Kind::kErrno, ENOENT},
      {"nodir/none", OpenMode::kRead, Kind::kMissingDirectory, 0},
      {"nodir/none", OpenMode::kCreate, Kind::kMissingDirectory, 0},
      {"f/x", OpenMode::kRead, Kind::kErrno, ENOTDIR},
      {"sub", OpenMode::kRead, Kind::kRefused, 0},
      // Opened to write, a directory fails in the open, as EISDIR.
      {"sub", OpenMode::kAppendOrCreate, Kind::kErrno, EISDIR},
      {"sub", OpenMode::kReadWrite, Kind::kErrno, EISDIR},
      {"dirlink", OpenMode::kRead, Kind::kRefused, 0},
      {"fifo", OpenMode::kRead, Kind::kRefused, 0},
      {"fifo", OpenMode::kAppendOrCreate, Kind::kRefused, 0},
      {"link", OpenMode::kAppendOrCreateNoFollow, Kind::kRefused, 0},
      {"dead", OpenMode::kAppendOrCreateNoFollow, Kind::kRefused, 0},
      {"f", OpenMode::kCreateNew, Kind::kErrno, EEXIST},
      {"link", OpenMode::kCreateNew, Kind::kErrno, EEXIST},
      {"dead", OpenMode::kCreateNew, Kind::kErrno, EEXIST},
      {"sub", OpenMode::kCreateNew, Kind::kErrno, EEXIST},
      {"none", OpenMode::kAppend, Kind::kErrno, ENOENT},
      {"none", OpenMode::kReadWrite, Kind::kErrno, ENOENT},
  };
  for (const Case& c : cases) {
    // When nothing is thrown, failureOf gives kErrno with error -1. A row that expects another
    // kind then fails on the kind, and a kErrno row fails on the number.
    SystemError failure =
        failureOf([&] { system().openFile(at(c.path), c.mode); });
    EXPECT_EQ(failure.kind, c.kind) << c.path;
    if (c.kind == Kind::kErrno) {
      EXPECT_EQ(failure.error, c.error) << c.path;
    }
    // Without a throw there is no path or operation to check, and the row has failed already.
    if (failure.error != -1) {
      EXPECT_EQ(failure.nativePath, at(c.path)) << c.path;
      // A file made is "creating", any other open "opening"; the system
      // names no path in the caller's words unless given them.
      const bool makes =
          c.mode == OpenMode::kCreate || c.mode == OpenMode::kCreateNew;
      // kAppendOrCreate may make a file too, yet it counts as "opening".
      EXPECT_EQ(failure.operation, makes ? "creating" : "opening") << c.path;
      EXPECT_EQ(failure.shownAs, "") << c.path;
    }
  }
  // What the refusals left: nothing made, nothing cut.
  EXPECT_EQ(system().lookAt(at("none"), Look::kNoFollow).kind,
            EntryKind::kNone);
  // Still the 10 bytes of "0123456789", after the opens that tried to make or write f, directly or
  // through link.
  EXPECT_EQ(system().lookAt(at("f"), Look::kFollow).size, 10u);
}

TEST_P(SystemContractTest, FilesReadWriteAppendAndFollowALinkByName) {
  buildTree();
  auto file = system().openFile(at("new"), OpenMode::kCreate);
  file->write("hello", 5);
  // Overwrites the first byte in place: "hello" becomes "Jello" and the size stays 5.
  file->writeAt(0, "J", 1);
  EXPECT_EQ(file->size(), 5u);
  EXPECT_EQ(file->path(), at("new"));
  file->close();
  // The object outlives its close, and a write to it must throw rather than be lost.
  SystemError closed = failureOf([&] { file->write("x", 1); });
  EXPECT_EQ(closed.kind, Kind::kNotOpenForOutput);

  file = system().openFile(at("new"), OpenMode::kAppend);
  file->write(" world", 6);
  file->close();
  file = system().openFile(at("new"), OpenMode::kRead);
  char buffer[32] = {};
  // Asks for 32 bytes and gets the 11 there are, 5 and then 6 appended. The next read gives 0,
  // which is how the end is told.
  EXPECT_EQ(file->read(buffer, sizeof buffer), 11u);
  EXPECT_EQ(std::string(buffer, 11), "Jello world");
  EXPECT_EQ(file->read(buffer, sizeof buffer), 0u);
  // Reads by offset, whatever the sequential reads have used up: bytes 6 to 10 are "world".
  file->readRecord(6, buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  // 8 + 5 is 13, past the 11 bytes there are. A record that cannot be had whole is a failure, not
  // a short read.
  EXPECT_EQ(failureOf([&] { file->readRecord(8, buffer, 5); }).kind,
            Kind::kReadPastEnd);
  SystemError readOnly = failureOf([&] { file->write("x", 1); });
  // Only that the write throws is checked here; the kind is left open.
  EXPECT_NE(readOnly.error, -1);
  file.reset();

  // Through a link by name: the file it names is what is written.
  file = system().openFile(at("link"), OpenMode::kAppendOrCreate);
  file->write("!", 1);
  file->close();
  // The 10 bytes of f and the one written through the link.
  EXPECT_EQ(system().lookAt(at("f"), Look::kFollow).size, 11u);
  // kCreate cuts; kAppendOrCreate never does.
  system().openFile(at("f"), OpenMode::kAppendOrCreate)->close();
  EXPECT_EQ(system().lookAt(at("f"), Look::kFollow).size, 11u);
  system().openFile(at("f"), OpenMode::kCreate)->close();
  EXPECT_EQ(system().lookAt(at("f"), Look::kFollow).size, 0u);
}

TEST_P(SystemContractTest, AStampTellsOneStateFromAnother) {
  buildTree();
  // The two stamps come from separate opens with no change between them, so opening and reading
  // the stamp must not count as a change of state.
  FileStamp before = system().openFile(at("f"), OpenMode::kRead)->stamp();
  FileStamp again = system().openFile(at("f"), OpenMode::kRead)->stamp();
  EXPECT_TRUE(before.sameStateAs(again));
  EXPECT_EQ(before.size, 10u);
  EXPECT_EQ(before.identity, system().lookAt(at("f"), Look::kFollow).identity);
  // A second name is the same file, so the same identity.
  ASSERT_TRUE(system().makeLink(at("f"), at("second")));
  EXPECT_EQ(system().lookAt(at("second"), Look::kNoFollow).identity,
            before.identity);
  EXPECT_EQ(system().lookAt(at("f"), Look::kNoFollow).links, 2u);
  // The append takes f from 10 to 14 bytes, and the stamp taken before it must no longer match.
  auto file = system().openFile(at("f"), OpenMode::kAppend);
  file->write("more", 4);
  file->close();
  EXPECT_FALSE(
      before.sameStateAs(system().openFile(at("f"), OpenMode::kRead)->stamp()));
}

// A link shows as kLink only with kNoFollow; kFresh follows it as kFollow does. A dead link is
// therefore an entry in one look and nothing in the other, and a fifo falls under kOther.
TEST_P(SystemContractTest, LooksFollowOrNotAsAsked) {
  buildTree();
  struct Case {
    const char* path;
    Look look;
    EntryKind kind;
  } cases[] = {
      {"f", Look::kFollow, EntryKind::kRegular},
      {"link", Look::kFollow, EntryKind::kRegular},
      {"link", Look::kNoFollow, EntryKind::kLink},
      {"link", Look::kFresh, EntryKind::kRegular},
      {"dead", Look::kFollow, EntryKind::kNone},
      {"dead", Look::kNoFollow, EntryKind::kLink},
      {"dirlink", Look::kFollow, EntryKind::kDirectory},
      {"sub", Look::kNoFollow, EntryKind::kDirectory},
      {"fifo", Look::kFollow, EntryKind::kOther},
      {"none", Look::kFollow, EntryKind::kNone},
      {"f/x", Look::kFollow, EntryKind::kNone},
  };
  for (const Case& c : cases) {
    // A look does not throw for a missing entry: it gives kNone, an identity that is not valid,
    // and the reason in error.
    EntryLook look = system().lookAt(at(c.path), c.look);
    EXPECT_EQ(look.kind, c.kind) << c.path;
    EXPECT_EQ(look.identity.valid, c.kind != EntryKind::kNone) << c.path;
    if (c.kind == EntryKind::kNone) {
      EXPECT_NE(look.error, 0) << c.path;
    }
  }
  EXPECT_EQ(system().lookAt(at("none"), Look::kFollow).error, ENOENT);
  // f is a file, so nothing can be below it: the kind is kNone as for a missing name, but the
  // error tells the two apart.
  EXPECT_EQ(system().lookAt(at("f/x"), Look::kFollow).error, ENOTDIR);
  EntryLook f = system().lookAt(at("f"), Look::kFollow);
  EXPECT_EQ(f.size, 10u);
  EXPECT_EQ(f.mode, 0644u);
  EXPECT_EQ(f.links, 1u);
  // Holds for the memory system because MemorySubject gives its tree this process's user and
  // group.
  EXPECT_EQ(f.owner, geteuid());
  // The name in its parent and its own "."; sub/inner is a file and adds no "..".
  EXPECT_EQ(system().lookAt(at("sub"), Look::kFollow).links, 2u);
  // Relative paths are taken from the current directory.
  EXPECT_EQ(system().lookAt("f", Look::kFollow).identity, f.identity);
}

TEST_P(SystemContractTest, ListsEveryEntryWithItsOwnKind) {
  buildTree();
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(system().listDirectory(subject().base(), &entries));
  // The contract promises no order, so the entries are sorted before they are compared.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  Names names;
  std::vector<EntryKind> kinds;
  for (const DirectoryEntry& entry : entries) {
    names.push_back(entry.name);
    kinds.push_back(entry.kind);
  }
  EXPECT_EQ(names, (Names{"dead", "dirlink", "f", "fifo", "link", "sub"}));
  // In the order of the names above: dead and dirlink are links, f is regular, fifo is other.
  // Listing looks at the entry itself, so a link is not reported as what it leads to.
  EXPECT_EQ(kinds,
            (std::vector<EntryKind>{EntryKind::kLink, EntryKind::kLink,
                                    EntryKind::kRegular, EntryKind::kOther,
                                    EntryKind::kLink, EntryKind::kDirectory}));
  // The path itself is followed, so the entries of sub are listed. The size of 1 shows that the
  // six from before were replaced.
  ASSERT_TRUE(system().listDirectory(at("dirlink"), &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "inner");
  // A failed listing gives false and no throw, and it must clear the vector, which still holds
  // "inner".
  EXPECT_FALSE(system().listDirectory(at("none"), &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(system().listDirectory(at("f"), &entries));
}

TEST_P(SystemContractTest, MakesDirectoriesAndLinksWhereNothingStands) {
  buildTree();
  // With kIgnored the new directory gets 0777 whatever the process's umask is.
  EXPECT_TRUE(system().makeDirectory(at("made"), 0777, Umask::kIgnored));
  EXPECT_EQ(system().lookAt(at("made"), Look::kFollow).mode, 0777u);
  ::umask(022);
  // 0777 without 022 is 0755. The umask belongs to the whole process, so the value set above stays
  // in force after this test.
  EXPECT_TRUE(system().makeDirectory(at("masked"), 0777, Umask::kApplied));
  EXPECT_EQ(system().lookAt(at("masked"), Look::kFollow).mode, 0755u);
  // A name that is taken is an ordinary answer, false, and not a SystemError. A dead link takes
  // its name too, although nothing stands behind it.
  for (const char* taken : {"f", "dead", "sub", "made"}) {
    EXPECT_FALSE(system().makeDirectory(at(taken), 0700, Umask::kApplied))
        << taken;
    EXPECT_FALSE(system().makeLink(at("f"), at(taken))) << taken;
  }
  // The refused calls above neither replaced the link nor made its target.
  EXPECT_EQ(system().lookAt(at("dead"), Look::kNoFollow).kind,
            EntryKind::kLink);
  // A missing parent does throw, unlike a taken name, so callers can tell "there already" from
  // "cannot be made".
  SystemError missing = failureOf(
      [&] { system().makeDirectory(at("nodir/x"), 0700, Umask::kApplied); });
  EXPECT_EQ(missing.kind, Kind::kMissingDirectory);
  EXPECT_EQ(missing.operation, "creating directory");
  EXPECT_EQ(missing.nativePath, at("nodir/x"));
  // A link's second name is the link itself, never what it names.
  ASSERT_TRUE(system().makeLink(at("dead"), at("dead2")));
  EXPECT_EQ(system().lookAt(at("dead2"), Look::kNoFollow).kind,
            EntryKind::kLink);
  SystemError ofDirectory =
      failureOf([&] { system().makeLink(at("sub"), at("sub2")); });
  EXPECT_EQ(ofDirectory.kind, Kind::kErrno);
  EXPECT_EQ(ofDirectory.error, EPERM);
}

TEST_P(SystemContractTest, RemovesEntriesButNoDirectory) {
  buildTree();
  // The link goes and the file it names stays, as the look at f shows.
  system().removeEntry(at("link"));
  system().removeEntry(at("fifo"));
  EXPECT_EQ(system().lookAt(at("link"), Look::kNoFollow).kind,
            EntryKind::kNone);
  EXPECT_EQ(system().lookAt(at("f"), Look::kNoFollow).kind,
            EntryKind::kRegular);
  // Like an open, a removal tells a missing name from a missing directory above it. A directory is
  // refused with Linux's EISDIR.
  struct Case {
    const char* path;
    Kind kind;
    int error;
  } cases[] = {
      {"sub", Kind::kErrno, EISDIR},
      {"none", Kind::kErrno, ENOENT},
      {"nodir/none", Kind::kMissingDirectory, 0},
  };
  // The operation and the full path must come with the failure whatever its kind is.
  for (const Case& c : cases) {
    SystemError failure = failureOf([&] { system().removeEntry(at(c.path)); });
    EXPECT_EQ(failure.kind, c.kind) << c.path;
    if (c.kind == Kind::kErrno) {
      EXPECT_EQ(failure.error, c.error) << c.path;
    }
    EXPECT_EQ(failure.operation, "deleting") << c.path;
    EXPECT_EQ(failure.nativePath, at(c.path)) << c.path;
  }
}

TEST_P(SystemContractTest, RealPathResolvesEveryLink) {
  buildTree();
  // The test's directory may itself be reached through a link, so the expected paths are built on
  // its resolved form.
  const std::string base = system().realPath(subject().base());
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(system().realPath(at("link")), base + "/f");
  EXPECT_EQ(system().realPath(at("dirlink/inner")), base + "/sub/inner");
  EXPECT_EQ(system().realPath(at("sub/../f")), base + "/f");
  // The subject made its base the current directory, so "." must resolve to it.
  EXPECT_EQ(system().realPath("."), base);
  // A path that leads nowhere gives an empty string and no throw; a dead link counts as such a
  // path.
  EXPECT_EQ(system().realPath(at("dead")), "");
  EXPECT_EQ(system().realPath(at("none")), "");
}

TEST_P(SystemContractTest, ChangesDirectoryAndRefusesALinkWhenAsked) {
  buildTree();
  // Goes into sub through the link, so the relative name "inner" is now found.
  system().changeDirectory(at("dirlink"), Look::kFollow);
  EXPECT_EQ(system().lookAt("inner", Look::kFollow).kind, EntryKind::kRegular);
  // ".." is the parent of sub itself, which is the base, and being no link it passes with
  // kNoFollow.
  system().changeDirectory("..", Look::kNoFollow);
  EXPECT_EQ(system().lookAt("f", Look::kFollow).kind, EntryKind::kRegular);
  struct Case {
    const char* path;
    Look look;
    Kind kind;
  } cases[] = {
      {"dirlink", Look::kNoFollow, Kind::kRefused},
      {"f", Look::kNoFollow, Kind::kRefused},
      {"none", Look::kFollow, Kind::kMissingDirectory},
      {"none", Look::kNoFollow, Kind::kMissingDirectory},
  };
  for (const Case& c : cases) {
    SystemError failure =
        failureOf([&] { system().changeDirectory(at(c.path), c.look); });
    EXPECT_EQ(failure.kind, c.kind) << c.path;
    EXPECT_EQ(failure.operation, "changing directory to") << c.path;
    EXPECT_EQ(failure.nativePath, at(c.path)) << c.path;
  }
  // The failed changes must leave the current directory where it was, at the base.
  EXPECT_EQ(system().realPath("."), system().realPath(subject().base()));
}

// Runs every case above twice, once for each maker in kSubjects. The maker's name ends the test's
// name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Both, SystemContractTest, ::testing::ValuesIn(kSubjects),
    [](const ::testing::TestParamInfo<SubjectMaker>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace pellax::testing
