#include "dos/dos_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "dos/env.h"
#include "os/posix_system.h"
#include "testing/memory_system.h"
#include "testing/run_checks.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

// The listing alone, as the area walk takes it.
std::vector<std::string> listFiles(Env& env, std::string_view dosPattern) {
  return env.listFilesAndPassedOver(dosPattern, nullptr);
}

using pellax::testing::endCode;
using pellax::testing::makeTestEnv;
using pellax::testing::readFile;
using pellax::testing::ScopedVariable;
using pellax::testing::TempDir;
using pellax::testing::writeFile;

// Drive C is dir/c on the real disk; the Env starts in dir.
class PosixEnvTest : public ::testing::Test {
 protected:
  PosixEnvTest() {
    pellax::testing::makeDirectories(dir_.at("c"));
    env_ = makeTestEnv({{'C', dir_.at("c")}}, dir_.path());
  }
  TempDir dir_;
  std::unique_ptr<Env> env_;
};

// The DOS view over the in-memory system: drive C is /srv/t/c, and the Env
// starts in /srv/t. What these tests check is the view's own logic (the
// mapping, case-blind names, 8.3 listings, error numbers), which needs no
// disk; what only the kernel can show (full disks, FIFOs and devices, the
// process) stays on PosixEnvTest.
class DosViewTest : public ::testing::Test {
 protected:
  static constexpr const char* kBase = "/srv/t";
  DosViewTest() {
    system_.tree().addDirectory(at("c"));
    env_ = makeTestEnv(system_, {{'C', at("c")}}, kBase);
  }
  static std::string at(std::string_view relative) {
    return std::string(kBase) + "/" + std::string(relative);
  }
  void writeFile(const std::string& path, std::string_view contents) {
    system_.tree().addFile(path, contents);
  }
  std::string readFile(const std::string& path) {
    return system_.tree().contents(path);
  }
  void makeDirectories(const std::string& path) {
    system_.tree().addDirectory(path);
  }
  bool pathExists(const std::string& path) {
    return system_.tree().find(path) != nullptr;
  }
  void addLink(const std::string& path, const std::string& target) {
    system_.tree().addLink(path, target);
  }
  void addFifo(const std::string& path) {
    system_.tree().addSpecial(path, testing::NodeKind::kFifo);
  }
  void setMode(const std::string& path, uint32_t mode) {
    system_.tree().find(path)->mode = mode;
  }
  testing::MemorySystem system_;
  std::unique_ptr<Env> env_;
};

