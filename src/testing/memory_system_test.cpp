// What MemorySystem does beyond the seam's contract (system_contract_test):
// what it records, and what it answers as the test set it.
#include "testing/memory_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace pellax::testing {
namespace {

using Names = std::vector<std::string>;

// Returns a copy of the SystemError that call throws. If it throws none, error is -1, which is no
// errno value, so a check against a real errno fails. Other exceptions pass through.
SystemError failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const SystemError& failure) {
    return failure;
  }
  SystemError none;
  none.error = -1;
  return none;
}

// Relative paths are recorded in full, joined to the current directory, with their letter case
// kept.
TEST(MemorySystemTest, RecordsEveryAccessAsWritten) {
  MemorySystem system;
  system.tree().addFile("/srv/UP/A.ZIP", "PK");
  system.setCurrentDirectory("/srv");
  // Drops whatever the setup recorded, so the lists below hold only the calls of this test.
  system.tree().clearRecords();
  system.lookAt("UP/A.ZIP", Look::kNoFollow);
  system.lookAt("UP/none", Look::kFollow);
  system.openFile("/srv/UP/A.ZIP", OpenMode::kRead);
  std::vector<DirectoryEntry> entries;
  system.listDirectory("UP", &entries);
  system.makeDirectory("UP/WORK", 0700, Umask::kApplied);
  system.openFile("UP/WORK/LOG", OpenMode::kAppendOrCreate)->write("x", 1);
  system.removeEntry("UP/A.ZIP");
  const MemoryTree& tree = system.tree();
  // The path that does not exist is recorded as well. Listing, making and removing entries do not
  // count as looks.
  EXPECT_EQ(tree.looked(), (Names{"/srv/UP/A.ZIP", "/srv/UP/none"}));
  EXPECT_EQ(tree.opened(), (Names{"/srv/UP/A.ZIP", "/srv/UP/WORK/LOG"}));
  EXPECT_EQ(tree.listed(), (Names{"/srv/UP"}));
  // Writes that follow the file's creation are the same change.
  EXPECT_EQ(tree.written(),
            (Names{"/srv/UP/WORK", "/srv/UP/WORK/LOG", "/srv/UP/A.ZIP"}));
}

// Time stands still unless the test moves it, which is why exact nanosecond values can be
// expected.
TEST(MemorySystemTest, ChangesAreStampedByTheTestsClock) {
  MemorySystem system;
  system.tree().setClockNs(1'700'000'000'000'000'000);
  auto file = system.openFile("/LOG", OpenMode::kCreate);
  FileStamp made = file->stamp();
  EXPECT_EQ(made.modifiedNs, 1'700'000'000'000'000'000);
  EXPECT_EQ(made.takenNs, 1'700'000'000'000'000'000);
  // A step of 5 ns is enough to tell the write from the creation: the stamps end in 005 instead of
  // 000.
  system.tree().advanceClockNs(5);
  file->write("x", 1);
  EntryLook look = system.lookAt("/LOG", Look::kFollow);
  EXPECT_EQ(look.modifiedNs, 1'700'000'000'000'000'005);
  EXPECT_EQ(look.changedNs, 1'700'000'000'000'000'005);
  EXPECT_FALSE(
      made.sameStateAs(system.openFile("/LOG", OpenMode::kRead)->stamp()));
}

// A start is recorded and answered as set; the answer may change the tree
// as the program would.
TEST(MemorySystemTest, ProgramsAreAnsweredNeverRun) {
  MemorySystem system;
  system.tree().addDirectory("/work");
  // The answer captures system by reference and changes its tree while startProgram is still
  // running, so the file is there when the start returns.
  system.setProgram("unzip", [&](const ProgramStart& start) {
    system.tree().addFile(start.directory + "/FILE_ID.DIZ", "desc");
    ProgramResult result;
    result.started = true;
    return result;
  });
  system.setProgramWord("/usr/bin/clamscan", 1);
  ProgramStart unzip;
  // Set as "unzip" but started by its full path, so it is found by its last component. The scanner
  // below matches as written.
  unzip.program = "/usr/bin/unzip";
  unzip.args = {"-qq", "A.ZIP"};
  unzip.directory = "/work";
  EXPECT_TRUE(system.startProgram(unzip).started);
  EXPECT_EQ(system.tree().contents("/work/FILE_ID.DIZ"), "desc");
  ProgramStart scan;
  scan.program = "/usr/bin/clamscan";
  EXPECT_EQ(system.startProgram(scan).word, 1);
  ProgramStart missing;
  missing.program = "arj";
  ProgramResult none = system.startProgram(missing);
  EXPECT_FALSE(none.started);
  EXPECT_EQ(none.startError, kProgramNotFound);
  // Three starts, as the unknown "arj" is recorded like the two that were answered.
  ASSERT_EQ(system.programStarts().size(), 3u);
  EXPECT_EQ(system.programStarts()[0].args, (Names{"-qq", "A.ZIP"}));
  EXPECT_EQ(system.programStarts()[2].program, "arj");
}

