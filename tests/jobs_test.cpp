// End to end: JOBS, an area run that works several files at once in worker
// processes. The same log lines, database and exit code as a serial run; a
// stop at the first failure in walk order; an interrupt that ends every
// worker's programs; a SIGKILL during imports that leaves a sound database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// The log's lines that name a file or end the run, without their date and
// time, sorted: what a run logged, whatever order its workers finished in.
std::vector<std::string> loggedLines(const std::vector<std::string>& lines) {
  static const std::regex dated(R"(^ \d\d-[A-Z][a-z][a-z]  \d\d:\d\d:\d\d)");
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.find("DATE      TIME") != std::string::npos ||
        line.find("-------") != std::string::npos || line.empty()) {
      continue;
    }
    kept.push_back(std::regex_replace(line, dated, " DATE TIME"));
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// What follows the session-end line: the closing block.
std::string closingBlock(const std::string& log) {
  size_t end = log.rfind("session ends here");
  return end == std::string::npos ? "" : log.substr(end);
}

// The file database of area 1 as pellax-host lists it: each record's name
// and number with the description it points at, sorted; and the listing's
// counts. The offsets are left out: imports at once may take their turns in
// any order.
std::vector<std::string> databaseLines(HostFixture& host) {
  RunResult listing =
      host.run({HostFixture::binary("pellax-host"), "files", "1"});
  static const std::regex record(R"(^(record \d+: \S+) offset .*$)");
  std::vector<std::string> lines;
  std::istringstream in(listing.output);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, record)) {
      lines.push_back(m[1]);
    } else if (line.starts_with("  | ") && !lines.empty()) {
      lines.back() += line;
    } else {
      lines.push_back(line);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" +
                   std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  size_t close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 &&
         text[close + 2] != 'Z';
}

void waitUntilGone(const std::vector<pid_t>& pids) {
  for (int i = 0; i < 3000; ++i) {
    if (std::none_of(pids.begin(), pids.end(), alive)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class JobsTest : public ::testing::Test {
 protected:
  void clean(const std::string& name, const std::string& description) {
    host.makeZip("FILES/UP/" + name, {{"README.TXT", "text of " + name},
                                      {"FILE_ID.DIZ", description + "\r\n"}});
  }
  void infected(const std::string& name) {
    host.makeZip("FILES/UP/" + name, {{"EICAR.COM", HostFixture::eicar()}});
  }
  void damaged(const std::string& name) {
    writeFile(host.at("FILES/UP/" + name), "PK\3\4 not a whole archive");
  }
  std::vector<std::string> workDirectories() {
    std::vector<std::string> dirs = {"WORK"};
    for (int k = 2; k <= 4; ++k) dirs.push_back("WORK." + std::to_string(k));
    return dirs;
  }

  HostFixture host;
};

TEST_F(JobsTest, NostopSweepLogsImportsAndEndsAsTheSerialRun) {
  // A text file with a description already: imports never start one.
  std::string records = "file 1 OTHER.ZIP Uploaded by a caller\n";
  for (int i = 1; i <= 24; ++i) {
    records += "file 1 C" + std::to_string(i) + ".ZIP\n";
  }
  host.makeStandardHost({"C:\\FILES\\UP"}, records);
  for (int i = 1; i <= 24; ++i) {
    std::string name = "C" + std::to_string(i) + ".ZIP";
    clean(name, "description of " + name);
  }
  damaged("D1.ZIP");
  infected("V1.ZIP");
  damaged("D2.ZIP");
  infected("V2.ZIP");
  fs::copy(host.at("FDB"), host.at("FDB.ORIG"), fs::copy_options::recursive);

  struct Outcome {
    int exitCode;
    std::vector<std::string> lines;
    std::string closing;
    std::vector<std::string> database;
    std::string summary;
    std::vector<std::string> all;
  };
  auto sweep = [&](const std::string& jobs) {
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    fs::remove_all(host.at("FDB"));
    fs::copy(host.at("FDB.ORIG"), host.at("FDB"), fs::copy_options::recursive);
    host.writeStandardSettings({"JOBS " + jobs});
    RunResult run = host.runPellax({"AREA", "1", "NOSTOP", "DIZ"});
    std::smatch summary;
    std::regex_search(run.output, summary,
                      std::regex("PELLAX: \\d+ files worked[^\n]*"));
    RunResult check = checkDatabase(host, 1);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    return Outcome{run.exitCode,
                   loggedLines(host.logLines()),
                   closingBlock(host.log()),
                   databaseLines(host),
                   summary.str(),
                   host.logLines()};
  };
  Outcome serial = sweep("1");
  Outcome parallel = sweep("4");
  EXPECT_EQ(serial.exitCode, 121);
  EXPECT_EQ(parallel.exitCode, serial.exitCode);
  EXPECT_EQ(parallel.lines, serial.lines);
  EXPECT_EQ(parallel.closing, serial.closing);
  EXPECT_NE(serial.closing.find("D1.ZIP"), std::string::npos) << serial.closing;
  EXPECT_EQ(parallel.database, serial.database);
  EXPECT_EQ(parallel.summary, serial.summary);
  EXPECT_NE(serial.summary.find("28 files worked"), std::string::npos)
      << serial.summary;
  EXPECT_EQ(
      std::count_if(serial.database.begin(), serial.database.end(),
                    [](const std::string& line) {
                      static const std::regex own(
                          R"(^record \d+: (C\d+\.ZIP)  \| description of \1$)");
                      return std::regex_match(line, own);
                    }),
      24);
  for (const std::string& dir : workDirectories()) {
    EXPECT_TRUE(host.entries(dir).empty()) << dir;
  }
  // The column header is repeated by PELLAX itself, after as many record
  // lines as in a serial run.
  auto headers = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("DATE      TIME") != std::string::npos;
    });
  };
  EXPECT_EQ(headers(parallel.all), headers(serial.all));
  EXPECT_EQ(headers(serial.all), 2);
}

