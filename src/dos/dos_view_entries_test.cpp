// The DOS view over the real disk where it names the entries of the work
// directory: a name removed in every spelling, new directories and links
// numbered past what stands there, the 8.3 listings, and the host's error
// numbers and reports for the failures of the seam's trees and locks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/run_end.h"
#include "dos/directory_listing.h"
#include "dos/dos_error.h"
#include "dos/env.h"
#include "os/posix_system.h"
#include "testing/run_checks.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace fs = std::filesystem;

namespace pellax {
namespace {

using pellax::testing::endCode;
using pellax::testing::makeDirectories;
using pellax::testing::makeFifo;
using pellax::testing::readFile;
using pellax::testing::TempDir;
using pellax::testing::treeOf;
using pellax::testing::writeFile;

// Drive C is dir/c, holding WORK and OUTSIDE; the Env starts in dir/c/WORK.
class DosViewEntriesTest : public ::testing::Test {
 protected:
  // The order matters: WORK has to exist before the Env can start in it, and the snapshot of
  // OUTSIDE comes last, once its file and its FIFO are there.
  DosViewEntriesTest() {
    makeDirectories(work());
    writeFile(dir_.at("c/OUTSIDE/SECRET.TXT"), "secret");
    makeFifo(dir_.at("c/OUTSIDE/PIPE"));
    env_ = testing::makeTestEnv({{'C', dir_.at("c")}}, work());
    outside_ = treeOf(dir_.at("c/OUTSIDE"));
  }
  // Runs after each test, so every one of them also proves that nothing reached through a link out
  // of WORK was changed or removed.
  void TearDown() override {
    EXPECT_EQ(treeOf(dir_.at("c/OUTSIDE")), outside_) << "outside changed";
  }

  std::string work() const { return dir_.at("c/WORK"); }
  std::string at(const std::string& relative) const {
    return work() + "/" + relative;
  }
  // The target is stored as given. A relative one is resolved from the directory the link lies in,
  // so "../OUTSIDE" leads out of WORK for a link placed directly in it.
  void link(const std::string& target, const std::string& relative) {
    fs::create_symlink(target, at(relative));
  }