TEST_F(DosViewTest, CreateWriteAppendRead) {
  auto file = env_->openFile("C:\\New.Txt", OpenMode::kCreate);
  file->write("hello", 5);
  file->writeAt(0, "J", 1);
  EXPECT_EQ(file->size(), 5u);
  file->close();
  EXPECT_EQ(readFile(at("c/New.Txt")), "Jello");  // the name as written

  file = env_->openFile("c:\\NEW.TXT", OpenMode::kAppend);
  file->write(" world", 6);
  file->close();

  file = env_->openFile("C:\\new.txt", OpenMode::kReadWrite);
  char buf[16] = {};
  file->readRecord(6, buf, 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(file->read(buf, 4), 4u);  // readRecord left the position alone
  EXPECT_EQ(std::string(buf, 4), "Jell");
  EXPECT_EQ(file->read(buf, 16), 7u);
  EXPECT_EQ(file->read(buf, 16), 0u);
  file->truncate(2);
  EXPECT_EQ(file->size(), 2u);
  EXPECT_EQ(file->dosPath(), "C:\\new.txt");
  EXPECT_EQ(endCode([&] { file->readRecord(1, buf, 2); }), kErrReadPastEnd);
  file->close();

  file = env_->openFile("C:\\NEW.TXT", OpenMode::kCreate);
  file->close();
  EXPECT_EQ(readFile(at("c/New.Txt")), "");
}

TEST_F(DosViewTest, OpenFailures) {
  writeFile(at("c/FILE"), "x");
  makeDirectories(at("c/DIR"));
  std::string report;
  EXPECT_EQ(
      endCode([&] { env_->openFile("C:\\MISSING", OpenMode::kRead); }, &report),
      kErrFileNotFound);
  EXPECT_EQ(report, "PELLAX: error 2 (file not found) opening C:\\MISSING [" +
                        at("c/MISSING") + "]");
  EXPECT_EQ(endCode([&] { env_->openFile("C:\\NO\\X", OpenMode::kRead); }),
            kErrPathNotFound);
  EXPECT_EQ(endCode([&] { env_->openFile("C:\\NO\\X", OpenMode::kCreate); }),
            kErrPathNotFound);
  EXPECT_EQ(endCode([&] { env_->openFile("C:\\FILE\\X", OpenMode::kRead); }),
            kErrPathNotFound);
  EXPECT_EQ(endCode([&] { env_->openFile("Q:\\X", OpenMode::kRead); }, &report),
            kErrPathNotFound);
  EXPECT_EQ(
      report,
      "PELLAX: error 3 (path not found) opening Q:\\X []; drive Q: is not "
      "mapped: set PELLAX_DRIVE_Q to the Linux directory it stands for");
  EXPECT_EQ(endCode([&] { env_->openFile("C:\\DIR", OpenMode::kRead); }),
            kErrAccessDenied);
  EXPECT_EQ(endCode([&] { env_->openFile("C:\\DIR", OpenMode::kAppend); }),
            kErrAccessDenied);
  // As a user the mode binds (root's 0444 file, nobody opening it).
  setMode(at("c/FILE"), 0444);
  system_.tree().setUser(65534, 65534);
  EXPECT_EQ(endCode([&] { env_->openFile("C:\\FILE", OpenMode::kReadWrite); }),
            kErrAccessDenied);
  system_.tree().setUser(0, 0);
  auto file = env_->openFile("C:\\FILE", OpenMode::kRead);
  EXPECT_EQ(endCode([&] { file->write("x", 1); }), kErrAccessDenied);
  file->close();
  EXPECT_EQ(endCode([&] { file->write("x", 1); }), kErrFileNotOpenForOutput);
}

// A read opens the path as written first and looks the name up only where
// nothing opens there: either way it reads the file the lookup finds (the
// exact name before another case), and what does not open there fails as
// the lookup's path fails.
TEST_F(PosixEnvTest, AReadOpensTheFileTheLookupFinds) {
  writeFile(dir_.at("c/Up/ONE.TXT"), "one");
  writeFile(dir_.at("c/Up/two.txt"), "two");
  writeFile(dir_.at("c/Up/Both.txt"), "exact");
  writeFile(dir_.at("c/Up/BOTH.TXT"), "other case");
  ASSERT_EQ(symlink("ONE.TXT", dir_.at("c/Up/LINK").c_str()), 0);
  ASSERT_EQ(symlink("NOWHERE", dir_.at("c/Up/DANGLING").c_str()), 0);
  const std::string base = std::filesystem::path(dir_.path()).filename();
  const std::string climb = "..\\" + base + "\\c\\up\\one.txt";
  struct Case {
    std::string path;
    std::string content;  // "" where the open fails
    int code;             // the open's DOS error then
  } cases[] = {
      {"C:\\Up\\ONE.TXT", "one", 0},
      {"c:\\up\\one.txt", "one", 0},
      {"C:\\UP\\TWO.TXT", "two", 0},
      {"C:\\Up\\Both.txt", "exact", 0},
      {"C:\\Up\\BOTH.TXT", "other case", 0},
      {"C:\\Up\\LINK", "one", 0},
      {climb, "one", 0},
      {"C:\\Up\\DANGLING", "", kErrFileNotFound},
      {"C:\\Up\\NONE.TXT", "", kErrFileNotFound},
      {"C:\\None\\ONE.TXT", "", kErrPathNotFound},
      {"C:\\Up", "", kErrAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(
        env_->readFileQuietly(c.path, 100),
        c.code == 0 ? std::optional<std::string>(c.content) : std::nullopt);
    if (c.code != 0) {
      EXPECT_EQ(endCode([&] { env_->openFile(c.path, OpenMode::kRead); }),
                c.code);
      continue;
    }
    auto file = env_->openFile(c.path, OpenMode::kRead);
    char buf[16] = {};
    EXPECT_EQ(std::string(buf, file->read(buf, sizeof buf)), c.content);
    EXPECT_EQ(file->dosPath(), c.path);
  }
}

TEST_F(PosixEnvTest, FullDiskIsErrorDiskFull) {
  // A file size limit fails a write as a full disk does (EFBIG).
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto file = env_->openFile("C:\\FULL.TXT", OpenMode::kCreate);
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string report;
  int code = endCode([&] { file->write("123456", 6); }, &report);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(code, kErrDiskFull);
  EXPECT_EQ(report, "PELLAX: error 101 (disk full) writing C:\\FULL.TXT [" +
                        dir_.at("c/FULL.TXT") + "]");
}

TEST_F(PosixEnvTest, OnlyRegularFilesOpenAndNothingBlocks) {
  // A FIFO that nobody writes or reads would block an ordinary open forever;
  // a device is no file of PELLAX's. Each is refused at once with 5.
  ASSERT_EQ(mkfifo(dir_.at("c/FIFO").c_str(), 0666), 0);
  int reader = open(dir_.at("c/FIFO").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);  // a reader on this one does not change the answer
  ASSERT_EQ(mkfifo(dir_.at("c/LONELY").c_str(), 0666), 0);
  pellax::testing::makeDirectories(dir_.at("c/DIR"));
  const char* paths[] = {"C:\\FIFO", "C:\\LONELY", "C:\\DIR", "/dev/null",
                         "/dev/zero"};
  for (const char* path : paths) {
    for (OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite,
                          OpenMode::kAppend, OpenMode::kCreate}) {
      std::string report;
      EXPECT_EQ(endCode([&] { env_->openFile(path, mode); }, &report),
                kErrAccessDenied)
          << path << " " << static_cast<int>(mode) << " " << report;
      EXPECT_NE(report.find("error 5 (access denied)"), std::string::npos)
          << report;
    }
  }
  close(reader);
  // A regular file opened in each mode is used blocking, as before.
  writeFile(dir_.at("c/PLAIN.TXT"), "abc");
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite,
                        OpenMode::kAppend, OpenMode::kCreate}) {
    auto file = env_->openFile("C:\\PLAIN.TXT", mode);
    file->close();
  }
  auto file = env_->openFile("C:\\PLAIN.TXT", OpenMode::kAppend);
  file->write("de", 2);
  file->close();
  EXPECT_EQ(readFile(dir_.at("c/PLAIN.TXT")), "de");  // kCreate cut it
}