// A scanner that takes two seconds over every file and fails one whose work
// directory holds EVIL.TXT; the damaged file fails at once in its unpack.
TEST_F(JobsTest, WithoutNostopEndsAsTheFirstFailureInWalkOrder) {
  std::string scanner = writeStub(host, "slowscan.sh",
                                  "sleep 2\n[ -e EVIL.TXT ] && exit 1\nexit 0");
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + scanner + " x", "JOBS 4"});
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/A.ZIP", {{"A.TXT", "a"}});
  damaged("B.ZIP");
  host.makeZip("FILES/UP/C.ZIP", {{"EVIL.TXT", "c"}});
  for (char c = 'D'; c <= 'L'; ++c) {
    host.makeZip(std::string("FILES/UP/") + c + ".ZIP", {{"X.TXT", "x"}});
  }
  RunResult run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 120) << run.output;
  std::string closing = closingBlock(host.log());
  EXPECT_NE(closing.find("B.ZIP"), std::string::npos) << closing;
  // The files under way (A, C and D) finished; no other was started.
  std::vector<std::string> records = host.records();
  EXPECT_EQ(records.size(), 2u) << host.log();
  for (const std::string& record : records) {
    EXPECT_TRUE(record.find(" A.ZIP") != std::string::npos ||
                record.find(" D.ZIP") != std::string::npos)
        << record;
  }
  EXPECT_NE(host.log().find("C.ZIP"), std::string::npos) << host.log();
  EXPECT_NE(run.output.find("exit code 120"), std::string::npos) << run.output;
  for (const std::string& dir : workDirectories()) {
    EXPECT_TRUE(host.entries(dir).empty()) << dir;
  }
}

TEST_F(JobsTest, AnInterruptEndsEveryWorkersProgramsWith255) {
  // The scanner becomes sleep with an argument of its own, so that a shell
  // in the middle of a fork is never counted as a second scanner.
  const std::string sleeping = "60." + std::to_string(getpid());
  std::string scanner =
      writeStub(host, "sleepscan-jobs.sh", "exec sleep " + sleeping);
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + scanner + " x", "JOBS 4"});
  host.makeStandardHost({"C:\\FILES\\UP"});
  for (char c = 'A'; c <= 'H'; ++c) {
    host.makeZip(std::string("FILES/UP/") + c + ".ZIP", {{"X.TXT", "x"}});
  }
  int pid = host.start({HostFixture::binary("pellax"), "AREA", "1"});
  for (int i = 0; i < 3000 && processesWithCommandLine(sleeping).size() < 4;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(processesWithCommandLine(sleeping).size(), 4u);
  std::vector<pid_t> workers = childrenOf(pid);
  EXPECT_EQ(workers.size(), 4u);
  kill(pid, SIGINT);  // PELLAX alone: it passes the interrupt on
  std::string output;
  std::optional<int> code = finishWithin(host, pid, 30, &output);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 255) << output;
  // The four files under way were taken up, and counted once each.
  EXPECT_NE(output.find("PELLAX: 4 files worked: 0 passed"), std::string::npos)
      << output;
  EXPECT_NE(output.find("exit code 255"), std::string::npos) << output;
  EXPECT_TRUE(processesWithCommandLine(sleeping).empty());
  EXPECT_TRUE(std::none_of(workers.begin(), workers.end(), alive));
  EXPECT_TRUE(host.records().empty()) << host.log();
  EXPECT_NE(host.log().find("session ends here"), std::string::npos);
  for (const std::string& dir : workDirectories()) {
    EXPECT_TRUE(host.entries(dir).empty()) << dir;
  }
}

