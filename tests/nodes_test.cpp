// End to end: several nodes at once. Runs started together on one
// PELLAX.CFG take turns at the work directory (a virus upload among them
// always ends with 121); imports from one or from separate work directories
// never mix their descriptions; first runs on a missing log keep every
// session's lines whole; a run killed in the middle of an area keeps the
// record line of every file it had finished.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

constexpr double kRunDeadline = 120;  // seconds; only a hang gets near it
const char kHeader[] =
    " DATE      TIME    AREA       FILENAME   ARCHIVE   SCAN    DIZ     CMT    "
    "VIRUS ";
const char kRule[] =
    " ---------------------------------------------------------------------"
    "--------- ";
const char kWaiting[] =
    "PELLAX: waiting for another run to finish with the work directory ";

// Starts pellax like HostFixture::start, its console going to the native
// file output (runs started together must not share one).
int startPellax(HostFixture& host, const std::vector<std::string>& args,
                const std::string& output,
                const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {
      "/bin/sh", "-c",   "out=$1; shift; exec \"$@\" > \"$out\" 2>&1",
      "sh",      output, HostFixture::binary("pellax")};
  argv.insert(argv.end(), args.begin(), args.end());
  return host.start(argv, env);
}

// The exit code of a run started by startPellax; -1 after a hang.
int finishRun(HostFixture& host, int pid) {
  return finishWithin(host, pid, kRunDeadline).value_or(-1);
}

std::string uploadName(int i) {
  char name[24];
  std::snprintf(name, sizeof name, "N%02d.ZIP", i);
  return name;
}

TEST(NodesTest, TwentyRunsOnOneConfigAVirusAlwaysEndsWith121) {
  HostFixture host;
  host.writeStandardSettings();
  host.makeStandardHost({"C:\\FILES\\UP"});
  const int kRuns = 20;
  for (int i = 0; i < kRuns; ++i) {
    host.makeZip("FILES/UP/" + uploadName(i),
                 {{"README.TXT", "clean upload " + std::to_string(i)}});
  }
  host.makeZip("FILES/UP/EVIL.ZIP", {{"EICAR.COM", HostFixture::eicar()}});
  // The virus upload starts first, in the middle and last.
  for (int evilAt : {0, kRuns / 2, kRuns - 1}) {
    SCOPED_TRACE("virus upload started as run " + std::to_string(evilAt));
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    std::vector<std::string> names;
    for (int i = 0; i < kRuns; ++i) {
      names.push_back(i == evilAt ? "EVIL.ZIP" : uploadName(i));
    }
    std::vector<int> pids;
    for (int i = 0; i < kRuns; ++i) {
      pids.push_back(startPellax(host, {"C:\\FILES\\UP\\" + names[i]},
                                 host.at("out" + std::to_string(i) + ".txt")));
    }
    size_t waited = 0;
    for (int i = 0; i < kRuns; ++i) {
      int code = finishRun(host, pids[i]);
      std::string output =
          readFile(host.at("out" + std::to_string(i) + ".txt"));
      EXPECT_EQ(code, names[i] == "EVIL.ZIP" ? 121 : 0)
          << names[i] << ": " << output;
      // At most one waiting line per run, naming the work directory.
      size_t lines = countOf(output, kWaiting);
      EXPECT_LE(lines, 1u) << output;
      if (lines == 1) {
        EXPECT_NE(output.find(std::string(kWaiting) + "C:\\WORK [" +
                              host.at("WORK") + "]\n"),
                  std::string::npos)
            << output;
      }
      waited += lines;
    }
    std::string log = host.log();
    EXPECT_EQ(countOf(log, kBegin), static_cast<size_t>(kRuns)) << log;
    EXPECT_EQ(countOf(log, kEnd), static_cast<size_t>(kRuns)) << log;
    EXPECT_EQ(countOf(log,
                      "EVIL.ZIP may contain a virus. Errorlevel 1 "
                      "returned by scanner.\r\n"),
              1u)
        << log;
    EXPECT_EQ(host.records().size(), static_cast<size_t>(kRuns - 1)) << log;
    EXPECT_TRUE(host.entries("WORK").empty());
    std::printf("%zu of %d runs waited for the work directory\n", waited,
                kRuns);
  }
}

