// In-process runs of a whole session over a small host tree in memory,
// with faults injected through the Env: the handler's own failures, a full
// disk under the log, read errors in the host's files. The programs are
// answered by the memory system as the test sets them (the unpacker and
// the scanner /bin/true, the lister with an empty listing); what real
// programs do to a session is the end-to-end tests' part.
#include "run/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_end.h"
#include "base/stored_zip.h"
#include "config/host_records.h"
#include "dos/dos_error.h"
#include "dos/env_wrapper.h"
#include "filebase/database_check.h"
#include "testing/fault_env.h"
#include "testing/log_texts.h"
#include "testing/memory_system.h"
#include "testing/test_database.h"
#include "testing/test_env.h"
#include "tools/archive_listing.h"

namespace pellax {
namespace {

using testing::FaultEnv;
using testing::kEnd;
using testing::kErrorLine;

// Drive C is /srv/t in memory.
class SessionRunTest : public ::testing::Test {
 protected:
  SessionRunTest() {
    system_.setVariable("PELLAX", "C:\\PELLAX");
    system_.setVariable("RA", "C:\\RA");
    system_.tree().addFile("/bin/true", "", 0755);
    system_.tree().addDirectory("/tmp", 01777);
    system_.setProgramWord("/bin/true", 0);
    system_.setStandingProgram("pellax-list",
                               [](std::string_view, const std::string&,
                                  std::string* answer, std::string*) {
                                 *answer = encodeListing(ArchiveListing{});
                                 return true;
                               });
    writeFile(at("PELLAX/PELLAX.CFG"),
              "WORKDIR C:\\WORK\r\nLOGFILE C:\\LOGS\\PELLAX.LOG\r\n"
              "SCANNER /bin/true x\r\n");
    system_.tree().addDirectory(at("WORK"));
    system_.tree().addDirectory(at("LOGS"));
    HostConfigRecord config;
    config.setFileBaseDirectory("C:\\FDB");
    config.setArchiver(1, "ZIP", "/bin/true @");
    writeFile(at("RA/config.ra"), std::string(config.bytes()));
    FileAreaRecord area;
    area.setAreaPath("C:\\UP");
    writeFile(at("RA/files.ra"), std::string(area.bytes()));
    writeFile(at("UP/A.ZIP"), storedZip({}));
    base_ = newEnv();
    env_ = std::make_unique<FaultEnv>(*base_);
  }

  static std::string at(std::string_view relative) {
    return "/srv/t/" + std::string(relative);
  }
  void writeFile(const std::string& path, std::string_view contents) {
    system_.tree().writeFile(path, contents);
  }
  std::string readFile(const std::string& path) const {
    return system_.tree().contents(path);
  }
  bool exists(const std::string& path) const {
    return system_.tree().find(path) != nullptr;
  }
  std::unique_ptr<Env> newEnv() {
    return testing::makeTestEnv(system_, {{'C', "/srv/t"}});
  }

  int run(std::vector<std::string> args) {
    return runPellax(*env_, CommandLine(std::move(args)));
  }
  std::string log() const { return readFile(at("LOGS/PELLAX.LOG")); }

  testing::MemorySystem system_;
  std::unique_ptr<Env> base_;
  std::unique_ptr<FaultEnv> env_;
};

TEST_F(SessionRunTest, NormalEndWritesTheClosingBlockWithoutErrorLine) {
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), 0);
  EXPECT_TRUE(log().ends_with(std::string(kEnd) + "\r\n\r\n\r\n")) << log();
}

TEST_F(SessionRunTest, FailureInsideTheHandlerStillClosesTheLog) {
  env_->failChangeDirectory("PELLAX", kErrPathNotFound);
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), kErrPathNotFound);
  std::string text = log();
  EXPECT_NE(text.find("A.ZIP     PASS"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(std::string(kEnd) + "\r\n\r\n\r\n" + kErrorLine +
                             "A.ZIP\r\n"))
      << text;
}