TEST(MemorySystemTest, SocketsReplayTheirScriptAndMissingPathsAreFatal) {
  MemorySystem system;
  system.tree().addFile("/run/clamd.ctl", "");
  system.tree().addFile("/up/A.ZIP", "PK");
  MemorySystem::SocketScript script;
  // Each reply takes one receive, so the two strings arrive separately and the third call reports
  // the close.
  script.replies = {"stream: OK", "\n"};
  system.setSocket("/run/clamd.ctl", script);
  MemorySystem::SocketScript refused;
  // With connectError left unset, this text reaches the caller word for word.
  refused.connectFailure = "Connection refused";
  system.setSocket("10.0.0.9:3310", refused);

  std::string failure;
  auto socket =
      system.connect(SocketAddress{"/run/clamd.ctl", "", 0}, 5, &failure);
  ASSERT_NE(socket, nullptr);
  auto passed = system.openPassableFile("/up/A.ZIP", "C:\\UP\\A.ZIP", &failure);
  ASSERT_NE(passed, nullptr);
  EXPECT_TRUE(socket->send("zFILDES", passed.get()));
  std::string received;
  EXPECT_EQ(socket->receive(&received), LocalSocket::Received::kData);
  EXPECT_EQ(socket->receive(&received), LocalSocket::Received::kData);
  EXPECT_EQ(socket->receive(&received), LocalSocket::Received::kClosed);
  // Both replies are in one string because receive appends to what is already there.
  EXPECT_EQ(received, "stream: OK\n");
  // A passed file shows up after the data, in angle brackets, under the name it was opened to be
  // shown as and not its path in the tree.
  EXPECT_EQ(system.socketTranscript(), "zFILDES<C:\\UP\\A.ZIP>");

  EXPECT_EQ(system.connect(SocketAddress{"", "10.0.0.9", 3310}, 5, &failure),
            nullptr);
  EXPECT_EQ(failure, "Connection refused");
  // Nothing there: as on the real system, fatal for a local path only.
  EXPECT_EQ(failureOf([&] {
              system.connect(SocketAddress{"/run/none", "", 0}, 5, &failure);
            }).error,
            ENOENT);
  // Here the directory on the way is missing, not just the last name, and the kind of the failure
  // tells the two apart.
  EXPECT_EQ(failureOf([&] {
              system.connect(SocketAddress{"/nodir/s", "", 0}, 5, &failure);
            }).kind,
            SystemError::Kind::kMissingDirectory);
  // Cleared so that the check below proves this call set the text, and not the refused one before
  // it.
  failure.clear();
  EXPECT_EQ(system.connect(SocketAddress{"", "127.0.0.1", 1}, 5, &failure),
            nullptr);
  EXPECT_NE(failure, "");
  // All five attempts are listed in order, including the two that threw.
  EXPECT_EQ(system.connects(), (Names{"/run/clamd.ctl", "10.0.0.9:3310",
                                      "/run/none", "/nodir/s", "127.0.0.1:1"}));
}