// A run that finds the work directory held waits and says so once; an
// interrupt then ends it with 255 and deletes nothing there. Once the
// holder lets go, a waiting run goes on as usual.
TEST(NodesTest, RunWaitsForAHeldWorkDirectoryAndAnInterruptDeletesNothing) {
  HostFixture host;
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true x"});
  host.makeHost(
      "filebase C:\\FDB\narchiver ZIP /bin/true @\narea C:\\FILES\\UP\n");
  writeFile(host.at("FILES/UP/NEW.ZIP"), "");
  host.useWorkDirectory();
  fs::remove(host.at("LOGS/PELLAX.LOG"));
  // Another node's unpacked upload, in the middle of its scan.
  writeFile(host.at("WORK/OTHERS.EXE"), "another node's file");

  int holder =
      open(host.at("WORK").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const std::string waitingLine =
      std::string(kWaiting) + "C:\\WORK [" + host.at("WORK") + "]\n";

  std::string output = host.at("first.txt");
  int pid = startPellax(host, {"C:\\FILES\\UP\\NEW.ZIP"}, output);
  ASSERT_TRUE(waitForText(output, waitingLine, kRunDeadline))
      << readFile(output);
  kill(pid, SIGTERM);
  EXPECT_EQ(finishRun(host, pid), 255);
  EXPECT_EQ(countOf(readFile(output), kWaiting), 1u) << readFile(output);
  EXPECT_EQ(host.entries("WORK"), std::vector<std::string>{"OTHERS.EXE"});
  EXPECT_FALSE(fs::exists(host.at("LOGS/PELLAX.LOG")))
      << "a run that never got the work directory logged a session";

  output = host.at("second.txt");
  pid = startPellax(host, {"C:\\FILES\\UP\\NEW.ZIP"}, output);
  ASSERT_TRUE(waitForText(output, waitingLine, kRunDeadline))
      << readFile(output);
  EXPECT_EQ(host.entries("WORK"), std::vector<std::string>{"OTHERS.EXE"});
  close(holder);
  EXPECT_EQ(finishRun(host, pid), 0) << readFile(output);
  EXPECT_EQ(host.records(), std::vector<std::string>{
                                recordCells(1, "NEW.ZIP", kCleanFileCells)});
  EXPECT_TRUE(host.entries("WORK").empty());
}

// Twenty uploads with their own descriptions imported into one area at
// once: from nodes that share one PELLAX.CFG and work directory, and from
// four nodes with a work directory each. Every record points at its own
// description, byte for byte, and pellax-host check passes.
TEST(NodesTest, ConcurrentImportsIntoOneAreaKeepEveryDescriptionItsOwn) {
  const int kRuns = 20;
  struct Case {
    const char* what;
    int nodes;
  };
  for (const Case& c :
       {Case{"one work directory", 1}, Case{"four work directories", 4}}) {
    SCOPED_TRACE(c.what);
    HostFixture host;
    std::string hostText =
        "filebase C:\\FDB\narchiver ZIP /usr/bin/unzip -o -qq @\n"
        "area C:\\FILES\\UP\nfile 1 OTHER.ZIP Uploaded by a caller\n";
    std::vector<std::string> descriptions;
    for (int i = 0; i < kRuns; ++i) {
      hostText += "file 1 " + uploadName(i) + "\n";
      // Large enough to take several writes and pages: 90 lines of 200.
      std::string lines;
      for (int k = 0; k < 90; ++k) {
        lines += uploadName(i) + " line " + std::to_string(k) + " " +
                 std::string(180, static_cast<char>('a' + i)) + "\r\n";
      }
      descriptions.push_back(lines);
      host.makeZip("FILES/UP/" + uploadName(i),
                   {{"FILE_ID.DIZ", lines}, {"PROG.EXE", "program"}});
    }
    host.makeHost(hostText);
    for (int n = 0; n < c.nodes; ++n) {
      std::string home = "NODE" + std::to_string(n);
      makeDirectories(host.at("WORK" + std::to_string(n)));
      writeFile(host.at(home + "/PELLAX.CFG"),
                "WORKDIR C:\\WORK" + std::to_string(n) +
                    "\r\nLOGFILE C:\\LOGS\\PELLAX.LOG\r\nSCANNER /bin/true "
                    "x\r\n");
    }
    std::vector<int> pids;
    for (int i = 0; i < kRuns; ++i) {
      pids.push_back(
          startPellax(host, {"C:\\FILES\\UP\\" + uploadName(i), "DIZ"},
                      host.at("out" + std::to_string(i) + ".txt"),
                      {{"PELLAX", "C:\\NODE" + std::to_string(i % c.nodes)}}));
    }
    for (int i = 0; i < kRuns; ++i) {
      EXPECT_EQ(finishRun(host, pids[i]), 0)
          << readFile(host.at("out" + std::to_string(i) + ".txt"));
    }
    std::string header = readFile(host.at("FDB/HDR/FDB1.HDR"));
    std::string index = readFile(host.at("FDB/IDX/FDB1.IDX"));
    std::string text = readFile(host.at("FDB/TXT/FDB1.TXT"));
    for (int i = 0; i < kRuns; ++i) {
      SCOPED_TRACE(uploadName(i));
      int32_t offset = int32At(header, (i + 1) * 194 + 170);
      EXPECT_EQ(int32At(index, (i + 1) * 41 + 37), offset);
      std::string expected = descriptions[i] + std::string(" \0", 2);
      if (offset <= 0) {
        ADD_FAILURE() << "no description: offset " << offset;
        continue;
      }
      std::string found =
          text.substr(static_cast<size_t>(offset), expected.size());
      EXPECT_TRUE(found == expected)
          << "the record points at: " << found.substr(0, 40) << "...";
    }
    // Twenty whole descriptions behind the host's own, nothing else.
    size_t appended = 0;
    for (const std::string& d : descriptions) appended += d.size() + 2;
    EXPECT_EQ(text.size(),
              std::string("Uploaded by a caller\r\n \0", 24).size() + appended);
    RunResult check = checkDatabase(host, 1);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(countOf(host.log(), "PASS     YES    YES      NO     PASS \r\n"),
              static_cast<size_t>(kRuns));
  }
}

// Nodes with a work directory each, all starting on a log that does not
// exist yet: one banner at the top, and every session's lines whole, each
// session with its two column headers (the opening one and the one after
// its 17th or 19th record line).
TEST(NodesTest, ConcurrentFirstRunsKeepEverySessionsLinesWhole) {
  const int kNodes = 8;
  const int kFiles = 30;
  HostFixture host;
  std::string hostText = "filebase C:\\FDB\narchiver ZIP /bin/true @\n";
  for (int n = 1; n <= kNodes; ++n) {
    hostText += "area C:\\FILES\\A" + std::to_string(n) + "\n";
    for (int f = 0; f < kFiles; ++f) {
      writeFile(host.at("FILES/A" + std::to_string(n) + "/" + uploadName(f)),
                "");
    }
    makeDirectories(host.at("WORK" + std::to_string(n)));
    writeFile(
        host.at("NODE" + std::to_string(n) + "/PELLAX.CFG"),
        "WORKDIR C:\\WORK" + std::to_string(n) +
            "\r\nLOGFILE C:\\LOGS\\PELLAX.LOG\r\nSCANNER /bin/true x\r\n");
  }
  host.makeHost(hostText);
  static const std::regex record(
      R"( \d\d-[A-Z][a-z][a-z]  \d\d:\d\d:\d\d     ([1-8])        N\d\d\.ZIP     PASS     YES     NO      NO     PASS )");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    std::vector<int> pids;
    for (int n = 1; n <= kNodes; ++n) {
      pids.push_back(startPellax(host, {"AREA", std::to_string(n)},
                                 host.at("out" + std::to_string(n) + ".txt"),
                                 {{"PELLAX", "C:\\NODE" + std::to_string(n)}}));
    }
    for (int n = 0; n < kNodes; ++n) {
      EXPECT_EQ(finishRun(host, pids[n]), 0)
          << readFile(host.at("out" + std::to_string(n + 1) + ".txt"));
    }
    std::string log = host.log();
    ASSERT_TRUE(log.size() >= 2 && log.substr(log.size() - 2) == "\r\n");
    std::vector<std::string> lines = host.logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], kBanner);
    EXPECT_EQ(lines[1], "");
    std::map<int, int> recordsOfArea;
    int headers = 0, begins = 0, ends = 0, empty = 0;
    for (size_t i = 2; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      std::smatch m;
      if (std::regex_match(line, m, record)) {
        ++recordsOfArea[std::stoi(m[1])];
      } else if (line == kHeader) {
        ++headers;
        EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1] == kRule) << i;
      } else if (line == kRule) {
        EXPECT_EQ(lines[i - 1], kHeader) << i;
      } else if (line == kBegin) {
        ++begins;
      } else if (line == kEnd) {
        ++ends;
      } else if (line.empty()) {
        ++empty;
      } else {
        ADD_FAILURE() << "line " << i << " is cut or foreign: " << line;
      }
    }
    for (int n = 1; n <= kNodes; ++n) {
      EXPECT_EQ(recordsOfArea[n], kFiles) << "area " << n;
    }
    EXPECT_EQ(headers, 2 * kNodes);
    EXPECT_EQ(begins, kNodes);
    EXPECT_EQ(ends, kNodes);
    // One before each repeated header, two in each closing block.
    EXPECT_EQ(empty, kNodes + 2 * kNodes);
  }
}