TEST_F(SessionRunTest, ReadErrorInTheHostFilesEndsWithItsNumber) {
  env_->failReads("config.ra", kErrDeviceFault);
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), kErrDeviceFault);
  // No file was taken up yet: the error line ends with the hyphens.
  EXPECT_TRUE(log().ends_with(std::string(kErrorLine) + "\r\n")) << log();
  EXPECT_EQ(env_->consoleLines().size(), 1u);
}

TEST_F(SessionRunTest, FullDiskUnderTheLogEndsWith101AndKeepsWhatFitted) {
  env_->failWritesAfter("PELLAX.LOG", 200, kErrDiskFull);
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), kErrDiskFull);
  EXPECT_EQ(log().size(), 200u);
}

TEST_F(SessionRunTest, UnpackerThatCannotStartEndsTheRunNamingIt) {
  env_->setProgramResult("/bin/true", {false, kErrAccessDenied, 0});
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), kErrAccessDenied);
  ASSERT_FALSE(env_->consoleLines().empty());
  EXPECT_NE(env_->consoleLines()[0].find("/bin/true"), std::string::npos);
  EXPECT_TRUE(log().ends_with(std::string(kErrorLine) + "A.ZIP\r\n"));
}

// A fault of PELLAX itself, thrown as any exception, still runs the
// handler: the work directory is emptied, the closing block names the file,
// and the host sees a device error instead of an abort.
TEST_F(SessionRunTest, AnExceptionThatIsNoRunEndStillRunsTheHandler) {
  // The unpacker leaves a file; the scanner's start throws.
  class ThrowingEnv : public FaultEnv {
   public:
    using FaultEnv::FaultEnv;
    ProgramResult startProgram(const ProgramStart& start) override {
      if (starts_++ > 0) throw std::length_error("basic_string::_M_create");
      leave_();
      return FaultEnv::startProgram(start);
    }
    std::function<void()> leave_;

   private:
    int starts_ = 0;
  };
  ThrowingEnv env(*base_);
  env.leave_ = [&] {
    writeFile(at("WORK/LEFT.TXT"), "what the unpacker left");
  };
  EXPECT_EQ(runPellax(env, CommandLine({"C:\\UP\\A.ZIP"})), kErrDeviceFault);
  EXPECT_FALSE(exists(at("WORK/LEFT.TXT")));
  EXPECT_TRUE(log().ends_with(std::string(kErrorLine) + "A.ZIP\r\n")) << log();
  ASSERT_FALSE(env.consoleLines().empty());
  EXPECT_NE(env.consoleLines().back().find("error 162 (internal failure: "
                                           "basic_string::_M_create)"),
            std::string::npos)
      << env.consoleLines().back();
}

// The closing block is written after the run's own catch: a fault of
// PELLAX itself there (here the log's close runs out of memory) still ends
// with 162 and a console line that names it, never with an abort.
TEST_F(SessionRunTest, AnExceptionWritingTheClosingBlockEndsWith162) {
  class ThrowingClose : public FileWrapper {
   public:
    using FileWrapper::FileWrapper;
    void close() override { throw std::bad_alloc(); }
  };
  class ThrowingLogEnv : public FaultEnv {
   public:
    using FaultEnv::FaultEnv;
    std::unique_ptr<File> openFile(std::string_view dosPath,
                                   OpenMode mode) override {
      std::unique_ptr<File> file = FaultEnv::openFile(dosPath, mode);
      if (!dosPath.ends_with("PELLAX.LOG")) return file;
      return std::make_unique<ThrowingClose>(std::move(file));
    }
  };
  ThrowingLogEnv env(*base_);
  EXPECT_EQ(runPellax(env, CommandLine({"C:\\UP\\A.ZIP"})), kErrDeviceFault);
  ASSERT_FALSE(env.consoleLines().empty());
  EXPECT_EQ(env.consoleLines().back(),
            "PELLAX: error 162 (internal failure: std::bad_alloc)");
  // The block went out before the close failed.
  EXPECT_TRUE(log().ends_with(std::string(kEnd) + "\r\n\r\n\r\n")) << log();
}

