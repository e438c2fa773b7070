// End to end: JOBS workers that PELLAX loses with a file in hand. A worker
// stopped (SIGSTOP) past FILETIMEOUT is ended and its file fails as a file
// past FILETIMEOUT does; a worker killed outright leaves its file named in
// the report, the log and the summary, and no file is handed out after it.
// And a JOBS run's own workers never make it say it waits for another
// process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "reliability_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellax::testing {
namespace {

std::vector<json> reportLines(const std::string& path) {
  std::vector<json> lines;
  if (!fs::exists(path)) return lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    json parsed = json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

// The report line of the named file; an empty object when there is none
// (and a test failure when there are several).
json reportOf(const std::vector<json>& lines, const std::string& name) {
  json found = json::object();
  int count = 0;
  for (const json& line : lines) {
    if (line.value("name", "") == name) {
      found = line;
      ++count;
    }
  }
  EXPECT_LE(count, 1) << name;
  return found;
}

// The parent of a process, from /proc; -1 when it is gone.
pid_t parentOf(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// Waits (bounded, generously) until the process has been reaped by its
// parent: its /proc entry is gone, zombie included.
bool waitUntilReaped(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class WorkersTest : public ::testing::Test {
 protected:
  // An unpacker that, for the archive names given, says in its work
  // directory which worker started it (HELD, holding the worker's pid and
  // the archive's name) and then sleeps with the test's own argument; for
  // the names in waitFor it says so in WAITING and waits until the test puts
  // GO beside it; any other archive it hands to the real unzip.
  void makeHost(const std::string& held, const std::string& waitFor) {
    std::string unpacker = writeStub(
        host, "hold.sh",
        "for a; do f=$a; done\n"
        "case \"$f\" in\n"
        "  " +
            held +
            ")\n"
            "    echo \"$PPID $f\" > HELD.new && mv HELD.new HELD\n"
            "    exec sleep " +
            sleeping +
            " ;;\n"
            "  " +
            waitFor +
            ")\n"
            "    echo \"$PPID $f\" > WAITING.new && mv WAITING.new WAITING\n"
            "    until [ -e GO ]; do sleep 0.05; done\n"
            "    rm -f GO WAITING ;;\n"
            "esac\n"
            "exec /usr/bin/unzip -o -qq \"$f\"");
    host.makeHost("filebase C:\\FDB\narchiver ZIP " + unpacker +
                  " @\narea C:\\FILES\\UP\n");
  }
  void upload(const std::string& name) {
    host.makeZip("FILES/UP/" + name, {{"X.TXT", "x of " + name}});
  }
  void settings(const std::vector<std::string>& extra) {
    std::vector<std::string> lines = {
        "WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
        "SCANNER /bin/true x", "REPORT C:\\LOGS\\REPORT.JSON", "JOBS 2"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    host.writeSettings(lines);
  }
  // Starts pellax over area 1 (with the switch, if any), once what an
  // earlier run's unpackers said is gone from the work directories.
  pid_t startRun(const std::string& extraSwitch) {
    for (const char* dir : {"WORK", "WORK.2"}) {
      for (const char* word : {"HELD", "WAITING"}) {
        fs::remove(host.at(std::string(dir) + "/" + word));
      }
    }
    fs::remove(report);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    std::vector<std::string> args = {HostFixture::binary("pellax"), "AREA",
                                     "1"};
    if (!extraSwitch.empty()) args.push_back(extraSwitch);
    return host.start(args);
  }
  // Waits for the word file (HELD or WAITING) in the worker's directory
  // dir (WORK or WORK.2); gives the worker's pid once it is known to be
  // PELLAX's own child, and -1 otherwise (with the test failed): a signal
  // is sent to nothing else (kill(-1) would reach every process).
  pid_t waitForWord(pid_t pellax, const std::string& dir,
                    const std::string& word) {
    const std::string path = host.at(dir + "/" + word);
    for (int i = 0; i < 6000 && !fs::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_t worker = -1;
    if (fs::exists(path)) std::istringstream(readFile(path)) >> worker;
    if (worker <= 1 || parentOf(worker) != pellax) {
      ADD_FAILURE() << "no worker of pellax " << pellax << " wrote " << word
                    << " in " << dir << " (read " << worker << ")";
      return -1;
    }
    return worker;
  }

  HostFixture host;
  const std::string sleeping = "60." + std::to_string(getpid()) + "9";
  const std::string report = host.at("LOGS/REPORT.JSON");
};

// A stopped worker is ended at FILETIMEOUT (and its grace): its file fails
// as damaged at FILETIMEOUT, in the log, the report and the summary, and
// what the stopped worker's unpacker was doing is ended with it. Both
// workers are stopped, so that files are left to hand out: without NOSTOP
// none is, with NOSTOP new workers take the stopped ones' places (each
// first empties what its stopped one left) and work them.
TEST_F(WorkersTest, AStoppedWorkerIsEndedAtFiletimeout) {
  makeHost("*HOLD?.ZIP", "*.NONE");
  for (const char* name : {"HOLD1.ZIP", "HOLD2.ZIP", "X.ZIP", "Y.ZIP"}) {
    upload(name);
  }
  settings({"FILETIMEOUT 2"});
  struct Case {
    std::string nostop;
    std::vector<std::string> reported;  // the files with a report line
    std::string summary;
  } cases[] = {
      {"",
       {"HOLD1.ZIP", "HOLD2.ZIP"},
       "PELLAX: 2 files worked: 0 passed, 2 damaged, 0 infected; 0 imported, "
       "0 commented; 0 passed over for their names; exit code 120; stopped "
       "at HOLD1.ZIP (damaged); 2 files of area 1 not checked\n"},
      {"NOSTOP",
       {"HOLD1.ZIP", "HOLD2.ZIP", "X.ZIP", "Y.ZIP"},
       "PELLAX: 4 files worked: 2 passed, 2 damaged, 0 infected; 0 imported, "
       "0 commented; 0 passed over for their names; exit code 120\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nostop);
    pid_t pid = startRun(c.nostop);
    std::vector<pid_t> workers;
    for (const char* dir : {"WORK", "WORK.2"}) {
      workers.push_back(waitForWord(pid, dir, "HELD"));
      if (workers.back() <= 1) {
        kill(pid, SIGKILL);
        FAIL() << "the run's workers are not known";
      }
    }
    for (pid_t worker : workers) ASSERT_EQ(kill(worker, SIGSTOP), 0);
    std::string output;
    std::optional<int> code = finishWithin(host, pid, 120, &output);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 120) << output;
    for (const char* name : {"HOLD1.ZIP", "HOLD2.ZIP"}) {
      EXPECT_NE(output.find("PELLAX: " + std::string(name) +
                            " is not checked to the end: FILETIMEOUT (2 "
                            "seconds; the worker working it did not finish, "
                            "and was ended)"),
                std::string::npos)
          << output;
    }
    EXPECT_NE(output.find(c.summary), std::string::npos) << output;
    std::vector<json> lines = reportLines(report);
    EXPECT_EQ(lines.size(), c.reported.size()) << output;
    for (const std::string& name : c.reported) {
      json line = reportOf(lines, name);
      bool failed = name.starts_with("HOLD");
      EXPECT_EQ(line.value("verdict", ""), failed ? "damaged" : "clean")
          << line.dump();
      EXPECT_EQ(line.value("exit", -1), failed ? 120 : 0) << line.dump();
      if (failed) {
        EXPECT_EQ(line.value("unpacker", 0), 1005) << line.dump();
      }
    }
    // Each has its failure line with the errorlevel of FILETIMEOUT, as a
    // serial run writes it.
    std::string log = host.log();
    EXPECT_EQ(countOf(log, "1005"), 2u) << log;
    EXPECT_TRUE(processesWithCommandLine(sleeping).empty());
    for (pid_t worker : workers) EXPECT_TRUE(waitUntilReaped(worker));
    if (!c.nostop.empty()) {
      EXPECT_TRUE(host.entries("WORK").empty());
      EXPECT_TRUE(host.entries("WORK.2").empty());
    }
  }
}

// A worker killed outright (SIGKILL) with V.ZIP in hand: the run ends with
// 162, V.ZIP has its report line and its line in the log, the summary names
// it, and no file is handed out after it; the other worker finishes its own.
TEST_F(WorkersTest, AKilledWorkerLeavesItsFileNamed) {
  makeHost("*V.ZIP", "*H.ZIP");
  for (const char* name : {"H.ZIP", "V.ZIP", "W1.ZIP", "W2.ZIP", "X.ZIP"}) {
    upload(name);
  }
  for (bool nostop : {false, true}) {
    SCOPED_TRACE(nostop ? "NOSTOP" : "without NOSTOP");
    settings({});
    pid_t pid = startRun(nostop ? "NOSTOP" : "");
    // Walk order: H.ZIP goes to worker 1, V.ZIP to worker 2.
    waitForWord(pid, "WORK", "WAITING");
    pid_t held = waitForWord(pid, "WORK.2", "HELD");
    if (held <= 1) kill(pid, SIGKILL);
    ASSERT_GT(held, 1);
    ASSERT_EQ(kill(held, SIGKILL), 0);
    // H.ZIP is finished only once PELLAX has taken the killed worker's
    // end, so that what it hands out after is what it decided.
    ASSERT_TRUE(waitUntilReaped(held));
    writeFile(host.at("WORK/GO"), "");
    std::string output;
    std::optional<int> code = finishWithin(host, pid, 120, &output);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 162) << output;
    EXPECT_NE(output.find("PELLAX: error 162 (the worker working V.ZIP "
                          "ended by signal 9); V.ZIP is not checked\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("PELLAX: 2 files worked: 1 passed, 0 damaged, 0 "
                          "infected; 0 imported, 0 commented; 0 passed over "
                          "for their names; exit code 162; stopped at V.ZIP "
                          "(not checked: the worker working it ended by "
                          "signal 9); 3 files of area 1 not checked\n"),
              std::string::npos)
        << output;
    std::vector<json> lines = reportLines(report);
    ASSERT_EQ(lines.size(), 2u) << output;
    json v = reportOf(lines, "V.ZIP");
    EXPECT_EQ(v.value("verdict", ""), "error") << v.dump();
    EXPECT_EQ(v.value("exit", 0), 162) << v.dump();
    EXPECT_EQ(v.value("path", ""), host.at("FILES/UP/V.ZIP")) << v.dump();
    EXPECT_EQ(reportOf(lines, "H.ZIP").value("verdict", ""), "clean");
    // The log: H.ZIP's record line and the closing block's error line that
    // names V.ZIP; nothing of the files after it.
    std::vector<std::string> records = host.records();
    ASSERT_EQ(records.size(), 1u) << host.log();
    EXPECT_NE(records[0].find("H.ZIP"), std::string::npos) << records[0];
    std::string log = host.log();
    std::string closing = log.substr(log.rfind("session ends here"));
    EXPECT_NE(closing.find("V.ZIP"), std::string::npos) << closing;
    for (const char* later : {"W1.ZIP", "W2.ZIP", "X.ZIP"}) {
      EXPECT_EQ(log.find(later), std::string::npos) << later;
    }
    EXPECT_TRUE(processesWithCommandLine(sleeping).empty());
  }
}

// The first JOBS run in a new home records every worker's directory in
// PELLAX.WRK; its workers never wait for each other there, so the console
// never says it waits for another process.
TEST_F(WorkersTest, TheFirstJobsRunInANewHomeWaitsForNoOtherProcess) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  for (int i = 1; i <= 6; ++i) upload("F" + std::to_string(i) + ".ZIP");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(host.at(HostFixture::kUseRecord));
    for (const char* dir : {"WORK.2", "WORK.3"}) fs::remove_all(host.at(dir));
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER /bin/true x"});
    RunResult run = host.runPellax({"--jobs", "3", "AREA", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("another process"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("waiting"), std::string::npos) << run.output;
    // Every worker's directory was recorded, each once.
    std::string record = readFile(host.at(HostFixture::kUseRecord));
    for (const char* dir : {"WORK", "WORK.2", "WORK.3"}) {
      EXPECT_EQ(countOf(record, " " + host.at(dir) + "\n"), 1u) << dir << "\n"
                                                                << record;
    }
  }
}

}  // namespace
}  // namespace pellax::testing