TEST_F(DosViewTest, FileTests) {
  writeFile(at("c/Up/A.ZIP"), "12345");
  addLink(at("c/Up/LINK"), "A.ZIP");
  addLink(at("c/Up/DANGLING"), "NOWHERE");
  EXPECT_TRUE(env_->fileExists("C:\\UP\\a.zip"));
  EXPECT_TRUE(env_->fileExists("C:\\UP\\LINK"));
  EXPECT_FALSE(env_->fileExists("C:\\UP\\DANGLING"));
  EXPECT_FALSE(env_->fileExists("C:\\UP"));
  EXPECT_FALSE(env_->fileExists("Q:\\UP\\A.ZIP"));
  EXPECT_TRUE(env_->isPlainFile("C:\\UP\\A.ZIP"));
  EXPECT_FALSE(env_->isPlainFile("C:\\UP\\LINK"));
  EXPECT_FALSE(env_->isPlainFile("C:\\UP"));
  EXPECT_TRUE(env_->directoryExists("C:\\UP"));
  EXPECT_TRUE(env_->directoryExists("C:\\"));
  EXPECT_FALSE(env_->directoryExists("C:\\UP\\A.ZIP"));
  EXPECT_FALSE(env_->directoryExists("Q:\\"));
  // The checks follow a link (the mapping's own look at the path sees the
  // link, not what it names) and find a name case-blind.
  addLink(at("c/Up/HERE"), ".");
  writeFile(at("c/Up/RUN"), "#!/bin/sh\n");
  setMode(at("c/Up/RUN"), 0755);
  addLink(at("c/Up/RUNLINK"), "RUN");
  EXPECT_TRUE(env_->directoryExists("C:\\UP\\HERE"));
  EXPECT_EQ(env_->identityOf("C:\\UP\\HERE"), env_->identityOf("C:\\up"));
  EXPECT_FALSE(env_->directoryExists("C:\\UP\\DANGLING"));
  EXPECT_TRUE(env_->isExecutableFile("C:\\UP\\run"));
  EXPECT_TRUE(env_->isExecutableFile("C:\\UP\\RUNLINK"));
  EXPECT_FALSE(env_->isExecutableFile("C:\\UP\\A.ZIP"));
  EXPECT_FALSE(env_->isExecutableFile("C:\\UP\\HERE"));
  EXPECT_EQ(env_->fileSize("C:\\UP\\A.ZIP"), 5u);
  EXPECT_EQ(endCode([&] { env_->fileSize("C:\\UP\\B.ZIP"); }), 2);

  FileIdentity identity = env_->identityOf("C:\\UP\\A.ZIP");
  EXPECT_TRUE(identity.valid);
  EXPECT_EQ(env_->identityOf("C:\\UP\\LINK"), identity);
  EXPECT_FALSE(env_->identityOf("C:\\UP\\B.ZIP").valid);
  // The stamp is of what the path names, as written or found case-blind.
  for (const char* path : {"C:\\Up\\A.ZIP", "C:\\UP\\a.zip", "C:\\UP\\LINK"}) {
    FileStamp stamp = env_->stampOf(path);
    EXPECT_EQ(stamp.identity, identity) << path;
    EXPECT_EQ(stamp.size, 5u) << path;
  }
  for (const char* path :
       {"C:\\UP\\DANGLING", "C:\\UP\\B.ZIP", "Q:\\UP\\A.ZIP"}) {
    EXPECT_FALSE(env_->stampOf(path).identity.valid) << path;
  }

  env_->deleteFile("C:\\UP\\LINK");  // the link, not the file
  EXPECT_TRUE(pathExists(at("c/Up/A.ZIP")));
  EXPECT_FALSE(pathExists(at("c/Up/LINK")));
  env_->deleteFile("C:\\UP\\A.ZIP");
  EXPECT_FALSE(pathExists(at("c/Up/A.ZIP")));
  EXPECT_EQ(endCode([&] { env_->deleteFile("C:\\UP\\A.ZIP"); }), 2);
  EXPECT_EQ(endCode([&] { env_->deleteFile("C:\\UP"); }), kErrAccessDenied);
}

