// The System operations that keep the work directory to what a program may
// meet: removing links and special files, removing whatever stands under a
// name, new directories and links that never take a name already used, and
// the listing by stored names. Over the real file system, with links that
// point outside and special files of every kind.
#include "os/entry_removal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/posix_system.h"
#include "testing/run_checks.h"
#include "testing/system_checks.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace pellax {
namespace {

using pellax::testing::failureKind;
using pellax::testing::makeDirectories;
using pellax::testing::makeFifo;
using pellax::testing::openDescriptors;
using pellax::testing::pathExists;
using pellax::testing::readFile;
using pellax::testing::TempDir;
using pellax::testing::treeOf;
using pellax::testing::writeFile;

// A bound Unix socket at path (closed again; the entry stays).
void makeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The strict comparison leaves one byte over. As address starts zeroed and copy adds no
  // terminator, that byte ends the path.
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  path.copy(address.sun_path, path.size());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << path;
  close(fd);
}

// dir/c holds WORK and OUTSIDE; OUTSIDE must never change.
class EntryRemovalTest : public ::testing::Test {
 protected:
  EntryRemovalTest() {
    makeDirectories(work());
    writeFile(dir_.at("c/OUTSIDE/SECRET.TXT"), "secret");
    makeFifo(dir_.at("c/OUTSIDE/PIPE"));
    outside_ = treeOf(dir_.at("c/OUTSIDE"));
  }
  void TearDown() override {
    EXPECT_EQ(treeOf(dir_.at("c/OUTSIDE")), outside_) << "outside changed";
  }

  std::string work() const { return dir_.at("c/WORK"); }
  std::string at(const std::string& relative) const {
    return work() + "/" + relative;
  }
  void link(const std::string& target, const std::string& relative) {
    // The target is stored as plain text and not checked. A relative one therefore counts from the
    // directory holding the link, and it may name nothing at all.
    fs::create_symlink(target, at(relative));
  }

  // How reports name work() and what is beneath it.
  ShownPath shown() const { return ShownPath{"WORK", '/'}; }

  TempDir dir_;
  PosixSystem system_;
  std::map<std::string, std::string> outside_;
};