TEST_F(JobsTest, SigkillDuringImportsLeavesASoundDatabase) {
  std::string diz;
  for (int i = 0; diz.size() < 64 * 1024; ++i) {
    diz +=
        "description line " + std::to_string(i) + std::string(30, '.') + "\r\n";
  }
  writeFile(host.at("BIG.DIZ"), diz);
  std::string unpacker = writeStub(
      host, "unpack.sh", "cat '" + host.at("BIG.DIZ") + "' > FILE_ID.DIZ");
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true x", "JOBS 4"});
  std::string records = "file 1 OTHER.ZIP Uploaded by a caller\n";
  for (int i = 1; i <= 24; ++i) {
    records += "file 1 N" + std::to_string(i) + ".ZIP\n";
  }
  host.makeHost("filebase C:\\FDB\narchiver ZIP " + unpacker +
                " @\narea C:\\FILES\\UP\n" + records);
  for (int i = 1; i <= 24; ++i) {
    writeFile(host.at("FILES/UP/N" + std::to_string(i) + ".ZIP"), "");
  }
  fs::copy(host.at("FDB"), host.at("FDB.ORIG"), fs::copy_options::recursive);
  std::mt19937 rng(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> delay(0, 150000);
  for (int run = 0; run < 15; ++run) {
    fs::remove_all(host.at("FDB"));
    fs::copy(host.at("FDB.ORIG"), host.at("FDB"), fs::copy_options::recursive);
    int pid = host.start({HostFixture::binary("pellax"), "AREA", "1", "DIZ"});
    int wait = delay(rng);
    std::this_thread::sleep_for(std::chrono::microseconds(wait));
    std::vector<pid_t> workers = childrenOf(pid);
    kill(pid, SIGKILL);
    host.finish(pid);
    waitUntilGone(workers);
    RunResult check = checkDatabase(host, 1);
    EXPECT_EQ(check.exitCode, 0) << "after " << wait << " us\n" << check.output;
  }
}

TEST_F(JobsTest, ABadJobsLineOrOptionIsRefused) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  for (const char* value : {"0", "65", "four", "-2"}) {
    host.writeStandardSettings({std::string("JOBS ") + value});
    RunResult run = host.runPellax({"AREA", "1"});
    EXPECT_EQ(run.exitCode, 99) << value << "\n" << run.output;
    EXPECT_NE(run.output.find("JOBS"), std::string::npos) << run.output;
  }
  host.writeStandardSettings();
  for (const char* value : {"0", "x"}) {
    RunResult run = host.runPellax({"--jobs", value, "AREA", "1"});
    EXPECT_EQ(run.exitCode, 99) << value << "\n" << run.output;
  }
  RunResult run = host.runPellax({"--jobs", "3", "AREA", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(WorkerDirectoryTest, NamesTheDirectoryBesideWorkdir) {
  HostFixture host;
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/A.ZIP", {{"A.TXT", "a"}});
  host.makeZip("FILES/UP/B.ZIP", {{"B.TXT", "b"}});
  makeDirectories(host.at("TMP/SCAN.DIR"));
  host.writeStandardSettings({"JOBS 2"});
  host.writeSettings({"WORKDIR C:\\TMP\\SCAN.DIR",
                      "LOGFILE C:\\LOGS\\PELLAX.LOG", "SCANNER /bin/true x",
                      "JOBS 2"});
  RunResult run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::is_directory(host.at("TMP/SCAN.2")));
  EXPECT_EQ(host.records().size(), 2u);
  // A single upload never makes one.
  fs::remove_all(host.at("TMP/SCAN.2"));
  run = host.runPellax({"C:\\FILES\\UP\\A.ZIP"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(fs::exists(host.at("TMP/SCAN.2")));
  // WORKDIR named as worker 2's directory would be is refused.
  makeDirectories(host.at("TMP/SCAN.2"));
  host.writeSettings({"WORKDIR C:\\TMP\\SCAN.2", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true x", "JOBS 2"});
  run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 99) << run.output;
}

// The status-change time of a native path (not followed): any chown, chmod
// or entry made or removed inside a directory moves it, even when undone.
int64_t changedNs(const std::string& path) {
  struct stat info;
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 +
         info.st_ctim.tv_nsec;
}

// A worker's directory is PELLAX's own: what stands under WORK.2 that PELLAX
// did not make is refused with 99 before anything, and nothing in it or
// where a link points is touched (not even handed to the unpack user for a
// moment), whether JOBS comes from PELLAX.CFG or the command line.
TEST(WorkerDirectoryTest, WhatPellaxDidNotMakeIsRefusedAndLeftUntouched) {
  HostFixture host;
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/A.ZIP", {{"A.TXT", "a"}});
  host.makeZip("FILES/UP/B.ZIP", {{"B.TXT", "b"}});
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true x"});
  host.useWorkDirectory();
  // An empty directory of root's, closed to everyone else.
  makeDirectories(host.at("SECRET"));
  ASSERT_EQ(chmod(host.at("SECRET").c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string says;
  } cases[] = {
      {"a link to an empty root-only directory",
       [&] {
         fs::create_directory_symlink(host.at("SECRET"), host.at("WORK.2"));
       },
       "is a symbolic link"},
      {"a link to nothing",
       [&] { fs::create_symlink(host.at("NOWHERE"), host.at("WORK.2")); },
       "is a symbolic link"},
      {"a file", [&] { writeFile(host.at("WORK.2"), "the sysop's"); },
       "is not a directory"},
      {"an empty directory no run made",
       [&] { makeDirectories(host.at("WORK.2")); },
       "is a directory that no run of PELLAX made"},
      {"a directory holding the sysop's files",
       [&] { writeFile(host.at("WORK.2/NOTES.TXT"), "the sysop's"); },
       "is a directory that no run of PELLAX made"},
  };
  for (const Case& c : cases) {
    for (bool onCommandLine : {false, true}) {
      SCOPED_TRACE(std::string(c.what) +
                   (onCommandLine ? " (--jobs 2)" : " (JOBS 2)"));
      fs::remove_all(host.at("WORK.2"));
      c.plant();
      host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                          "SCANNER /bin/true x",
                          onCommandLine ? "" : "JOBS 2"});
      const auto before = snapshotTree(host.root(), {"run-output.txt"});
      const int64_t secret = changedNs(host.at("SECRET"));
      const int64_t planted = changedNs(host.at("WORK.2"));
      RunResult run = onCommandLine
                          ? host.runPellax({"--jobs", "2", "AREA", "1"})
                          : host.runPellax({"AREA", "1"});
      EXPECT_EQ(run.exitCode, 99) << run.output;
      EXPECT_NE(run.output.find("PELLAX: WORKDIR C:\\WORK.2 "),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("the directory of JOBS worker 2, " + c.says),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("; nothing was done\n"), std::string::npos);
      EXPECT_EQ(
          treeChanges(before, snapshotTree(host.root(), {"run-output.txt"})),
          std::vector<std::string>{});
      EXPECT_EQ(changedNs(host.at("SECRET")), secret);
      EXPECT_EQ(changedNs(host.at("WORK.2")), planted);
    }
  }
}

// JOBS above the number of files: only workers that get a file make a
// directory; the one made is kept, recorded, empty, and the next run takes
// it again.
TEST(WorkerDirectoryTest, JobsAboveTheFileCountLeaveNoUnusedDirectory) {
  HostFixture host;
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/A.ZIP", {{"A.TXT", "a"}});
  host.makeZip("FILES/UP/B.ZIP", {{"B.TXT", "b"}});
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true x", "JOBS 4"});
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    RunResult run = host.runPellax({"AREA", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(host.records().size(), 2u * round);
    EXPECT_FALSE(fs::exists(host.at("WORK.3")));
    EXPECT_FALSE(fs::exists(host.at("WORK.4")));
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(host.at("WORK.2"))));
    EXPECT_EQ(host.entries("WORK.2"), std::vector<std::string>{});
    EXPECT_EQ(host.entries("WORK"), std::vector<std::string>{});
    struct stat info;
    ASSERT_EQ(stat(host.at("WORK.2").c_str(), &info), 0);
    const std::string line = std::to_string(info.st_dev) + " " +
                             std::to_string(info.st_ino) + " " +
                             host.at("WORK.2") + "\n";
    EXPECT_EQ(countOf(readFile(host.at(HostFixture::kUseRecord)), line), 1u);
  }
}

}  // namespace
}  // namespace pellax::testing