// The guards take a path's identity or entry and its native path from one
// look: each must be what identityOf, entryOf and nativePath give apart,
// whether the path stands there as written, is found case-blind, is missing,
// is a link (dangling too), climbs, or names no drive.
TEST_F(PosixEnvTest, OneLookGivesWhatTheSeparateLooksGive) {
  writeFile(dir_.at("c/Up/A.ZIP"), "12345");
  ASSERT_EQ(symlink("A.ZIP", dir_.at("c/Up/LINK").c_str()), 0);
  ASSERT_EQ(symlink("NOWHERE", dir_.at("c/Up/DANGLING").c_str()), 0);
  const FileIdentity file = env_->identityOf("C:\\Up\\A.ZIP");
  ASSERT_TRUE(file.valid);
  const std::string base = std::filesystem::path(dir_.path()).filename();
  const std::string climb = "..\\" + base + "\\c\\up\\a.zip";
  using Kind = EntryFacts::Kind;
  struct Case {
    const char* path;
    std::string native;  // as nativePath gives it
    Kind kind;           // of the entry, never followed
    bool identity;       // identityOf (links followed) is valid
  } cases[] = {
      {"C:\\Up\\A.ZIP", dir_.at("c/Up/A.ZIP"), Kind::kRegular, true},
      {"c:\\up\\a.zip", dir_.at("c/Up/A.ZIP"), Kind::kRegular, true},
      {"C:\\up\\NEW.ZIP", dir_.at("c/Up/NEW.ZIP"), Kind::kNone, false},
      {"C:\\NONE\\NEW.ZIP", dir_.at("c/NONE/NEW.ZIP"), Kind::kNone, false},
      {"C:\\UP\\link", dir_.at("c/Up/LINK"), Kind::kLink, true},
      {"C:\\UP\\DANGLING", dir_.at("c/Up/DANGLING"), Kind::kLink, false},
      {"C:\\UP", dir_.at("c/Up"), Kind::kDirectory, true},
      {"c\\UP\\A.ZIP", "c/Up/A.ZIP", Kind::kRegular, true},  // relative
      {"c\\..\\c\\up\\a.zip", "c/Up/A.ZIP", Kind::kRegular, true},
      // Climbs out of the start directory: no written form to look at.
      {climb.c_str(), "../" + base + "/c/Up/A.ZIP", Kind::kRegular, true},
      {"Q:\\UP\\A.ZIP", "", Kind::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(env_->nativePath(c.path), c.native);
    const MappedIdentity mapped = env_->mappedIdentityOf(c.path);
    EXPECT_EQ(mapped.nativePath, c.native);
    EXPECT_EQ(mapped.identity.valid, c.identity);
    EXPECT_EQ(mapped.identity, env_->identityOf(c.path));
    std::string native = "stale";
    const EntryFacts entry = env_->mappedEntryOf(c.path, &native);
    EXPECT_EQ(native, c.native);
    EXPECT_EQ(entry.kind, c.kind);
    const EntryFacts apart = env_->entryOf(c.path);
    EXPECT_EQ(entry.kind, apart.kind);
    EXPECT_EQ(entry.identity, apart.identity);
    EXPECT_EQ(entry.names, apart.names);
    if (c.kind == Kind::kRegular) {
      EXPECT_EQ(entry.identity, file);
    }
  }
}

TEST_F(DosViewTest, ChangeDirectoryAndCurrentDrive) {
  makeDirectories(at("c/Work"));
  makeDirectories(at("d/Home"));
  writeFile(at("c/TOP.CFG"), "c");
  writeFile(at("d/TOP.CFG"), "d");
  auto drives = {std::pair<char, std::string>{'C', at("c")},
                 std::pair<char, std::string>{'d', at("d")}};
  env_ = makeTestEnv(system_, drives, kBase);  // no drive holds the start
  EXPECT_EQ(env_->nativePath("\\TOP.CFG"), "/TOP.CFG");

  EXPECT_EQ(endCode([&] { env_->changeDirectory("Q:\\"); }), kErrInvalidDrive);
  EXPECT_EQ(endCode([&] { env_->changeDirectory("C:\\NOPE"); }),
            kErrPathNotFound);
  EXPECT_EQ(endCode([&] { env_->changeDirectory("C:\\TOP.CFG"); }),
            kErrPathNotFound);

  env_->changeDirectory("c:work");
  EXPECT_TRUE(env_->isCurrentDirectory("C:\\WORK"));
  EXPECT_TRUE(env_->isCurrentDirectory("."));
  EXPECT_FALSE(env_->isCurrentDirectory("C:\\"));
  EXPECT_FALSE(env_->isCurrentDirectory("Q:\\"));
  EXPECT_EQ(env_->nativePath("\\TOP.CFG"), at("c/TOP.CFG"));

  env_->changeDirectory("D:\\HOME");
  EXPECT_EQ(env_->nativePath("\\TOP.CFG"), at("d/TOP.CFG"));
  env_->changeDirectory("C:\\WORK");
  env_->changeDirectory("\\");  // the root of the current drive, C
  EXPECT_TRUE(env_->isCurrentDirectory("C:\\"));

  // A new Env started inside drive D's tree has D current.
  env_ = makeTestEnv(system_, drives, at("d/Home"));
  EXPECT_EQ(env_->nativePath("\\TOP.CFG"), at("d/TOP.CFG"));
  EXPECT_EQ(env_->nativePath("A.ZIP"), "A.ZIP");
}

TEST_F(DosViewTest, ListFilesGivesTheDosView) {
  const std::string up = at("c/Up/");
  for (const char* name : {"b.zip", "A.ZIP", "c.Zip", "readme", "LONGNAME1.ZIP",
                           "long.zipx", "a b.zip", "x'y.zip", "\xC3\xA9.zip",
                           ".hidden.zip", "OK.TXT", "R-O.ZIP"}) {
    writeFile(up + name, "x");
  }
  setMode(up + "R-O.ZIP", 0444);  // read-only files are listed
  makeDirectories(up + "SUB.ZIP");
  addLink(up + "LINK.ZIP", "A.ZIP");
  addFifo(up + "FIFO.ZIP");

  using Names = std::vector<std::string>;
  EXPECT_EQ(listFiles(*env_, "C:\\UP\\*.ZIP"),
            (Names{"A.ZIP", "B.ZIP", "C.ZIP", "R-O.ZIP"}));
  EXPECT_EQ(listFiles(*env_, "c:\\up\\*.*"),
            (Names{"A.ZIP", "B.ZIP", "C.ZIP", "OK.TXT", "R-O.ZIP", "README"}));
  EXPECT_EQ(listFiles(*env_, "C:\\UP\\*"), (Names{"README"}));
  EXPECT_EQ(listFiles(*env_, "C:\\UP\\?.ZIP"),
            (Names{"A.ZIP", "B.ZIP", "C.ZIP"}));
  EXPECT_EQ(listFiles(*env_, "C:\\UP\\ok.txt"), (Names{"OK.TXT"}));
  EXPECT_EQ(listFiles(*env_, "C:\\UP\\NONE.*"), Names{});
  EXPECT_EQ(listFiles(*env_, "C:\\MISSING\\*.*"), Names{});
  EXPECT_EQ(listFiles(*env_, "Q:\\*.*"), Names{});

  // The same name in two cases is listed once.
  writeFile(up + "a.zip", "x");
  EXPECT_EQ(listFiles(*env_, "C:\\UP\\A*.ZIP"), (Names{"A.ZIP"}));

  // Relative to the current directory, and under the current drive's root.
  env_->changeDirectory("C:\\UP");
  EXPECT_EQ(listFiles(*env_, "*.TXT"), (Names{"OK.TXT"}));
  EXPECT_EQ(listFiles(*env_, "C:*.TXT"), Names{});  // C: is C:\, not C:\UP
  EXPECT_EQ(listFiles(*env_, "\\UP\\*.TXT"), (Names{"OK.TXT"}));
}

TEST_F(DosViewTest, ListingNamesWhatItPassesOverForItsName) {
  const std::string up = at("c/Up/");
  for (const char* name : {"A.ZIP", "long name.zip", "LONGNAME1.ZIP",
                           ".hidden.zip", "\x1b[2J.zip", "B.TXT"}) {
    writeFile(up + name, "x");
  }
  makeDirectories(up + "Long dir.zip");
  addLink(up + "long link.zip", "A.ZIP");
  using Names = std::vector<std::string>;
  Names passedOver = {"stale"};
  EXPECT_EQ(env_->listFilesAndPassedOver("C:\\UP\\*.ZIP", &passedOver),
            Names{"A.ZIP"});
  // Only regular files that match the pattern; directories and links are
  // not files DOS would show either, and are not named.
  EXPECT_EQ(passedOver, (Names{"\x1b[2J.zip", ".hidden.zip", "LONGNAME1.ZIP",
                               "long name.zip"}));
  EXPECT_EQ(env_->listFilesAndPassedOver("C:\\UP\\*.TXT", &passedOver),
            Names{"B.TXT"});
  EXPECT_EQ(passedOver, Names{});
  EXPECT_EQ(env_->listFilesAndPassedOver("C:\\MISSING\\*.*", &passedOver),
            Names{});
  EXPECT_EQ(passedOver, Names{});
}

TEST_F(DosViewTest, AbsolutePathKeepsTheMeaningOfTheStartDirectory) {
  makeDirectories(at("c/Files/Up"));
  makeDirectories(at("outside/In"));
  env_->changeDirectory("C:\\FILES\\UP");
  struct Case {
    std::string path;
    std::string absolute;
  } onDrive[] = {
      {"NEW.ZIP", "C:\\Files\\Up\\NEW.ZIP"},
      {"sub/new.zip", "C:\\Files\\Up\\sub/new.zip"},
      {"..\\X.ZIP", "C:\\Files\\Up\\..\\X.ZIP"},
      {"\\X.ZIP", "C:\\X.ZIP"},
      {"D:\\X.ZIP", "D:\\X.ZIP"},
      {"C:X.ZIP", "C:X.ZIP"},
      {"/srv/X.ZIP", "/srv/X.ZIP"},
      {"", ""},
  };
  for (const Case& c : onDrive) {
    EXPECT_EQ(env_->absolutePath(c.path), c.absolute) << c.path;
  }
  // The drive's root itself.
  env_->changeDirectory("C:\\");
  EXPECT_EQ(env_->absolutePath("NEW.ZIP"), "C:\\NEW.ZIP");
  // Outside every drive: a native path.
  env_ = makeTestEnv(system_, {{'C', at("c")}}, at("outside"));
  std::string outside = at("outside");
  EXPECT_EQ(env_->absolutePath("In\\NEW.ZIP"), outside + "/In/NEW.ZIP");
  EXPECT_EQ(env_->absolutePath("\\X.ZIP"), "/X.ZIP");
}

TEST_F(DosViewTest, DirectoryChainAndQuietReads) {
  makeDirectories(at("c/A/B"));
  writeFile(at("c/A/F.TXT"), "0123456789");
  addLink(at("c/LINK"), at("c/A/B"));
  std::vector<FileIdentity> chain = env_->directoryChain("C:\\A\\B");
  ASSERT_GE(chain.size(), 4u);
  EXPECT_EQ(chain[0], env_->identityOf("C:\\A\\B"));
  EXPECT_EQ(chain[1], env_->identityOf("C:\\A"));
  EXPECT_EQ(chain[2], env_->identityOf("C:\\"));
  EXPECT_EQ(chain.back(), env_->identityOf("/"));
  // A link is followed to the directory it names.
  EXPECT_EQ(env_->directoryChain("C:\\LINK"), chain);
  EXPECT_TRUE(env_->directoryChain("C:\\A\\F.TXT").empty());
  EXPECT_TRUE(env_->directoryChain("C:\\NONE").empty());
  EXPECT_TRUE(env_->directoryChain("Q:\\A").empty());
  // Taken at once, each chain is as taken alone: through a link in the
  // middle, with "..", past a file, and for paths that share their parents.
  makeDirectories(at("c/A/B/C"));
  addLink(at("c/TO_A"), at("c/A"));
  std::vector<std::string> paths = {
      "C:\\A\\B",        "C:\\TO_A\\B",  at("c/A/B/C/.."), "C:\\A\\B\\C",
      "C:\\A\\F.TXT\\X", "C:\\A\\F.TXT", "C:\\NONE",       "C:\\A"};
  std::vector<std::vector<FileIdentity>> chains = env_->directoryChains(paths);
  ASSERT_EQ(chains.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(chains[i], env_->directoryChain(paths[i])) << paths[i];
  }
  EXPECT_EQ(chains[1], chain);
  EXPECT_EQ(chains[2], chain);
  EXPECT_EQ(chains[3].size(), chain.size() + 1);
  EXPECT_TRUE(chains[4].empty());

  EXPECT_EQ(env_->readFileQuietly("C:\\A\\F.TXT", 4), "0123");
  EXPECT_EQ(env_->readFileQuietly("c:\\a\\f.txt", 100), "0123456789");
  EXPECT_EQ(env_->readFileQuietly("C:\\A\\NONE", 4), std::nullopt);
  EXPECT_EQ(env_->readFileQuietly("C:\\A", 4), std::nullopt);
  addFifo(at("c/A/FIFO"));
  EXPECT_EQ(env_->readFileQuietly("C:\\A\\FIFO", 4), std::nullopt);
}

TEST_F(DosViewTest, ExpandWildcardGivesNativePathsOfAnyName) {
  const std::string up = at("c/Up/");
  for (const char* name :
       {"b.zip", "A.ZIP", "long name.zip", "-rf.zip", "x.txt", ".h.zip"}) {
    writeFile(up + name, "x");
  }
  makeDirectories(up + "DIR.ZIP");
  addLink(up + "LINK.ZIP", "A.ZIP");
  addLink(up + "DEAD.ZIP", "NOWHERE");
  using Paths = std::vector<std::string>;
  EXPECT_EQ(env_->expandWildcard("C:\\UP\\*.zip"),
            (Paths{up + "-rf.zip", up + ".h.zip", up + "A.ZIP", up + "LINK.ZIP",
                   up + "b.zip", up + "long name.zip"}));
  EXPECT_EQ(env_->expandWildcard("C:\\UP\\?.TXT"), (Paths{up + "x.txt"}));
  EXPECT_EQ(env_->expandWildcard("C:\\UP\\*.ARJ"), Paths{});
  env_->changeDirectory("C:\\UP");
  EXPECT_EQ(env_->expandWildcard("-*.ZIP"), (Paths{"./-rf.zip"}));
}

TEST_F(DosViewTest, ListingOfManyFiles) {
  const std::string big = at("c/Big/");
  makeDirectories(big);
  for (int i = 0; i < 20000; ++i) {
    writeFile(big + "F" + std::to_string(i) + ".ZIP", "");
  }
  std::vector<std::string> names = listFiles(*env_, "C:\\BIG\\*.ZIP");
  ASSERT_EQ(names.size(), 20000u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "F0.ZIP");
  // "?" also takes the blank past the end: F1999 and F19990 to F19999.
  EXPECT_EQ(listFiles(*env_, "C:\\BIG\\F1999?.ZIP").size(), 11u);
}

TEST_F(PosixEnvTest, ProcessBasics) {
  ScopedVariable variable("PELLAX_TEST_VALUE", "v=1");
  EXPECT_EQ(env_->getVariable("PELLAX_TEST_VALUE"), "v=1");
  EXPECT_EQ(env_->getVariable("PELLAX_TEST_UNSET_VALUE"), "");
  std::string directory = env_->programDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory[0], '/');
  struct stat info;
  EXPECT_EQ(stat(directory.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  LocalTime now = env_->localTime();
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.hour, 23);
}

// LocalTime as "YYYY-MM-DD hh:mm:ss +offset", for comparing all of it.
std::string shown(const LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %+d", t.year,
                t.month, t.day, t.hour, t.minute, t.second, t.utcOffsetMinutes);
  return text;
}