// NOSTOP: every damaged file gets its failure line and the walk goes on;
// the closing block names the first. A program that cannot be started is
// no verdict on a file and ends the run at once.
TEST_F(SessionRunTest, NostopGoesOnOnlyAfterAFilesVerdict) {
  writeFile(at("UP/B.ZIP"), storedZip({}));
  env_->setProgramResult("/bin/true", {true, 0, 3});
  EXPECT_EQ(run({"AREA", "NOSTOP"}), kExitDamaged);
  std::string text = log();
  EXPECT_NE(text.find("A.ZIP may be corrupted. Errorlevel 3 returned by "
                      "unpacker.\r\nB.ZIP may be corrupted. Errorlevel 3 "
                      "returned by unpacker.\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(std::string(kErrorLine) + "A.ZIP\r\n")) << text;
  EXPECT_EQ(env_->programStarts().size(), 2u);

  base_ = newEnv();
  env_ = std::make_unique<FaultEnv>(*base_);
  env_->setProgramResult("/bin/true", {false, kErrFileNotFound, 0});
  EXPECT_EQ(run({"AREA", "NOSTOP"}), kErrFileNotFound);
  EXPECT_EQ(env_->programStarts().size(), 1u);
  EXPECT_TRUE(log().ends_with(std::string(kErrorLine) + "A.ZIP\r\n"));
}

// The progress line is given for every file of an area run, and taken away
// before the summary, which is the run's last console line; a single
// upload, a pattern among them, has neither.
TEST_F(SessionRunTest, AreaRunsShowProgressAndEndWithTheSummary) {
  writeFile(at("UP/B.ZIP"), storedZip({}));
  env_->setConsoleTerminal(true);
  EXPECT_EQ(run({"AREA", "1"}), 0);
  EXPECT_EQ(
      env_->progressTexts(),
      (std::vector<std::string>{"PELLAX: area 1, 1 of 2: A.ZIP (C:\\UP)",
                                "PELLAX: area 1, 2 of 2: B.ZIP (C:\\UP)", ""}));
  ASSERT_FALSE(env_->consoleLines().empty());
  EXPECT_EQ(env_->consoleLines().back(),
            "PELLAX: 2 files worked: 2 passed, 0 damaged, 0 infected; 0 "
            "imported, 0 commented; 0 passed over for their names; exit code "
            "0");

  base_ = newEnv();
  env_ = std::make_unique<FaultEnv>(*base_);
  env_->setConsoleTerminal(true);
  EXPECT_EQ(run({"C:\\UP\\*.ZIP"}), 0);
  EXPECT_TRUE(env_->progressTexts().empty());
  EXPECT_TRUE(env_->consoleLines().empty())
      << ::testing::PrintToString(env_->consoleLines());
}

// Unpackers are confined, the scanner is not; every program runs in a
// session of its own, with the TIMEOUT of PELLAX.CFG.
TEST_F(SessionRunTest, ProgramsRunContainedAndUnpackersConfined) {
  writeFile(at("PELLAX/PELLAX.CFG"),
            "WORKDIR C:\\WORK\r\nLOGFILE C:\\LOGS\\PELLAX.LOG\r\n"
            "SCANNER /bin/true x\r\nTIMEOUT 30\r\n");
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), 0);
  EXPECT_EQ(env_->programTimeout(), 30);
  const std::vector<ProgramStart>& starts = env_->programStarts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].args.back(), at("UP/A.ZIP"));  // the unpacker
  EXPECT_TRUE(starts[0].ownSession);
  EXPECT_TRUE(starts[0].confined);
  EXPECT_EQ(starts[1].args.front(), at("WORK"));  // the scanner
  EXPECT_TRUE(starts[1].ownSession);
  EXPECT_FALSE(starts[1].confined);
  // And the archive's listing was asked of the lister, started once.
  const std::vector<ProgramStart>& all = system_.programStarts();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const ProgramStart& start) {
                            return start.program.ends_with("/pellax-list");
                          }),
            1);
  // It was started before the unpacker, so that its start overlaps the
  // unpack in place of following it.
  auto lister = std::find_if(all.begin(), all.end(), [](const auto& start) {
    return start.program.ends_with("/pellax-list");
  });
  auto unpacker = std::find_if(all.begin(), all.end(), [&](const auto& start) {
    return !start.args.empty() && start.args.back() == at("UP/A.ZIP");
  });
  ASSERT_NE(unpacker, all.end());
  EXPECT_LT(lister, unpacker);
}