  // Declared before env_ and therefore destroyed after it, so the directory outlives the Env that
  // works in it.
  TempDir dir_;
  std::unique_ptr<Env> env_;
  std::map<std::string, std::string> outside_;
};

// The cases share one WORK directory. Each starts clean because the one before it must have left
// OTHER.TXT alone there.
TEST_F(DosViewEntriesTest, WhateverStandsUnderANameGoesInEverySpelling) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // The first case plants nothing, which checks that removing a name that is not there is no
  // failure.
  const Case cases[] = {
      {"nothing", [] {}},
      {"a file", [&] { writeFile(at("COMMENT.BAT"), "planted"); }},
      {"a link to a file outside",
       [&] { link("../OUTSIDE/SECRET.TXT", "COMMENT.BAT"); }},
      {"a link to a FIFO outside",
       [&] { link(dir_.at("c/OUTSIDE/PIPE"), "COMMENT.BAT"); }},
      {"a FIFO", [&] { makeFifo(at("COMMENT.BAT")); }},
      {"a directory with a tree and links in it",
       [&] {
         writeFile(at("COMMENT.BAT/A/B.TXT"), "b");
         link(dir_.at("c/OUTSIDE"), "COMMENT.BAT/A/OUT");
         makeFifo(at("COMMENT.BAT/P"));
         // Without the write bit on A, its entries cannot be unlinked by an ordinary user until
         // the mode is changed, so the removal has to cope with that; root is not held back by it.
         // ASSERT_EQ returns from the lambda only, not from the test.
         ASSERT_EQ(chmod(at("COMMENT.BAT/A").c_str(), 0500), 0);
       }},
      {"two spellings",
       [&] {
         // Three entries in fact, a file, a directory and a link, whose names differ only in case.
         // This needs a case-sensitive file system, and one call must remove them all.
         writeFile(at("COMMENT.BAT"), "upper");
         writeFile(at("comment.bat/X"), "lower directory");
         link("../OUTSIDE", "Comment.Bat");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(at("OTHER.TXT"), "stays");
    c.make();
    env_->removeEntryNamed("C:\\WORK\\COMMENT.BAT");
    EXPECT_EQ(
        treeOf(work()),
        (std::map<std::string, std::string>{{"OTHER.TXT", "file stays"}}));
  }
}

// The first call takes number 1. A link, a file and a FIFO are then planted at 2, 3 and 4, so the
// second call has to count up to 5, and the final tree shows the three obstacles untouched.
TEST_F(DosViewEntriesTest, NewDirectoryNeverReusesWhatStandsUnderItsName) {
  EXPECT_EQ(env_->makeNewDirectory("C:\\WORK", "inner.zip"), "inner.zip~1");
  link(dir_.at("c/OUTSIDE"), "inner.zip~2");
  writeFile(at("inner.zip~3"), "a file");
  makeFifo(at("inner.zip~4"));
  EXPECT_EQ(env_->makeNewDirectory("C:\\WORK", "inner.zip"), "inner.zip~5");
  EXPECT_EQ(treeOf(work()), (std::map<std::string, std::string>{
                                {"inner.zip~1", "dir"},
                                {"inner.zip~2", "link"},
                                {"inner.zip~3", "file a file"},
                                {"inner.zip~4", "fifo"},
                                {"inner.zip~5", "dir"},
                            }));
}

TEST_F(DosViewEntriesTest, NewLinkNeverReusesWhatStandsUnderItsName) {
  writeFile(at("L3NOEXT"), "arj");
  link(dir_.at("c/OUTSIDE"), "L3NOEXT~1.ARJ");
  writeFile(at("L3NOEXT~2.ARJ"), "a file");
  // Number 1 is taken by a link and number 2 by a file, so the first free name is number 3.
  EXPECT_EQ(
      env_->makeNewLink("C:\\WORK\\L3NOEXT", "C:\\WORK", "L3NOEXT", "ARJ"),
      "L3NOEXT~3.ARJ");
  struct stat first, second;
  ASSERT_EQ(stat(at("L3NOEXT").c_str(), &first), 0);
  ASSERT_EQ(stat(at("L3NOEXT~3.ARJ").c_str(), &second), 0);
  // Equal inode numbers show a second name for the same file rather than a copy. Both names lie in
  // one directory, so the device need not be compared.
  EXPECT_EQ(first.st_ino, second.st_ino);
  // A link given as the file is linked itself, never its target.
  link(dir_.at("c/OUTSIDE"), "LNK");
  EXPECT_EQ(env_->makeNewLink("C:\\WORK\\LNK", "C:\\WORK", "LNK", "ZIP"),
            "LNK~1.ZIP");
  EXPECT_EQ(treeOf(work()), (std::map<std::string, std::string>{
                                {"L3NOEXT", "file arj"},
                                {"L3NOEXT~1.ARJ", "link"},
                                {"L3NOEXT~2.ARJ", "file a file"},
                                {"L3NOEXT~3.ARJ", "file arj"},
                                {"LNK", "link"},
                                {"LNK~1.ZIP", "link"},
                            }));
}

TEST_F(DosViewEntriesTest, StoredListingKeepsEachSpelling) {
  // Only three of these can be listed: B.TXT has another extension, "long name.zip" has a blank
  // and a stem of nine characters, and ".hidden.zip" starts with a dot. The link and the directory
  // added below match the pattern but are no regular files.
  for (const char* name : {"inner.zip", "INNER.ZIP", "Mixed.Zip", "B.TXT",
                           "long name.zip", ".hidden.zip"}) {
    writeFile(at(name), name);
  }
  link("INNER.ZIP", "link.zip");
  makeDirectories(at("DIR.ZIP"));
  // Stored spellings come back in byte order, capitals before small letters, and the pattern
  // matches in either case.
  EXPECT_EQ(listDosDirectory(defaultSystem(), work(), "*.ZIP",
                             /*asStored=*/true)
                .names,
            (std::vector<std::string>{"INNER.ZIP", "Mixed.Zip", "inner.zip"}));
  // The listing by DOS name is in capitals, so inner.zip and INNER.ZIP fall together into one
  // entry and three files give two names. A null second argument means the names passed over are
  // not wanted.
  EXPECT_EQ(env_->listFilesAndPassedOver("C:\\WORK\\*.ZIP", nullptr),
            (std::vector<std::string>{"INNER.ZIP", "MIXED.ZIP"}));
}

// The held work directory lists as the listing by name does: the regular
// files DOS could name, as stored; its sweep gives the same names.
TEST_F(DosViewEntriesTest, HeldDirectoryListsAsTheListingByNameDoes) {
  writeFile(at("B.ZIP"), "b");
  writeFile(at("b.zip"), "b");
  writeFile(at("A.TXT"), "a");
  writeFile(at(".HIDDEN"), "h");
  writeFile(at("TOOLONGNAME.ZIP"), "t");
  writeFile(at("with blank.zip"), "w");
  writeFile(at("DIR.ZIP/X"), "x");
  fs::create_symlink(at("A.TXT"), at("LINK.ZIP"));
  ASSERT_EQ(mkfifo(at("FIFO.ZIP").c_str(), 0644), 0);
  std::unique_ptr<HeldDirectory> held = env_->holdCurrentDirectory("WORK");
  EXPECT_EQ(
      held->listAsStored(),
      listDosDirectory(defaultSystem(), ".", "*.*", /*asStored=*/true).names);
  // Pins the names themselves, since the comparison above would also hold if both listings were
  // wrong in the same way. Left out are the leading dot, the stem of eleven letters, the blank,
  // the directory, the link and the FIFO.
  EXPECT_EQ(held->listAsStored(),
            (std::vector<std::string>{"A.TXT", "B.ZIP", "b.zip"}));
  // The two calls may be evaluated in either order. That does no harm, because the listing leaves
  // out links and FIFOs whether or not the sweep has removed them yet.
  EXPECT_EQ(held->removeLinksAndSpecialFiles(), held->listAsStored());
  EXPECT_FALSE(fs::is_symlink(at("LINK.ZIP")));
  EXPECT_FALSE(fs::exists(at("FIFO.ZIP")));
}

TEST_F(DosViewEntriesTest, AHeldDirectoryThatWasRemovedIsPathNotFound) {
  std::unique_ptr<HeldDirectory> held = env_->holdCurrentDirectory("C:\\WORK");
  // Succeeds only because WORK is still empty at this point. The held directory then refers to a
  // directory that no longer has a name.
  ASSERT_EQ(rmdir(work().c_str()), 0);
  EXPECT_EQ(held->listAsStored(), std::vector<std::string>{});
  // Listing the removed directory gives no names, but emptying it ends the run.
  EXPECT_EQ(endCode([&] { held->empty({}); }), kErrPathNotFound);
  makeDirectories(work());
}

// The emptying spares what DOS paths relative to the work directory name.
TEST_F(DosViewEntriesTest, EmptyingSparesWhatDosPathsName) {
  writeFile(at("PELLAX.CFG"), "cfg");
  writeFile(at("LOGS/LOG.TXT"), "log");
  writeFile(at("LOGS/OTHER.TXT"), "x");
  writeFile(at("KEPTDIR/Y"), "y");
  writeFile(at("A.ZIP"), "x");
  // The identities are taken before anything is removed. "logs\\log.txt" finds LOGS/LOG.TXT in
  // another case, and "MISSING" adds the identity of nothing, which must not spare anything.
  std::vector<FileIdentity> spare = {
      env_->identityOf("PELLAX.CFG"), env_->identityOf("logs\\log.txt"),
      env_->identityOf("C:\\WORK\\KEPTDIR"), env_->identityOf("MISSING")};
  env_->emptyCurrentDirectory(spare);
  // KEPTDIR is spared by its own identity and keeps its contents. LOGS is not in the list and
  // stays only because it holds a spared file, while OTHER.TXT beside that file goes.
  EXPECT_EQ(treeOf(work()), (std::map<std::string, std::string>{
                                {"KEPTDIR", "dir"},
                                {"KEPTDIR/Y", "file y"},
                                {"LOGS", "dir"},
                                {"LOGS/LOG.TXT", "file log"},
                                {"PELLAX.CFG", "file cfg"},
                            }));
  EXPECT_TRUE(env_->isCurrentDirectory("C:\\WORK"));
}

// The first entry the emptying cannot remove is the run's end with the
// host's number, named by its path below the work directory.
TEST_F(DosViewEntriesTest, EmptyingFailureIsReportedBelowTheWorkDirectory) {
  writeFile(at("SUB/A.ZIP"), "x");
  // Removing SUB needs write access to WORK, which this takes away. SUB keeps its own mode, so the
  // file in it can still go.
  ASSERT_EQ(chmod(work().c_str(), 0555), 0);  // its entries stay
  // Root would ignore the mode bits, so the tree is given to an unprivileged user and the emptying
  // below runs as that user, with an Env of its own.
  testing::chownToNobody(dir_.path());
  std::string report;
  int code = testing::endCodeAsNobody(
      [&] {
        testing::makeTestEnv({{'C', dir_.at("c")}}, work())
            ->emptyCurrentDirectory({});
      },
      &report);
  ASSERT_EQ(chmod(work().c_str(), 0755), 0);
  EXPECT_EQ(code, kErrAccessDenied);
  // The DOS side of the report is the path below WORK, "SUB", and the brackets hold the full
  // native path.
  EXPECT_EQ(report,
            "PELLAX: error 5 (access denied) deleting SUB [" + at("SUB") + "]");
  EXPECT_FALSE(testing::pathExists(at("SUB/A.ZIP")));  // its contents went
  EXPECT_TRUE(testing::pathExists(at("SUB")));
}

// What the seam's locks say, as the host's numbers: a directory that
// cannot be locked is 3, a file lock held past the bound 32 with the bound
// in its report, a lock without the access it needs 5.
TEST_F(DosViewEntriesTest, LockFailuresAreTheHostsNumbers) {
  writeFile(dir_.at("c/PLAIN"), "");
  // Each path fails in its own way: a missing directory, a missing parent as well, a regular file
  // in place of a directory, a missing DOS path, and a drive the table does not hold. The first
  // three are native paths, which the Env takes too.
  for (const std::string& path :
       {dir_.at("c/MISSING"), dir_.at("c/MISSING/DEEPER"), dir_.at("c/PLAIN"),
        std::string("C:\\MISSING"), std::string("Q:\\WORK")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(endCode([&] { env_->lockDirectory(path, nullptr); }),
              kErrPathNotFound);
  }
  const std::string path = at("FDB1.TXT");
  writeFile(path, "text");
  // Holder and writer open one file, the first by a DOS path in small letters and the second by
  // its native path. They belong to the same process and must still conflict, so the lock goes
  // with the open file and not with the process.
  auto holder = env_->openFile("C:\\WORK\\fdb1.txt", OpenMode::kReadWrite);
  holder->lockWhole(LockMode::kExclusive);
  auto writer = env_->openFile(path, OpenMode::kReadWrite);
  std::string report;
  EXPECT_EQ(endCode(
                [&] {
                  // The 1 is the bound in seconds, which keeps the test short and turns up in the
                  // report as "for 1 second".
                  writer->lockWhole(LockMode::kExclusive, LockWait{1, nullptr});
                },
                &report),
            kErrSharingViolation);
  // The file was opened by its native path, so the same text stands both as the name and inside
  // the brackets.
  EXPECT_EQ(report, "PELLAX: error 32 (sharing violation) locking " + path +
                        " [" + path +
                        "]; another process held a lock on it for 1 second");
  // Gives up the exclusive lock, which would otherwise make the last lock below wait. The writer
  // never got one, so it may stay open.
  holder->close();
  // A file opened for reading cannot take an exclusive lock, and one opened for appending cannot
  // take a shared one.
  auto reader = env_->openFile(path, OpenMode::kRead);
  EXPECT_EQ(endCode([&] { reader->lockWhole(LockMode::kExclusive); }),
            kErrAccessDenied);
  auto appender = env_->openFile(path, OpenMode::kAppend);
  EXPECT_EQ(endCode([&] { appender->lockWhole(LockMode::kShared); }),
            kErrAccessDenied);
  // The appender may lock exclusively, since it can write; -1 is what endCode gives when the call
  // does not end the run.
  EXPECT_EQ(endCode([&] { appender->lockWhole(LockMode::kExclusive); }), -1);
}

}  // namespace
}  // namespace pellax
