// End to end: the work directories a run refuses before it deletes
// anything (the host's other directories, the directories of the log, the
// programs and the signatures, a directory PELLAX never used), and the
// record of the work directories PELLAX has used, which no upload reaches.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "reliability_support.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

const char kFix[] =
    "; PELLAX empties its work directory, so give WORKDIR a directory of its "
    "own; nothing was done\n";

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.makeStandardHost({"C:\\FILES\\UP"});
    host.makeZip("FILES/UP/NEW.ZIP", {{"README.TXT", "hello"}});
  }

  // Everything under the root but the run's output.
  std::map<std::string, std::string> tree() const {
    return snapshotTree(host.root(), {"run-output.txt"});
  }
  std::string record() const {
    return pathExists(host.at(HostFixture::kUseRecord))
               ? readFile(host.at(HostFixture::kUseRecord))
               : "";
  }
  // The record's line for a native directory.
  std::string recordLine(const std::string& relative) const {
    struct stat info;
    EXPECT_EQ(stat(host.at(relative).c_str(), &info), 0);
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) +
           " " + host.at(relative) + "\n";
  }

  HostFixture host;
};

// Each directory that holds what the host or PELLAX needs, and one that
// holds what nobody said PELLAX may delete: the run ends with 99, names
// what the directory is, and changes nothing anywhere.
TEST_F(GuardTest, EveryGuardedDirectoryIsRefusedAndLeftUntouched) {
  makeDirectories(host.at("SIGS"));
  fs::copy_file(host.signatureFile(), host.at("SIGS/eicar.hdb"));
  std::string scanner = host.makeScript("AV/SCAN.SH", "#!/bin/sh\nexit 0\n");
  host.makeScript("BIN/UNZIP.SH", "#!/bin/sh\nexec /usr/bin/unzip \"$@\"\n");
  writeFile(host.at("LOGS/OTHER.LOG"), "the host's other log\r\n");
  writeFile(host.at("QUARANT/EVIDENCE.ZIP"), "quarantined");
  const std::string clamscan =
      "SCANNER /usr/bin/clamscan --no-summary -r --alert-exceeds-max";
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    std::string archiver;  // the ZIP line of config.ra
    std::string console;   // after "PELLAX: WORKDIR <dir> (line 1 of ...) "
  } cases[] = {
      {"the log's directory",
       {"WORKDIR C:\\LOGS", "LOGFILE C:\\LOGS\\PELLAX.LOG",
        "SCANNER /bin/true"},
       "/usr/bin/unzip -o -qq @",
       "is the directory of the activity log C:\\LOGS\\PELLAX.LOG (LOGFILE)"},
      {"a relative log",
       {"WORKDIR C:\\WORK", "LOGFILE PELLAX.LOG", "SCANNER /bin/true"},
       "/usr/bin/unzip -o -qq @",
       "is the directory of the activity log PELLAX.LOG (LOGFILE)"},
      {"a log inside",
       {"WORKDIR C:\\WORK", "LOGFILE c:\\work\\PELLAX.LOG",
        "SCANNER /bin/true"},
       "/usr/bin/unzip -o -qq @",
       "is the directory of the activity log c:\\work\\PELLAX.LOG (LOGFILE)"},
      {"the scanner's directory",
       {"WORKDIR C:\\AV", "LOGFILE C:\\LOGS\\PELLAX.LOG",
        "SCANNER C:\\AV\\SCAN.SH x"},
       "/usr/bin/unzip -o -qq @",
       "is the directory of the scanner program C:\\AV\\SCAN.SH (SCANNER)"},
      {"an unpacker's directory",
       {"WORKDIR C:\\BIN", "LOGFILE C:\\LOGS\\PELLAX.LOG", "SCANNER /bin/true"},
       "C:\\BIN\\UNZIP.SH -o -qq @",
       "is the directory of unpacker 1 (ZIP) C:\\BIN\\UNZIP.SH (config.ra)"},
      {"the signature database",
       {"WORKDIR C:\\SIGS", "LOGFILE C:\\LOGS\\PELLAX.LOG",
        clamscan + " -d C:\\SIGS"},
       "/usr/bin/unzip -o -qq @",
       "is the scanner's signature database C:\\SIGS (SCANNER)"},
      {"the signature file's directory",
       {"WORKDIR C:\\SIGS", "LOGFILE C:\\LOGS\\PELLAX.LOG",
        clamscan + " --database=C:\\SIGS\\eicar.hdb"},
       "/usr/bin/unzip -o -qq @",
       "is the directory of the scanner's signature database "
       "C:\\SIGS\\eicar.hdb (SCANNER)"},
      {"a directory PELLAX never used",
       {"WORKDIR C:\\QUARANT", "LOGFILE C:\\LOGS\\PELLAX.LOG",
        "SCANNER /bin/true"},
       "/usr/bin/unzip -o -qq @",
       "holds EVIDENCE.ZIP, but no run of PELLAX has used it "
       "(C:\\PELLAX\\PELLAX.WRK does not name it), so what it holds is not "
       "PELLAX's; PELLAX empties its work directory: point WORKDIR at an "
       "empty directory of its own; nothing was done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.makeHost("filebase C:\\FDB\narchiver ZIP " + c.archiver +
                  "\narea C:\\FILES\\UP\n");
    host.writeSettings(c.settings);
    writeFile(host.at("WORK/KEEP.TXT"), "kept");
    auto before = tree();
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
    EXPECT_EQ(run.exitCode, 99) << run.output;
    std::string expected = "PELLAX: " + c.settings[0] +
                           " (line 1 of C:\\PELLAX\\PELLAX.CFG) " + c.console;
    if (expected.back() != '\n') expected += kFix;
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(treeChanges(before, tree()), std::vector<std::string>{});
    fs::remove(host.at("WORK/KEEP.TXT"));
  }
}