TEST_F(SessionRunTest, WithoutLandlockUnpackersRunUnconfinedSaidOnce) {
  writeFile(at("UP/B.ZIP"), storedZip({}));
  env_->lackConfinement("this kernel has no Landlock");
  EXPECT_EQ(run({"C:\\UP\\*.ZIP"}), 0);
  const std::string line =
      "PELLAX: unpackers run unconfined (this kernel has no Landlock)";
  EXPECT_EQ(std::count(env_->consoleLines().begin(), env_->consoleLines().end(),
                       line),
            1)
      << ::testing::PrintToString(env_->consoleLines());
  EXPECT_NE(log().find("B.ZIP     PASS"), std::string::npos) << log();
}

// CONFINE REQUIRED where unpackers cannot be confined, and a TIMEOUT that is
// not a number of seconds: refused with 99 before anything is done (the
// leftovers of the work directory stay, no log is made, nothing starts).
TEST_F(SessionRunTest, UnmetContainmentSettingsAreRefusedBeforeAnything) {
  struct Case {
    std::string line;
    bool lackConfinement;
    std::string console;
  } cases[] = {
      {"CONFINE REQUIRED", true,
       "PELLAX: CONFINE REQUIRED, but unpackers cannot be confined to the "
       "work directory (this kernel has no Landlock); nothing was done"},
      {"TIMEOUT 10 minutes", false,
       "PELLAX: TIMEOUT in C:\\PELLAX\\PELLAX.CFG must be a whole number of "
       "seconds, at most 2000000; nothing was done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    writeFile(at("PELLAX/PELLAX.CFG"),
              "WORKDIR C:\\WORK\r\nLOGFILE C:\\LOGS\\PELLAX.LOG\r\n"
              "SCANNER /bin/true x\r\n" +
                  c.line + "\r\n");
    writeFile(at("WORK/LEFTOVER.TXT"), "x");
    base_ = newEnv();
    env_ = std::make_unique<FaultEnv>(*base_);
    if (c.lackConfinement) env_->lackConfinement("this kernel has no Landlock");
    EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), kExitBadSettings);
    EXPECT_EQ(env_->consoleLines(), std::vector<std::string>{c.console});
    EXPECT_TRUE(env_->programStarts().empty());
    EXPECT_TRUE(exists(at("WORK/LEFTOVER.TXT")));
    EXPECT_FALSE(exists(at("LOGS/PELLAX.LOG")));
  }
  // Where the kernel can confine, CONFINE REQUIRED runs as usual (in a
  // work directory that is empty, as a first run finds it).
  // (The memory system confines.)
  ASSERT_EQ(system_.tree().unlink(nullptr, at("WORK/LEFTOVER.TXT")), 0);
  writeFile(at("PELLAX/PELLAX.CFG"),
            "WORKDIR C:\\WORK\r\nLOGFILE C:\\LOGS\\PELLAX.LOG\r\n"
            "SCANNER /bin/true x\r\nCONFINE REQUIRED\r\n");
  base_ = newEnv();
  env_ = std::make_unique<FaultEnv>(*base_);
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), 0);
  EXPECT_TRUE(env_->consoleLines().empty())
      << ::testing::PrintToString(env_->consoleLines());
}