// TZ set for the scope, the C library told so on the way in and out.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : variable_(std::in_place, "TZ", zone) {
    tzset();
  }
  ~ScopedZone() {
    variable_.reset();
    tzset();
  }

 private:
  std::optional<ScopedVariable> variable_;
};

// Known instants in zones given as rules (no zone files needed): the
// fields and the offset, across a change to summer time, midnight, a leap
// day, a half-hour zone west and east of UTC, and a time past 2038.
TEST(LocalTimeTest, KnownInstantsInKnownZones) {
  constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
  struct Case {
    int64_t seconds;  // since 1970-01-01 00:00:00 UTC
    const char* zone;
    const char* local;
  };
  const Case cases[] = {
      {1772698023, kCentralEurope, "2026-03-05 09:07:03 +60"},
      {1774745999, kCentralEurope, "2026-03-29 01:59:59 +60"},
      {1774746000, kCentralEurope, "2026-03-29 03:00:00 +120"},
      {1784068200, kCentralEurope, "2026-07-15 00:30:00 +120"},
      {1784068200, "EST5EDT,M3.2.0,M11.1.0", "2026-07-14 18:30:00 -240"},
      {1709251199, "UTC0", "2024-02-29 23:59:59 +0"},
      {1709251199, "<+0530>-5:30", "2024-03-01 05:29:59 +330"},
      {0, "<-0330>3:30", "1969-12-31 20:30:00 -210"},
      {2147483648, "UTC0", "2038-01-19 03:14:08 +0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.seconds));
    ScopedZone zone(c.zone);
    EXPECT_EQ(shown(localTimeAt(c.seconds)), c.local);
  }
}

// The Env's localTime is that of the time now: the second read before it
// or the one after.
TEST_F(PosixEnvTest, LocalTimeIsTheTimeNow) {
  ScopedZone zone("<+0530>-5:30");
  const time_t before = time(nullptr);
  const std::string now = shown(env_->localTime());
  const time_t after = time(nullptr);
  EXPECT_TRUE(now == shown(localTimeAt(before)) ||
              now == shown(localTimeAt(after)))
      << now;
  EXPECT_NE(now.find(" +330"), std::string::npos) << now;
}

TEST_F(PosixEnvTest, DefaultIsOneEnv) {
  EXPECT_NE(Env::Default(), nullptr);
  EXPECT_EQ(Env::Default(), Env::Default());
}

}  // namespace
}  // namespace pellax