TEST_F(EntryRemovalTest, LinksAndSpecialFilesGoFilesAndDirectoriesStay) {
  writeFile(at("A.TXT"), "a");
  writeFile(at("SUB/B.TXT"), "b");
  writeFile(at("SUB/DEEPER/C.TXT"), "c");
  link(dir_.at("c/OUTSIDE/SECRET.TXT"), "FILE.LNK");
  link(dir_.at("c/OUTSIDE"), "SUB/DIR.LNK");
  link("../../../OUTSIDE/PIPE", "SUB/DEEPER/PIPE.LNK");
  link("nowhere", "SUB/DANGLING");
  makeFifo(at("SUB/FIFO"));
  makeSocket(at("SUB/DEEPER/S"));
  // A device node, where this process may make one.
  bool device = mknod(at("NULL").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  // A directory without owner permissions, holding a link.
  makeDirectories(at("LOCKED"));
  link(dir_.at("c/OUTSIDE"), "LOCKED/UP");
  ASSERT_EQ(chmod(at("LOCKED").c_str(), 0), 0);

  system_.removeLinksAndSpecialFiles(work(), shown());
  EXPECT_EQ(treeOf(work()), (std::map<std::string, std::string>{
                                {"A.TXT", "file a"},
                                {"LOCKED", "dir"},
                                {"SUB", "dir"},
                                {"SUB/B.TXT", "file b"},
                                {"SUB/DEEPER", "dir"},
                                {"SUB/DEEPER/C.TXT", "file c"},
                            }))
      << (device ? "with a device" : "no device could be made");
  struct stat info;
  ASSERT_EQ(stat(at("LOCKED").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU));
}

// As root (unpackers then run as another user), what an unpacker left
// loses its set-user-ID and set-group-ID bits and file capabilities, at any
// depth, before anything else looks at it; its other mode bits stay.
TEST_F(EntryRemovalTest, SetIdBitsAndCapabilitiesAreTakenOffAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "the rights are taken off as root only";
  writeFile(at("SUID"), "a");
  writeFile(at("SUB/SGID"), "b");
  writeFile(at("SUB/DEEPER/CAP"), "c");
  makeDirectories(at("SETGID.DIR"));
  ASSERT_EQ(chmod(at("SUID").c_str(), 04755), 0);
  ASSERT_EQ(chmod(at("SUB/SGID").c_str(), 02711), 0);
  ASSERT_EQ(chmod(at("SETGID.DIR").c_str(), 02755), 0);
  // A version 2 capability set granting cap_setuid.
  uint32_t caps[5] = {0x02000001, 1u << 7, 1u << 7, 0, 0};
  bool capability = setxattr(at("SUB/DEEPER/CAP").c_str(),
                             "security.capability", caps, sizeof caps, 0) == 0;
  system_.removeLinksAndSpecialFiles(work(), shown());
  struct Row {
    const char* path;
    mode_t mode;
  } rows[] = {{"SUID", 0755}, {"SUB/SGID", 0711}, {"SETGID.DIR", 0755}};
  for (const Row& row : rows) {
    struct stat info;
    ASSERT_EQ(stat(at(row.path).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, row.mode) << row.path;
  }
  if (capability) {
    EXPECT_LT(getxattr(at("SUB/DEEPER/CAP").c_str(), "security.capability",
                       nullptr, 0),
              0);
  } else {
    std::cout << "no file capability could be set here; that row is left out\n";
  }
}

// What an unpacker's ID left, taken back in one walk: every entry PELLAX's,
// directories 0700, files without set-ID bits or group and other write; a
// hard link of a file from outside is removed and the file outside stays as
// it was; a symbolic link is changed itself, never its target.
TEST_F(EntryRemovalTest, TakingBackMakesTheWholeTreePellaxsAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "taking a tree back needs root";
  const uid_t unpacker = 2000000123;
  const uid_t stranger = 2000000124;
  makeDirectories(at("A/B/C"));
  writeFile(at("A/B/C/VIRUS.COM"), "virus");
  writeFile(at("A/RUN"), "#!");
  writeFile(at("TOP.TXT"), "top");
  link(dir_.at("c/OUTSIDE/SECRET.TXT"), "A/SECRET");
  // A file of someone else's from outside, linked in (as without Landlock).
  const std::string foreign = dir_.at("FOREIGN.TXT");
  writeFile(foreign, "foreign");
  ASSERT_EQ(chown(foreign.c_str(), stranger, stranger), 0);
  ASSERT_EQ(chmod(foreign.c_str(), 0666), 0);
  ASSERT_EQ(::link(foreign.c_str(), at("A/B/FOREIGN.TXT").c_str()), 0);
  // The unpacker's own hard link pair stays.
  ASSERT_EQ(::link(at("TOP.TXT").c_str(), at("A/TWIN.TXT").c_str()), 0);
  struct Made {
    const char* path;
    mode_t mode;
  } made[] = {{"A", 0777},      {"A/B", 0777},
              {"A/B/C", 01777}, {"A/B/C/VIRUS.COM", 06777},
              {"A/RUN", 04755}, {"TOP.TXT", 0666}};
  for (const Made& m : made) {
    ASSERT_EQ(lchown(at(m.path).c_str(), unpacker, unpacker), 0) << m.path;
    ASSERT_EQ(chmod(at(m.path).c_str(), m.mode), 0) << m.path;
  }
  ASSERT_EQ(lchown(at("A/SECRET").c_str(), unpacker, unpacker), 0);

  struct stat before;
  ASSERT_EQ(stat(dir_.at("c/OUTSIDE/SECRET.TXT").c_str(), &before), 0);
  int top = open(work().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  takeBackTreeBeneathHeld(top, work(), unpacker);
  close(top);

  for (const auto& entry : fs::recursive_directory_iterator(work())) {
    struct stat info;
    ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_gid, getegid());
    if (S_ISDIR(info.st_mode)) {
      EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    if (S_ISREG(info.st_mode)) {
      EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH), 0u);
      EXPECT_NE(info.st_mode & S_IRUSR, 0u);
    }
  }
  EXPECT_EQ(readFile(at("A/B/C/VIRUS.COM")), "virus");
  EXPECT_EQ(readFile(at("A/TWIN.TXT")), "top");
  EXPECT_FALSE(pathExists(at("A/B/FOREIGN.TXT")));
  struct stat info;
  ASSERT_EQ(stat(foreign.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, stranger);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  ASSERT_EQ(stat(dir_.at("c/OUTSIDE/SECRET.TXT").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, before.st_uid);
  EXPECT_EQ(info.st_mode, before.st_mode);
}

TEST_F(EntryRemovalTest, DeepTreeIsWalkedWithFewDescriptors) {
  // Deeper than PATH_MAX allows as one path, made through descriptors.
  const int kDepth = 3000;
  int fd = open(work().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ASSERT_EQ(symlinkat("/", fd, "ROOT"), 0);
  int file = openat(fd, "KEEP.TXT", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Sixteen in a process that has seven open (the test's own leave room
  // for nine more).
  struct rlimit few = old;
  few.rlim_cur = static_cast<rlim_t>(openDescriptors() + 9);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  std::string failure =
      failureKind([&] { system_.removeLinksAndSpecialFiles(work(), shown()); });
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(failure, "none");

  fd = open(work().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kDepth; ++i) {
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  struct stat info;
  EXPECT_NE(fstatat(fd, "ROOT", &info, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(fstatat(fd, "KEEP.TXT", &info, AT_SYMLINK_NOFOLLOW), 0);
  close(fd);
  setrlimit(RLIMIT_NOFILE, &few);
  failure = failureKind([&] { system_.removeTree(at("d"), shown()); });
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(failure, "none");
  EXPECT_TRUE(treeOf(work()).empty());
}

// Whatever stands under the name goes, never followed; the name is used as
// it is written, so another spelling of it stays.
TEST_F(EntryRemovalTest, WhateverStandsUnderTheNameGoes) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::map<std::string, std::string> left;  // beside OTHER.TXT
  };
  const Case cases[] = {
      {"nothing", [] {}, {}},
      {"a file", [&] { writeFile(at("COMMENT.BAT"), "planted"); }, {}},
      {"a link to a file outside",
       [&] { link("../OUTSIDE/SECRET.TXT", "COMMENT.BAT"); },
       {}},
      {"a link to a FIFO outside",
       [&] { link(dir_.at("c/OUTSIDE/PIPE"), "COMMENT.BAT"); },
       {}},
      {"a link to a directory outside",
       [&] { link(dir_.at("c/OUTSIDE"), "COMMENT.BAT"); },
       {}},
      {"a FIFO", [&] { makeFifo(at("COMMENT.BAT")); }, {}},
      {"a socket", [&] { makeSocket(at("COMMENT.BAT")); }, {}},
      {"a directory with a tree and links in it",
       [&] {
         writeFile(at("COMMENT.BAT/A/B.TXT"), "b");
         link(dir_.at("c/OUTSIDE"), "COMMENT.BAT/A/OUT");
         makeFifo(at("COMMENT.BAT/P"));
         ASSERT_EQ(chmod(at("COMMENT.BAT/A").c_str(), 0500), 0);
       },
       {}},
      {"a directory closed to its owner",
       [&] {
         writeFile(at("COMMENT.BAT/C.TXT"), "c");
         ASSERT_EQ(chmod(at("COMMENT.BAT").c_str(), 0), 0);
       },
       {}},
      {"two spellings",
       [&] {
         writeFile(at("COMMENT.BAT"), "upper");
         writeFile(at("comment.bat/X"), "lower directory");
         link("../OUTSIDE", "Comment.Bat");
       },
       {{"Comment.Bat", "link"},
        {"comment.bat", "dir"},
        {"comment.bat/X", "file lower directory"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(at("OTHER.TXT"), "stays");
    c.make();
    system_.removeTree(at("COMMENT.BAT"), shown());
    std::map<std::string, std::string> left = c.left;
    left.emplace("OTHER.TXT", "file stays");
    EXPECT_EQ(treeOf(work()), left);
    fs::remove_all(at("comment.bat"));
    fs::remove(at("Comment.Bat"));
  }
}

// A new directory or link is made only where nothing stands under its name:
// a link, a file or a FIFO there is told and left as it is, never reused
// or followed.
TEST_F(EntryRemovalTest, NewDirectoryAndLinkNeverReuseWhatStandsThere) {
  writeFile(at("L3NOEXT"), "arj");
  link(dir_.at("c/OUTSIDE"), "TAKEN.LNK");
  link("nowhere", "TAKEN.DANGLING");
  writeFile(at("TAKEN.FILE"), "a file");
  makeFifo(at("TAKEN.FIFO"));
  makeDirectories(at("TAKEN.DIR"));
  const std::map<std::string, std::string> before = treeOf(work());
  for (const char* name : {"TAKEN.LNK", "TAKEN.DANGLING", "TAKEN.FILE",
                           "TAKEN.FIFO", "TAKEN.DIR"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(system_.makeDirectory(at(name), 0700, Umask::kIgnored));
    EXPECT_FALSE(system_.makeLink(at("L3NOEXT"), at(name)));
  }
  EXPECT_EQ(treeOf(work()), before);
  EXPECT_FALSE(pathExists(at("nowhere")));

  EXPECT_TRUE(system_.makeDirectory(at("inner.zip~1"), 0750, Umask::kIgnored));
  struct stat info;
  ASSERT_EQ(lstat(at("inner.zip~1").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_TRUE(system_.makeLink(at("L3NOEXT"), at("L3NOEXT~1.ARJ")));
  struct stat first, second;
  ASSERT_EQ(stat(at("L3NOEXT").c_str(), &first), 0);
  ASSERT_EQ(stat(at("L3NOEXT~1.ARJ").c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  // A link given as the file is linked itself, never its target.
  EXPECT_TRUE(system_.makeLink(at("TAKEN.LNK"), at("LNK~1.ZIP")));
  EXPECT_TRUE(fs::is_symlink(at("LNK~1.ZIP")));
  // Where the directory that would hold the name is missing.
  EXPECT_EQ(failureKind([&] {
              system_.makeDirectory(at("NONE/NEW"), 0700, Umask::kIgnored);
            }),
            "missing directory");
  EXPECT_EQ(failureKind([&] {
              system_.makeLink(at("L3NOEXT"), at("NONE/L3NOEXT~1.ARJ"));
            }),
            "missing directory");
}

// The listing gives every entry as it is stored, each spelling, with its
// kind, the last component never followed.
TEST_F(EntryRemovalTest, ListingKeepsEachSpellingAndKind) {
  for (const char* name : {"inner.zip", "INNER.ZIP", "Mixed.Zip",
                           "long name.zip", ".hidden.zip"}) {
    writeFile(at(name), name);
  }
  link("INNER.ZIP", "link.zip");
  makeDirectories(at("DIR.ZIP"));
  makeFifo(at("FIFO.ZIP"));
  std::vector<DirectoryEntry> entries = {{"STALE", EntryKind::kRegular}};
  ASSERT_TRUE(system_.listDirectory(work(), &entries));
  std::map<std::string, EntryKind> got;
  for (const DirectoryEntry& entry : entries) {
    EXPECT_TRUE(got.emplace(entry.name, entry.kind).second) << entry.name;
  }
  EXPECT_EQ(got, (std::map<std::string, EntryKind>{
                     {".hidden.zip", EntryKind::kRegular},
                     {"DIR.ZIP", EntryKind::kDirectory},
                     {"FIFO.ZIP", EntryKind::kOther},
                     {"INNER.ZIP", EntryKind::kRegular},
                     {"Mixed.Zip", EntryKind::kRegular},
                     {"inner.zip", EntryKind::kRegular},
                     {"link.zip", EntryKind::kLink},
                     {"long name.zip", EntryKind::kRegular},
                 }));
  EXPECT_FALSE(system_.listDirectory(at("NONE"), &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(system_.listDirectory(at("INNER.ZIP"), &entries));
}

// A file created new is never written through what stands under its name.
TEST_F(EntryRemovalTest, CreatingNewNeverWritesThroughWhatStandsThere) {
  auto file = system_.openFile(at("NEW.BAT"), OpenMode::kCreateNew);
  file->write("new", 3);
  file->close();
  EXPECT_EQ(readFile(at("NEW.BAT")), "new");

  link(dir_.at("c/OUTSIDE/SECRET.TXT"), "LINK.BAT");
  link(dir_.at("c/OUTSIDE/PIPE"), "PIPE.BAT");
  link("nowhere", "DANGLING.BAT");
  for (const char* name : {"NEW.BAT", "LINK.BAT", "PIPE.BAT", "DANGLING.BAT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        failureKind([&] { system_.openFile(at(name), OpenMode::kCreateNew); }),
        "EEXIST");
  }
  EXPECT_EQ(failureKind([&] {
              system_.openFile(at("NONE/NEW.BAT"), OpenMode::kCreateNew);
            }),
            "missing directory");
  EXPECT_EQ(readFile(at("NEW.BAT")), "new");
  EXPECT_FALSE(pathExists(at("nowhere")));
}

}  // namespace
}  // namespace pellax