// A lock that another holds is never waited for: the caller's waiting
// runs, then the test's hook, and a lock still held fails as a wait past
// its bound does, the clock moved on by the wait.
TEST(MemorySystemTest, ALockHeldElsewhereWaitsOnlyForTheHook) {
  MemorySystem system;
  system.tree().addFile("/FDB.TXT", "");
  system.setMonotonicMilliseconds(1000);
  auto holder = system.openFile("/FDB.TXT", OpenMode::kReadWrite);
  holder->lockWhole(LockMode::kExclusive, LockWait{});
  // Two opens of one file count as separate holders, so a single test can play both sides of a
  // lock.
  auto waiter = system.openFile("/FDB.TXT", OpenMode::kReadWrite);
  int waits = 0;
  LockWait wait{60, [&] { ++waits; }};
  SystemError failure =
      failureOf([&] { waiter->lockWhole(LockMode::kExclusive, wait); });
  EXPECT_EQ(failure.kind, SystemError::Kind::kLockTimedOut);
  EXPECT_EQ(failure.cause, "another process held a lock on it for 60 seconds");
  EXPECT_EQ(waits, 1);
  // The clock started at 1,000 ms and the failed wait added its whole bound of 60 s: 1,000 +
  // 60,000 = 61,000.
  EXPECT_EQ(system.monotonicMilliseconds(), 61'000);

  // The hook plays the other process letting go. It runs after the caller's own waiting function,
  // and the lock is then tried again, so the next call succeeds.
  system.onLockWait([&](const std::string& path) {
    EXPECT_EQ(path, "/FDB.TXT");
    holder->close();
  });
  waiter->lockWhole(LockMode::kExclusive, wait);
  EXPECT_EQ(waits, 2);
  // Held now by the waiter: a third open must wait in turn.
  auto third = system.openFile("/FDB.TXT", OpenMode::kRead);
  // With the hook gone nothing releases the lock during the wait, so the shared request must time
  // out against the exclusive one.
  system.onLockWait(nullptr);
  EXPECT_EQ(failureOf([&] {
              third->lockWhole(LockMode::kShared, LockWait{1, nullptr});
            }).kind,
            SystemError::Kind::kLockTimedOut);
  waiter.reset();  // its end lets the lock go
  // The same handle that timed out above can ask again and succeed.
  third->lockWhole(LockMode::kShared, LockWait{1, nullptr});

  system.tree().addDirectory("/work");
  // The returned object is the lock: the directory stays locked until it is reset below.
  auto lock = system.lockDirectory("/work", nullptr);
  bool said = false;
  EXPECT_EQ(failureOf([&] {
              system.lockDirectory("/work", [&] { said = true; });
            }).kind,
            SystemError::Kind::kLockTimedOut);
  EXPECT_TRUE(said);
  lock.reset();
  EXPECT_NE(system.lockDirectory("/work", nullptr), nullptr);
}

TEST(MemorySystemTest, TheProcessIsWhatTheTestSet) {
  MemorySystem system;
  system.setVariable("PELLAX_DRIVE_C", "/srv/bbs");
  EXPECT_EQ(system.getVariable("PELLAX_DRIVE_C"), "/srv/bbs");
  EXPECT_EQ(system.getVariable("HOME"), "");  // never the real environment
  system.setLocalTime({.day = 3, .month = 7, .hour = 12, .year = 2026});
  EXPECT_EQ(system.localTime().month, 7);
  unsigned char first[4];
  unsigned char second[4];
  system.randomBytes(first, 4);
  system.randomBytes(second, 4);
  // Two draws in a row differ because the counter carries on between calls.
  EXPECT_NE(std::string(first, first + 4), std::string(second, second + 4));
  system.console().writeLine("one");
  // Dropped, since the console is no terminal until the next line says so. Only "50%" is expected
  // in the progress texts.
  system.console().writeProgress("not a terminal: not drawn");
  system.setConsoleTerminal(true);
  system.console().writeProgress("50%");
  system.console().clear();
  EXPECT_EQ(system.consoleLines(), (Names{"one"}));
  EXPECT_EQ(system.progressTexts(), (Names{"50%"}));
  EXPECT_EQ(system.clearCount(), 1);
  std::string why;
  system.setConfinement(Confinement::kUnconfined, "no Landlock");
  EXPECT_EQ(system.prepareConfinement("/work", &why), Confinement::kUnconfined);
  EXPECT_EQ(why, "no Landlock");
  system.refuseContainment("no such user");
  EXPECT_FALSE(system.setContainment(Containment{"bbs", {}, false}, &why));
  EXPECT_EQ(why, "no such user");
  // The refused request was still recorded, so its settings can be checked.
  EXPECT_EQ(system.containment()->runAs, "bbs");
}

}  // namespace
}  // namespace pellax::testing