TEST_F(SessionRunTest, WorkDirectoryThatCannotBeLockedIsNeverEmptied) {
  // Another run's unpacked file: neither the start-up emptying nor the
  // handler may touch it without the lock.
  writeFile(at("WORK/OTHERS.EXE"), "another run's file");
  env_->failLock(".", kErrDeviceFault);
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), kErrDeviceFault);
  EXPECT_EQ(env_->directoryLocks(), std::vector<std::string>{"."});
  EXPECT_TRUE(exists(at("WORK/OTHERS.EXE")));
  EXPECT_FALSE(exists(at("LOGS/PELLAX.LOG")));
}

// A session that imports A.ZIP's description: an unpacker stub writes a
// FILE_ID.DIZ of two lines into the directory it is started in, and area 1
// has records for A.ZIP.
class SessionImportFaultTest : public SessionRunTest {
 protected:
  SessionImportFaultTest() {
    std::string unpacker = at("unpack.sh");
    system_.tree().addFile(unpacker, "", 0755);
    system_.setProgram(unpacker, [this](const ProgramStart& start) {
      std::string directory = start.directory;
      if (directory.empty() || directory.front() != '/') {
        directory = system_.currentDirectory() + "/" + directory;
      }
      writeFile(directory + "/FILE_ID.DIZ", "first line\r\nsecond line\r\n");
      ProgramResult result;
      result.started = true;
      return result;
    });
    HostConfigRecord config;
    config.setFileBaseDirectory("C:\\FDB");
    config.setArchiver(1, "ZIP", unpacker + " @");
    writeFile(at("RA/config.ra"), std::string(config.bytes()));
    writeFile(at("FDB/HDR/FDB1.HDR"), headerBytes({"OTHER.ZIP", "A.ZIP"}));
    writeFile(at("FDB/IDX/FDB1.IDX"), indexBytes({"OTHER.ZIP", "A.ZIP"}));
    writeFile(at("FDB/TXT/FDB1.TXT"), std::string("old\r\n \0", 7));
  }

  // The database's three files, to compare before and after a run.
  std::string database() const {
    return readFile(at("FDB/HDR/FDB1.HDR")) + "|" +
           readFile(at("FDB/IDX/FDB1.IDX")) + "|" +
           readFile(at("FDB/TXT/FDB1.TXT"));
  }
  std::vector<std::string> problems() {
    return checkFileDatabase(*base_, "C:\\FDB", "FDB1");
  }
};

TEST_F(SessionImportFaultTest, ImportWithoutFaultsPointsBothRecordsAtTheText) {
  EXPECT_EQ(run({"C:\\UP\\A.ZIP", "DIZ"}), 0);
  EXPECT_EQ(readFile(at("FDB/TXT/FDB1.TXT")),
            std::string("old\r\n \0first line\r\nsecond line\r\n \0", 34));
  EXPECT_TRUE(problems().empty());
}

