// The seam's contract for what works on whole trees and directories held:
// the sweeps and removals that never follow a link, emptying, held
// directories, walks, locks and the modes as another user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/system.h"
#include "testing/system_contract.h"

namespace pellax::testing {
namespace {

using Kind = SystemError::Kind;
using Names = std::vector<std::string>;

// Adds nothing to SystemContract; the separate name gives these tests a suite of their own, which
// the instantiation at the end runs once per subject.
class SystemTreeContractTest : public SystemContract {};

// The tree operations never follow a link: what a link names outside is
// left whole.
TEST_P(SystemTreeContractTest, TreeOperationsNeverFollowALink) {
  // The names dirlink and sub/inner used further down are not made in this test, so buildTree()
  // has to come first.
  buildTree();
  subject().addDirectory("outside");
  subject().addFile("outside/keep", "k");
  // Mode 0500 denies the owner writing. The sweep is expected to add the missing bit, which the
  // check for 0700 below shows.
  subject().addDirectory("tree/deep/deeper", 0500);
  subject().addFile("tree/a", "a");
  subject().addFile("tree/deep/b", "b");
  // One link leads to a directory and the next to a file, both outside tree. A sweep that followed
  // either would reach outside/keep.
  subject().addLink("tree/out", "../outside");
  subject().addLink("tree/deep/keep", "../../outside/keep");
  subject().addFifo("tree/deep/fifo");
  system().removeLinksAndSpecialFiles(at("tree"), ShownPath{"T:\\TREE", '\\'});
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(system().listDirectory(at("tree/deep"), &entries));
  Names names;
  for (const auto& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  // Of the four entries made in tree/deep, the link keep and the FIFO must go, while the regular
  // file and the directory stay. The names are sorted first, so the order of the listing does not
  // matter.
  EXPECT_EQ(names, (Names{"b", "deeper"}));
  // kNoFollow asks about the link itself, so kNone means that the link is gone, whatever has
  // become of its target.
  EXPECT_EQ(system().lookAt(at("tree/out"), Look::kNoFollow).kind,
            EntryKind::kNone);
  EXPECT_EQ(system().lookAt(at("tree/deep/deeper"), Look::kFollow).mode & 0700,
            0700u);
  // Size 1 is the single byte written above: the target was neither removed nor truncated.
  EXPECT_EQ(system().lookAt(at("outside/keep"), Look::kFollow).size, 1u);

  // The sweep took this link away, so it is put back for removeTree() to meet one as well.
  subject().addLink("tree/out", "../outside");
  system().removeTree(at("tree"), ShownPath{"T:\\TREE", '\\'});
  EXPECT_EQ(system().lookAt(at("tree"), Look::kNoFollow).kind,
            EntryKind::kNone);
  EXPECT_EQ(system().lookAt(at("outside/keep"), Look::kFollow).size, 1u);
  // A link is removed as itself; nothing there is no failure.
  system().removeTree(at("dirlink"), ShownPath{});
  EXPECT_EQ(system().lookAt(at("sub/inner"), Look::kFollow).kind,
            EntryKind::kRegular);
  system().removeTree(at("none"), ShownPath{});
  // A directory missing on the way is a failure, as its errno.
  SystemError missing =
      failureOf([&] { system().removeTree(at("nodir/none"), ShownPath{}); });
  EXPECT_EQ(missing.kind, Kind::kErrno);
  EXPECT_EQ(missing.error, ENOENT);
}

// Emptying works on the process's current directory and spares files by identity. A spared file
// keeps the directories above it, but not its siblings.
TEST_P(SystemTreeContractTest, EmptyingSparesWhatItIsToldAndWhatHoldsIt) {
  subject().addDirectory("work/keep/deep");
  subject().addFile("work/keep/deep/kept", "k");
  subject().addFile("work/keep/gone", "g");
  subject().addFile("work/top", "t");
  // Mode 0 denies even the owner a listing, yet this directory must go too: only keep may be left
  // afterwards.
  subject().addDirectory("work/locked", 0);
  subject().addFile("outside", "o");
  subject().addLink("work/link", "../outside");
  system().changeDirectory(at("work"), Look::kFollow);
  // The identity is taken while the file is known to be there, and it is what the call below gets
  // instead of a path.
  FileIdentity kept =
      system().lookAt("keep/deep/kept", Look::kNoFollow).identity;
  // Sparing kept means that keep and keep/deep must stay to hold it, while keep/gone, top, locked
  // and the link go.
  system().emptyCurrentDirectory({kept}, ShownPath{"W:\\", '\\'});
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(system().listDirectory(".", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "keep");
  // The vector still holds keep from the listing before, so a size of 1 with deep in it also
  // demands that listDirectory() replaces the contents instead of appending.
  ASSERT_TRUE(system().listDirectory("keep", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "deep");
  EXPECT_EQ(system().lookAt(at("outside"), Look::kFollow).size, 1u);
  // With nothing to spare, the same call must also clear the chain it left standing before.
  system().emptyCurrentDirectory({}, ShownPath{"W:\\", '\\'});
  ASSERT_TRUE(system().listDirectory(".", &entries));
  EXPECT_TRUE(entries.empty());
}

// A held directory is the one that was held, whatever took its name since.
TEST_P(SystemTreeContractTest, AHeldDirectoryIsTheOneHeld) {
  subject().addDirectory("work");
  subject().addFile("work/A.ZIP", "PK\x03\x04 and more");
  subject().addDirectory("work/sub");
  subject().addFile("work/sub/B.TXT", "bee");
  subject().addLink("work/sub/link", "../A.ZIP");
  // holdCurrentDirectory() takes no native path, so the directory to hold must be made current
  // first.
  system().changeDirectory(at("work"), Look::kFollow);
  auto held = system().holdCurrentDirectory(ShownPath{"C:\\WORK", '\\'});
  const std::string heldPath = held->nativePath();
  EXPECT_EQ(heldPath, system().realPath(at("work")));
  // From here on the name work belongs to a different directory. A handle that looked its path up
  // again would list OTHER instead of A.ZIP and sub.
  subject().rename("work", "moved");
  subject().addDirectory("work");
  subject().addFile("work/OTHER", "o");

  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(held->list(&entries));
  Names names;
  for (const auto& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"A.ZIP", "sub"}));
  // The returned names cover regular files directly in the held directory: sub is not among them,
  // nor is B.TXT beneath it. The link in sub is removed all the same, as the count below shows.
  EXPECT_EQ(held->removeLinksAndSpecialFiles(), (Names{"A.ZIP"}));
  uint64_t met = 0;
  // The empty path surveys the held directory itself, and 4 caps the bytes kept as head: A.ZIP
  // gives its first four, while B.TXT is shorter and gives all three.
  std::vector<SurveyedFile> files = held->surveyFiles("", 4, &met);
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "A.ZIP");
  // Four signature bytes and the nine of " and more" make 13, so size is the whole file's and not
  // the head's.
  EXPECT_EQ(files[0].size, 13u);
  EXPECT_EQ(files[0].head, "PK\x03\x04");
  EXPECT_EQ(files[1].path, "sub/B.TXT");
  EXPECT_EQ(files[1].head, "bee");
  // Directories count too: A.ZIP, sub and sub/B.TXT make 3, though only two files are returned.
  EXPECT_EQ(met, 3u);  // the link went with the first sweep
  EXPECT_EQ(held->surveyFiles("sub", 1, &met).size(), 1u);
  // The counter is set afresh, not added to, or it would be 4 here. The surveyed directory itself
  // is not counted.
  EXPECT_EQ(met, 1u);
  EXPECT_NE(failureOf([&] { held->surveyFiles("none", 1, nullptr); }).error,
            -1);
  // Which entry comes back is left open; the contract is only that an empty string means there is
  // none.
  EXPECT_FALSE(held->anyEntry().empty());
  held->empty({});
  EXPECT_EQ(held->anyEntry(), "");
  // Emptying went to the renamed directory, so the newcomer under the old name keeps its file.
  EXPECT_EQ(system().lookAt(at("work/OTHER"), Look::kFollow).size, 1u);
}

TEST_P(SystemTreeContractTest, AWalkGivesRegularFilesInOrderAndNeverALink) {
  subject().addDirectory("walk");
  // Made with b before a and z before m, so a walk in order of creation would fail the check of
  // the names.
  subject().addFile("walk/b", "2");
  subject().addFile("walk/a", "1");
  subject().addFile("walk/z/c", "3");
  subject().addFile("walk/m/d", "4");
  subject().addFile("outside", "o");
  // Following this link would add the byte "o", and following dirlink would give z/c a second
  // time.
  subject().addLink("walk/link", "../outside");
  subject().addLink("walk/dirlink", "z");
  subject().addFifo("walk/fifo");
  auto walk = system().walkRegularFiles(at("walk"), ShownPath{"C:\\W", '\\'});
  Names shown;
  std::string bytes;
  while (auto file = walk->next()) {
    shown.push_back(file->shownAs());
    char c = 0;
    std::string failure;
    EXPECT_EQ(file->readAt(0, &c, 1, &failure), 1);
    bytes += c;
  }
  // next() returns null at the end and on failure alike, so failure() has to be asked which of the
  // two it was.
  EXPECT_EQ(walk->failure(), "");
  EXPECT_EQ(shown,
            (Names{"C:\\W\\a", "C:\\W\\b", "C:\\W\\m\\d", "C:\\W\\z\\c"}));
  // The bytes tie each shown name to its content: a holds 1, b holds 2, m/d holds 4 and z/c holds
  // 3.
  EXPECT_EQ(bytes, "1243");

  // A missing root still yields a walk object; the error only shows once next() has returned null.
  auto missing =
      system().walkRegularFiles(at("none"), ShownPath{"C:\\N", '\\'});
  EXPECT_EQ(missing->next(), nullptr);
  EXPECT_NE(missing->failure(), "");

  std::string failure;
  EXPECT_NE(system().openPassableFile(at("walk/a"), "A", &failure), nullptr);
  // The link is refused although its target is a regular file. A plain blocking open of the FIFO
  // would wait for a writer.
  for (const char* refused : {"walk/link", "walk/fifo", "walk/z", "none"}) {
    // Cleared each round, so that a message left from the round before cannot satisfy the check.
    failure.clear();
    EXPECT_EQ(system().openPassableFile(at(refused), "X", &failure), nullptr)
        << refused;
    EXPECT_NE(failure, "") << refused;
  }
}

TEST_P(SystemTreeContractTest, SharedLocksCoexistAndALockNeedsItsAccess) {
  buildTree();
  auto first = system().openFile(at("f"), OpenMode::kRead);
  auto second = system().openFile(at("f"), OpenMode::kRead);
  first->lockWhole(LockMode::kShared, LockWait{});
  bool waited = false;
  // The callback would record a wait; waited staying false shows that the second shared lock was
  // granted at once beside the first.
  second->lockWhole(LockMode::kShared, LockWait{0, [&] { waited = true; }});
  EXPECT_FALSE(waited);
  // first was opened for reading only. The same exclusive lock is granted to writer below, which
  // is opened with kReadWrite.
  EXPECT_EQ(failureOf([&] {
              first->lockWhole(LockMode::kExclusive, LockWait{});
            }).kind,
            Kind::kRefused);
  // Both shared locks must be gone before writer asks for its exclusive one. The second goes by
  // close() alone, without an unlock().
  first->unlock();
  second->close();
  auto writer = system().openFile(at("f"), OpenMode::kReadWrite);
  writer->lockWhole(LockMode::kExclusive, LockWait{});
  writer->syncData();
  writer->unlock();
  auto lock = system().lockDirectory(at("sub"), [&] { waited = true; });
  EXPECT_NE(lock, nullptr);
  EXPECT_FALSE(waited);
  EXPECT_EQ(failureOf([&] { system().lockDirectory(at("none"), {}); }).kind,
            Kind::kMissingDirectory);
}

TEST_P(SystemTreeContractTest, MayAccessAsTheModesSay) {
  buildTree();
  subject().addFile("run", "#!/bin/sh\n", 0755);
  // No execute bit is set for anyone, so the answer is no even when the tests run as root.
  subject().addFile("norun", "", 0644);
  EXPECT_TRUE(system().mayAccess(at("run"), Access::kExecute));
  EXPECT_FALSE(system().mayAccess(at("norun"), Access::kExecute));
  EXPECT_FALSE(system().mayAccess(at("none"), Access::kExecute));
  EXPECT_TRUE(system().mayAccess(at("f"), Access::kRead));
  EXPECT_TRUE(system().mayAccess(at("sub"), Access::kChangeEntries));
  // The answer for a link is that of the directory it leads to. A regular file or a missing name
  // gives false, not an exception.
  EXPECT_TRUE(system().mayAccess(at("dirlink"), Access::kChangeEntries));
  EXPECT_FALSE(system().mayAccess(at("f"), Access::kChangeEntries));
  EXPECT_FALSE(system().mayAccess(at("none"), Access::kChangeEntries));
}

// As another user, the modes bind: each row is a call as nobody in a tree
// of root's (or of this process's user when it is not root).
TEST_P(SystemTreeContractTest, ModesBindAnotherUser) {
  subject().addFile("private", "p", 0600);
  subject().addFile("public", "p", 0644);
  subject().addDirectory("closed", 0700);
  subject().addFile("closed/inside", "i");
  subject().addDirectory("open", 0755);
  // The test's directory itself must let nobody through.
  subject().addDirectory("", 0755);
  // Turns a call into a step that returns the errno of the SystemError it throws, or 0 when it
  // succeeds. The call is captured by copy, because the parameter refers to a temporary that is
  // gone before the step runs.
  auto errorOf = [&](const std::function<void()>& call) {
    return [&, call] {
      try {
        call();
      } catch (const SystemError& failure) {
        return failure.error;
      }
      return 0;
    };
  };
  // The meaning of expected depends on the row: an errno or 0 for most, but 1 for a failed listing
  // and 0 for an access denied.
  struct Case {
    const char* what;
    std::function<int()> step;
    int expected;
  } cases[] = {
      {"read a private file",
       errorOf([&] { system().openFile(at("private"), OpenMode::kRead); }),
       EACCES},
      {"read a public file",
       errorOf([&] { system().openFile(at("public"), OpenMode::kRead); }), 0},
      {"write a public file",
       errorOf([&] { system().openFile(at("public"), OpenMode::kAppend); }),
       EACCES},
      {"create in a closed directory",
       errorOf([&] { system().openFile(at("open/new"), OpenMode::kCreate); }),
       EACCES},
      {"open beneath a closed directory", errorOf([&] {
         system().openFile(at("closed/inside"), OpenMode::kRead);
       }),
       EACCES},
      {"make a directory in another's", errorOf([&] {
         system().makeDirectory(at("open/d"), 0700, Umask::kApplied);
       }),
       EACCES},
      {"remove from another's directory",
       errorOf([&] { system().removeEntry(at("public")); }), EACCES},
      {"enter a closed directory",
       errorOf([&] { system().changeDirectory(at("closed"), Look::kFollow); }),
       EACCES},
      {"look beneath a closed directory",
       [&] {
         // lookAt() reports the errno in its result, so this step reads it there and needs no
         // errorOf().
         return system().lookAt(at("closed/inside"), Look::kFollow).error;
       },
       EACCES},
      {"list a closed directory",
       [&] {
         std::vector<DirectoryEntry> entries;
         return system().listDirectory(at("closed"), &entries) ? 0 : 1;
       },
       1},
      {"may change entries in another's",
       [&] {
         return system().mayAccess(at("open"), Access::kChangeEntries) ? 1 : 0;
       },
       0},
      {"may read a private file",
       [&] { return system().mayAccess(at("private"), Access::kRead) ? 1 : 0; },
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subject().asNobody(c.step), c.expected) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Both, SystemTreeContractTest, ::testing::ValuesIn(kSubjects),
    [](const ::testing::TestParamInfo<SubjectMaker>& param) {
      // Puts the subject's name into the test's name, so a failure tells which of the subjects
      // broke the contract.
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace pellax::testing