// SIGKILL at a random moment of a run over an area. The scanner stub
// appends the file's name to SCANNED.TXT as the last thing it does; every
// name there but the last (the file PELLAX may have been finishing) has its
// record line in the log.
TEST(NodesTest, SigkillDuringAnAreaRunKeepsTheRecordLineOfEveryFileDone) {
  const int kFiles = 300;
  std::mt19937 rng(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 6; ++attempt) {
    HostFixture host;
    std::string scanned = host.at("SCANNED.TXT");
    std::string unpacker =
        writeStub(host, "unpack.sh", "basename \"$1\" > NAME.TXT");
    std::string scanner =
        writeStub(host, "scan.sh", "cat NAME.TXT >> '" + scanned + "'");
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER " + scanner + " x"});
    host.makeHost("filebase C:\\FDB\narchiver ZIP " + unpacker +
                  " @\narea C:\\FILES\\UP\n");
    for (int f = 0; f < kFiles; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "FILES/UP/F%03d.ZIP", f);
      writeFile(host.at(name), "");
    }
    std::uniform_int_distribution<int> delay(50, 1000);
    int ms = delay(rng);
    SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
    int pid = startPellax(host, {"AREA", "1"}, host.at("out.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    kill(pid, SIGKILL);
    finishRun(host, pid);

    std::vector<std::string> done;
    if (fs::exists(scanned)) {
      std::istringstream in(readFile(scanned));
      for (std::string name; std::getline(in, name);) done.push_back(name);
    }
    std::set<std::string> logged;
    for (const std::string& cells : host.records()) {
      std::istringstream words(cells);
      std::string area, name;
      words >> area >> name;
      logged.insert(name);
    }
    for (size_t i = 0; i + 1 < done.size(); ++i) {
      EXPECT_TRUE(logged.count(done[i])) << done[i] << " has no record line";
    }
    // A line that the kill cut in its write may end the log.
    static const std::regex wholeName(R"(F\d\d\d\.ZIP)");
    for (const std::string& name : logged) {
      if (!std::regex_match(name, wholeName)) continue;
      EXPECT_NE(std::find(done.begin(), done.end(), name), done.end()) << name;
    }
    std::printf("killed after %d ms: %zu scanned, %zu logged\n", ms,
                done.size(), logged.size());
  }
}

}  // namespace
}  // namespace pellax::testing