// Every failed operation of the import ends the run with its number, leaves
// the database exactly as it was and closes the log with the error line.
TEST_F(SessionImportFaultTest, FaultsInTheDatabaseAndDescriptionFiles) {
  struct Case {
    const char* name;
    void (*inject)(FaultEnv&);
    int exitCode;
  };
  const Case cases[] = {
      {"full disk appending the text",
       [](FaultEnv& e) { e.failWritesAfter("FDB1.TXT", 12, kErrDiskFull); },
       kErrDiskFull},
      {"text file cannot be opened",
       [](FaultEnv& e) { e.failOpen("FDB1.TXT", kErrAccessDenied); },
       kErrAccessDenied},
      {"header read error",
       [](FaultEnv& e) { e.failReads("FDB1.HDR", kErrDeviceFault); },
       kErrDeviceFault},
      {"index read error",
       [](FaultEnv& e) { e.failReads("FDB1.IDX", kErrDeviceFault); },
       kErrDeviceFault},
      {"description read error",
       [](FaultEnv& e) { e.failReads("FILE_ID.DIZ", kErrDeviceFault); },
       kErrDeviceFault},
      {"read-only header file",
       [](FaultEnv& e) { e.failOpen("FDB1.HDR", kErrAccessDenied); },
       kErrAccessDenied},
      {"read-only index file",
       [](FaultEnv& e) { e.failOpen("FDB1.IDX", kErrAccessDenied); },
       kErrAccessDenied},
      {"description cannot be opened",
       [](FaultEnv& e) { e.failOpen("FILE_ID.DIZ", kErrAccessDenied); },
       kErrAccessDenied},
      {"header write fails",
       [](FaultEnv& e) { e.failWritesAfter("FDB1.HDR", 0, kErrDeviceFault); },
       kErrDeviceFault},
  };
  const std::string before = database();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_ = std::make_unique<FaultEnv>(*base_);
    c.inject(*env_);
    std::string logBefore = exists(at("LOGS/PELLAX.LOG")) ? log() : "";
    EXPECT_EQ(run({"C:\\UP\\A.ZIP", "DIZ"}), c.exitCode);
    std::string text = log();
    ASSERT_EQ(text.compare(0, logBefore.size(), logBefore), 0);
    EXPECT_TRUE(text.ends_with(std::string(kEnd) + "\r\n\r\n\r\n" + kErrorLine +
                               "A.ZIP\r\n"))
        << text;
    if (std::string(c.name) == "header write fails") {
      // The text went out before the header record failed: it stays, and
      // no record points at it yet.
      EXPECT_TRUE(problems().empty());
      writeFile(at("FDB/TXT/FDB1.TXT"), std::string("old\r\n \0", 7));
    } else {
      EXPECT_EQ(database(), before);
    }
    EXPECT_TRUE(problems().empty());
  }
}

TEST_F(SessionImportFaultTest, FullDiskWhileTheRecordLineIsWrittenKeepsTheLog) {
  // The opening lines fit; the record line is cut inside and the closing
  // block cannot be written: the run ends with 101 and what was written
  // stays in the log.
  env_->failWritesAfter("PELLAX.LOG", 300, kErrDiskFull);
  EXPECT_EQ(run({"C:\\UP\\A.ZIP", "DIZ"}), kErrDiskFull);
  std::string text = log();
  EXPECT_EQ(text.size(), 300u);
  EXPECT_NE(text.find(" PELLAX v2.00 session begins here. \r\n"),
            std::string::npos);
  EXPECT_TRUE(problems().empty());
}

TEST_F(SessionImportFaultTest, WriteErrorsInTheHostFilesAreNotReached) {
  // The host files are only read: a write fault on them changes nothing.
  env_->failWritesAfter("files.ra", 0, kErrDeviceFault);
  env_->failWritesAfter("config.ra", 0, kErrDeviceFault);
  EXPECT_EQ(run({"C:\\UP\\A.ZIP", "DIZ"}), 0);
  EXPECT_TRUE(problems().empty());
}

TEST_F(SessionImportFaultTest, ReadErrorInFilesRaEndsWithItsNumber) {
  env_->failReads("files.ra", kErrDeviceFault);
  const std::string before = database();
  EXPECT_EQ(run({"C:\\UP\\A.ZIP", "DIZ"}), kErrDeviceFault);
  EXPECT_EQ(database(), before);
  // The area lookup fails before a file is taken up: no name after the
  // hyphens.
  EXPECT_TRUE(log().ends_with(std::string(kErrorLine) + "\r\n")) << log();
}

TEST_F(SessionImportFaultTest, FilesRaEndingInAPartialRecordEndsWith100) {
  FileAreaRecord area;
  area.setAreaPath("C:\\UP");
  std::string bytes(area.bytes());
  writeFile(at("RA/files.ra"),
            bytes + bytes.substr(0, FileAreaRecord::kSize / 2));
  EXPECT_EQ(run({"AREA"}), kErrReadPastEnd);
  std::string text = log();
  // Area 1 was worked in full before the partial record was reached.
  EXPECT_NE(text.find("A.ZIP"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(std::string(kErrorLine) + "A.ZIP\r\n")) << text;
  EXPECT_TRUE(problems().empty());
}

}  // namespace
}  // namespace pellax
