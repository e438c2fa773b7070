// End to end: the programs PELLAX starts are contained. An unpacker writes
// nowhere but the work directory (the real arj with a hostile archive); a
// program that never ends is ended by TIMEOUT or an interrupt, whatever it
// ignores; nothing a program leaves running reaches the next file; no
// program can wait on standard input or a terminal; files that must be
// regular never block; a tree of any depth is emptied with few descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// Waits (at most 30 s) until a process whose command line holds text runs.
bool waitForProcess(const std::string& text) {
  for (int i = 0; i < 3000; ++i) {
    if (!processesWithCommandLine(text).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ContainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirectories(host.at("FILES/UP"));
    // A sleep under a name of this test's own, to find what is left of it.
    sleeper = host.at(unique);
    fs::create_symlink("/bin/sleep", sleeper);
  }

  // The host with the real unzip for ZIP, and `archiver` lines after it.
  void makeHost(const std::string& archivers = "") {
    host.makeHost("filebase C:\\FDB\narchiver ZIP /usr/bin/unzip -o -qq @\n" +
                  archivers + "area C:\\FILES\\UP\n");
  }

  // The tree outside the work directory, the log and the run's output.
  std::map<std::string, std::string> outside() const {
    return snapshotTree(host.root(), {"WORK", "LOGS", "run-output.txt",
                                      HostFixture::kUseRecord});
  }

  HostFixture host;
  const std::string unique = "pellax-contain-sleep-" + std::to_string(getpid());
  std::string sleeper;
};

// Debian's arj strips a leading "../" but not one inside a name: unconfined,
// this archive replaces the host's config.ra and writes above the drive.
TEST_F(ContainTest, HostileArjWritesNothingOutsideTheWorkDirectory) {
  if (!haveProgram("/usr/bin/arj")) GTEST_SKIP() << "/usr/bin/arj is missing";
  const std::string victim = "pellax-victim-" + std::to_string(getpid());
  const std::string archive =
      storedArj({{"x/../../RA/config.ra", "overwritten"},
                 {"x/../../../" + victim + "/F.TXT", "escaped"},
                 {"GOOD.TXT", "fine"}});
  // The archive is a real attack: arj on its own writes outside.
  writeFile(host.at("SCRATCH/HOST/WORK/A.ARJ"), archive);
  RunResult plain = host.run({"/bin/sh", "-c",
                              "cd '" + host.at("SCRATCH/HOST/WORK") +
                                  "' && exec /usr/bin/arj x -y A.ARJ"});
  ASSERT_EQ(readFile(host.at("SCRATCH/HOST/RA/config.ra")), "overwritten")
      << plain.output;
  ASSERT_EQ(readFile(host.at("SCRATCH/" + victim + "/F.TXT")), "escaped");
  fs::remove_all(host.at("SCRATCH"));

  host.writeStandardSettings();
  makeHost("archiver ARJ /usr/bin/arj x -y @\n");
  writeFile(host.at("FILES/UP/NEW.ARJ"), archive);
  auto before = outside();
  const std::string config = readFile(host.at("RA/config.ra"));
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ARJ"});
  const fs::path escaped = fs::path(host.root()).parent_path() / victim;
  bool escapedAbove = fs::exists(escaped);
  fs::remove_all(escaped);
  EXPECT_EQ(run.exitCode, 120) << run.output;
  EXPECT_EQ(readFile(host.at("RA/config.ra")), config);
  EXPECT_FALSE(escapedAbove);
  EXPECT_EQ(treeChanges(before, outside()), std::vector<std::string>{});
  EXPECT_TRUE(host.entries("WORK").empty());
  EXPECT_TRUE(host.log().ends_with(std::string(kErrorLine) + "NEW.ARJ\r\n"))
      << host.log();
}

// Under TIMEOUT 2, a program that never ends is ended with its children,
// and its word fails the file as any failure does: an unpacker's 120, a
// scanner's 122 (it could not judge); an interpreter's leaves the comment
// undone.
TEST_F(ContainTest, TimeoutEndsAProgramThatNeverEndsWithItsChildren) {
  const std::string forever =
      "'" + sleeper + "' 1000 & exec '" + sleeper + "' 1000";
  const std::string hanging = writeStub(host, "HANG.SH", forever);
  const std::string unzip = "/usr/bin/unzip -o -qq @";
  struct Case {
    const char* name;
    std::string unpacker;
    std::string scanner;
    std::string comspec;
    std::vector<std::string> args;
    int code;
    std::string cells;  // the record line's cells; "" for none
  } cases[] = {
      {"unpacker", hanging + " @", "/bin/true x", "", {}, 120, ""},
      {"scanner", unzip, hanging + " x", "", {}, 122, ""},
      {"interpreter",
       unzip,
       "/bin/true x",
       hanging,
       {"CMT"},
       0,
       kCleanFileCells},
      // The real pellax-cmd: the time-out ends its command with it.
      {"command of pellax-cmd",
       unzip,
       "/bin/true x",
       "",
       {"CMT"},
       0,
       kCleanFileCells},
  };
  host.makeZip("FILES/UP/NEW.ZIP", {{"README.TXT", "hello"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER " + c.scanner, "TIMEOUT 2",
                        "COMMENT ZIP " + hanging + " @"});
    host.makeHost("filebase C:\\FDB\narchiver ZIP " + c.unpacker +
                  "\narea C:\\FILES\\UP\n");
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    std::vector<std::string> argv = {HostFixture::binary("pellax"),
                                     "C:\\FILES\\UP\\NEW.ZIP"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::string> env;
    if (!c.comspec.empty()) env["COMSPEC"] = c.comspec;
    std::string output;
    std::optional<int> code =
        finishWithin(host, host.start(argv, env), 60, &output);
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, c.code) << output;
    EXPECT_NE(output.find("ran longer than TIMEOUT allows and was ended"),
              std::string::npos)
        << output;
    if (!c.cells.empty()) {
      EXPECT_EQ(host.records(),
                std::vector<std::string>{recordCells(1, "NEW.ZIP", c.cells)});
    }
    EXPECT_TRUE(processesWithCommandLine(unique).empty());
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

// SIGTERM to PELLAX ends an unpacker that ignores every signal (and its
// child that does too) within the grace period: 255, the closing block.
TEST_F(ContainTest, InterruptEndsAnUnpackerThatIgnoresEverySignal) {
  host.writeStandardSettings();
  std::string stubborn = writeStub(host, "STUBBORN.SH",
                                   "trap '' INT TERM HUP\n'" + sleeper +
                                       "' 1000 &\nexec '" + sleeper + "' 1000");
  makeHost("archiver ARJ " + stubborn + " @\n");
  writeFile(host.at("FILES/UP/NEW.ARJ"), "arj");
  int pid =
      host.start({HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ARJ"});
  ASSERT_TRUE(waitForProcess(unique));
  kill(pid, SIGTERM);
  std::string output;
  std::optional<int> code = finishWithin(host, pid, 30, &output);
  ASSERT_TRUE(code.has_value()) << "SIGTERM did not end the run";
  EXPECT_EQ(*code, 255) << output;
  EXPECT_TRUE(host.log().ends_with(std::string(kEnd) + "\r\n\r\n\r\n" +
                                   kErrorLine + "NEW.ARJ\r\n"))
      << host.log();
  EXPECT_TRUE(processesWithCommandLine(unique).empty());
  EXPECT_TRUE(host.entries("WORK").empty());
}

// A.ZIP's unpacker leaves two programs behind (one in its group, one in a
// session of its own) that wait for B.ZIP's unpack and then drop EICAR into
// the work directory. They are gone before B.ZIP is worked: it passes.
TEST_F(ContainTest, StragglersNeverReachTheNextFile) {
  host.writeStandardSettings();
  writeFile(host.at("EICAR.COM"), HostFixture::eicar());
  const std::string drop = "while [ ! -e B.MARK ]; do '" + sleeper +
                           "' 0.01; done; cp '" + host.at("EICAR.COM") +
                           "' LATE";
  std::string unpacker = writeStub(host, "UNPACK.SH",
                                   "case \"$1\" in\n"
                                   "  *A.ZIP) (" +
                                       drop +
                                       "1.COM) &\n"
                                       "          setsid sh -c \"" +
                                       drop +
                                       "2.COM\" &\n"
                                       "          '" +
                                       sleeper +
                                       "' 0.2 ;;\n"
                                       "  *B.ZIP) touch B.MARK; '" +
                                       sleeper +
                                       "' 1 ;;\n"
                                       "esac\necho clean > CLEAN.TXT");
  host.makeHost("filebase C:\\FDB\narchiver ZIP " + unpacker +
                " @\narea C:\\FILES\\UP\n");
  // Archives that list no entry, as the stand-in brings out none of them.
  writeFile(host.at("FILES/UP/A.ZIP"), storedZip({}));
  writeFile(host.at("FILES/UP/B.ZIP"), storedZip({}));
  RunResult run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(host.records(), (std::vector<std::string>{
                                recordCells(1, "A.ZIP", kCleanFileCells),
                                recordCells(1, "B.ZIP", kCleanFileCells)}));
  EXPECT_TRUE(host.entries("WORK").empty())
      << ::testing::PrintToString(host.entries("WORK"));
  EXPECT_TRUE(processesWithCommandLine(unique).empty());
}

// Standard input that never ends (a FIFO whose writer stays) and a
// terminal: no program can wait on either. A scanner that reads its input
// reads /dev/null; unzip meets an encrypted entry with no terminal to ask
// on, skips it and fails: 120.
TEST_F(ContainTest, NoProgramWaitsOnStandardInputOrATerminal) {
  const std::string fifo = host.at("INPUT");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);

  std::string reader = writeStub(host, "READER.SH", "cat > /dev/null");
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + reader + " x"});
  makeHost();
  host.makeZip("FILES/UP/CLEAN.ZIP", {{"README.TXT", "hello"}});
  std::string output;
  std::optional<int> code = finishWithin(
      host,
      host.startWithInput(
          {HostFixture::binary("pellax"), "C:\\FILES\\UP\\CLEAN.ZIP"}, fifo,
          false),
      30, &output);
  ASSERT_TRUE(code.has_value()) << "the scanner waited on standard input";
  EXPECT_EQ(*code, 0) << output;

  host.writeStandardSettings();
  writeFile(host.at("S.TXT"), "secret data");
  RunResult zipped = host.run({"/usr/bin/zip", "-q", "-P", "secret",
                               host.at("FILES/UP/LOCKED.ZIP"), "S.TXT"});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.output;
  fs::remove(host.at("S.TXT"));
  code = finishWithin(host,
                      host.startWithInput({HostFixture::binary("pellax"),
                                           "C:\\FILES\\UP\\LOCKED.ZIP"},
                                          terminal, true),
                      60, &output);
  ASSERT_TRUE(code.has_value()) << "unzip asked for a password";
  EXPECT_EQ(*code, 120) << output;
  EXPECT_TRUE(host.entries("WORK").empty());
  close(master);
  close(writer);
}

// A FIFO where PELLAX.CFG, the log or config.ra should be: refused at once
// with 5 and the usual console line, never waited on.
TEST_F(ContainTest, FifoInPlaceOfARegularFileEndsWithAnErrorAtOnce) {
  struct Case {
    std::string relative;
    std::string dosPath;
  } cases[] = {
      {"PELLAX/PELLAX.CFG", "C:\\PELLAX\\PELLAX.CFG"},
      {"LOGS/PELLAX.LOG", "C:\\LOGS\\PELLAX.LOG"},
      {"RA/config.ra", "C:\\RA\\config.ra"},
  };
  host.makeZip("FILES/UP/CLEAN.ZIP", {{"README.TXT", "hello"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    host.writeStandardSettings();
    makeHost();
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    fs::remove(host.at(c.relative));
    ASSERT_EQ(mkfifo(host.at(c.relative).c_str(), 0644), 0);
    std::string output;
    std::optional<int> code = finishWithin(
        host,
        host.start({HostFixture::binary("pellax"), "C:\\FILES\\UP\\CLEAN.ZIP"}),
        30, &output);
    ASSERT_TRUE(code.has_value()) << "blocked on the FIFO";
    EXPECT_EQ(*code, 5) << output;
    EXPECT_NE(output.find("PELLAX: error 5 (access denied) opening " +
                          c.dosPath + " [" + host.at(c.relative) + "]"),
              std::string::npos)
        << output;
    fs::remove(host.at(c.relative));
  }
}

// A tree 10,000 levels deep left in the work directory, and an upload
// holding 1,500 nested directories, are emptied by a run limited to 64
// descriptors.
TEST_F(ContainTest, DeepTreesAreEmptiedWithSixtyFourDescriptors) {
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true x"});
  makeHost();
  std::string nested;
  for (int i = 0; i < 1500; ++i) nested += "D/";
  writeFile(host.at("FILES/UP/DEEP.ZIP"),
            storedZip({{nested + "F.TXT", "deep"}}));
  // A killed run left the deep tree in the work directory.
  host.useWorkDirectory();
  fs::remove(host.at("LOGS/PELLAX.LOG"));
  int fd = open(host.at("WORK").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 10000; ++level) {
    ASSERT_EQ(mkdirat(fd, "L", 0755), 0);
    int next = openat(fd, "L", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  close(fd);
  RunResult run =
      host.run({"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"",
                HostFixture::binary("pellax"), "C:\\FILES\\UP\\DEEP.ZIP"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(host.records(), std::vector<std::string>{
                                recordCells(1, "DEEP.ZIP", kCleanFileCells)});
  EXPECT_TRUE(host.entries("WORK").empty());
}

}  // namespace
}  // namespace pellax::testing