// A scanner that sleeps until the test kills it, found by its argument.
const std::string kSleepArgument = "59." + std::to_string(getpid());
std::string sleepingScanner(HostFixture& host) {
  return host.makeScript("SLOWSCAN.SH",
                         "#!/bin/sh\nexec sleep " + kSleepArgument + "\n");
}

// Starts pellax on the upload, waits for the scanner, and kills both with
// SIGKILL: the unpacked files stay in the work directory.
void killDuringTheScan(HostFixture& host, const std::string& upload) {
  int pid = host.start({HostFixture::binary("pellax"), upload});
  std::vector<pid_t> scanners;
  for (int i = 0; i < 1200 && scanners.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    scanners = processesWithCommandLine(kSleepArgument);
  }
  EXPECT_FALSE(scanners.empty()) << "the scanner did not start";
  kill(pid, SIGKILL);
  RunResult killed = host.finish(pid);
  EXPECT_EQ(killed.exitCode, 1000 + SIGKILL) << killed.output;
  for (pid_t scanner : scanners) kill(scanner, SIGKILL);
}

// A directory that is empty when a run first takes it is PELLAX's from then
// on: after a killed run it is taken again and emptied. An upload entry
// named like the record changes nothing of it: the record lies in the home.
TEST_F(GuardTest, AnEmptyDirectoryOnceTakenIsTakenAgainAfterAKilledRun) {
  std::string scanner = sleepingScanner(host);
  makeDirectories(host.at("NEWWORK"));
  host.writeSettings({"WORKDIR C:\\NEWWORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + scanner + " x"});
  host.makeZip("FILES/UP/TRICK.ZIP", {{"README.TXT", "hello"},
                                      {"PELLAX.WRK", "0 0 /\n"},
                                      {"pellax.wrk", "junk"}});
  killDuringTheScan(host, "C:\\FILES\\UP\\TRICK.ZIP");
  EXPECT_EQ(record(), recordLine("NEWWORK"));
  EXPECT_EQ(
      host.entries("NEWWORK"),
      (std::vector<std::string>{"PELLAX.WRK", "README.TXT", "pellax.wrk"}));

  // Taken again (the leftovers are emptied before the first file), and
  // again after a run that ended as usual.
  host.writeSettings({"WORKDIR C:\\NEWWORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true x"});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RunResult run = host.runPellax({"C:\\FILES\\UP\\TRICK.ZIP"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(host.entries("NEWWORK").empty());
    EXPECT_EQ(record(), recordLine("NEWWORK"));
  }
}

// The record names a directory, not a path: one made anew under a used
// one's name, holding files, is refused; emptied, it is taken.
TEST_F(GuardTest, ADirectoryPutInPlaceOfAUsedOneIsNotTakenForIt) {
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true x"});
  host.useWorkDirectory();
  std::string used = record();
  fs::rename(host.at("WORK"), host.at("OLDWORK"));
  writeFile(host.at("WORK/MAIL.TXT"), "the sysop's mail");
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  EXPECT_EQ(run.exitCode, 99) << run.output;
  EXPECT_NE(run.output.find("holds MAIL.TXT, but no run of PELLAX has used it"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(readFile(host.at("WORK/MAIL.TXT")), "the sysop's mail");
  EXPECT_EQ(record(), used);
  fs::remove(host.at("WORK/MAIL.TXT"));
  run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(record(), used + recordLine("WORK"));
}

}  // namespace
}  // namespace pellax::testing
