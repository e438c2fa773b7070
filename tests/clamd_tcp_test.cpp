// End to end: SCANNER clamd:tcp://... against real clamd processes that the
// test starts on loopback ports of its own, each with a signature database
// made at test time. Clean passes, a virus is found wherever it lies, a file
// past clamd's StreamMaxLength is not scanned (with its own word), a server
// that is gone hands its files to the next one, and with every server gone
// nothing passes: it is not scanned (122). A JOBS sweep over three servers
// loses no file when one of them is killed in the middle of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string serverOf(int port) {
  return "tcp://127.0.0.1:" + std::to_string(port);
}

// A clamd of the test's own, also listening on 127.0.0.1 at a port of its
// own.
struct TcpClamd {
  std::unique_ptr<TestClamd> clamd;
  int port = 0;
  std::string server() const { return serverOf(port); }
};

TcpClamd startTcpClamd(const std::string& directory,
                       const std::string& extra = "") {
  TcpClamd started;
  started.port = freePort();
  started.clamd =
      TestClamd::start(directory, "TCPSocket " + std::to_string(started.port) +
                                      "\nTCPAddr 127.0.0.1\n" + extra);
  return started;
}

// The lines of the report file, once it holds at least count of them, or
// when seconds have passed.
std::vector<std::string> reportLinesOnce(const std::string& path, size_t count,
                                         double seconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::vector<std::string> lines;
    std::istringstream in(fs::exists(path) ? readFile(path) : "");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) {
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class ClamdTcpTest : public ::testing::Test {
 protected:
  // Two servers for the suite, a third that takes no stream past 1 KiB.
  static void SetUpTestSuite() {
    home_ = new TempDir;
    first_ = new TcpClamd(startTcpClamd(home_->at("first")));
    second_ = new TcpClamd(startTcpClamd(home_->at("second")));
    small_ =
        new TcpClamd(startTcpClamd(home_->at("small"), "StreamMaxLength 1K\n"));
  }
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
    delete small_;
    delete home_;
  }

  void SetUp() override {
    for (TcpClamd* clamd : {first_, second_, small_}) {
      ASSERT_TRUE(clamd->clamd) << "no clamd for this suite";
    }
    host.makeStandardHost({"C:\\FILES\\UP"});
    makeDirectories(host.at("FILES/UP"));
  }

  void writeSettings(const std::string& servers,
                     const std::vector<std::string>& extra = {
                         "SCANNET 127.0.0.1"}) {
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG",
                                      "SCANNER clamd:" + servers};
    lines.insert(lines.end(), extra.begin(), extra.end());
    host.writeSettings(lines);
  }

  RunResult runOn(const std::map<std::string, std::string>& files) {
    fs::remove_all(host.at("FILES/UP"));
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    host.makeZip("FILES/UP/NEW.ZIP", files);
    return host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  }

  static TempDir* home_;
  static TcpClamd* first_;
  static TcpClamd* second_;
  static TcpClamd* small_;
  HostFixture host;
};

TempDir* ClamdTcpTest::home_ = nullptr;
TcpClamd* ClamdTcpTest::first_ = nullptr;
TcpClamd* ClamdTcpTest::second_ = nullptr;
TcpClamd* ClamdTcpTest::small_ = nullptr;

TEST_F(ClamdTcpTest, VerdictsFromOneServerOrSeveral) {
  const int gone = freePort();
  const std::string big(64 * 1024, 'b');  // past the small server's limit
  struct Case {
    std::string name;
    std::string servers;
    std::map<std::string, std::string> files;
    int code;
    std::string console;  // a line the run must show
    std::string log;      // the log's failure line after "NEW.ZIP"
  };
  const std::vector<Case> cases = {
      {"clean",
       first_->server(),
       {{"HELLO.TXT", "hello"}, {"SUB/B.TXT", "b"}},
       0,
       "",
       ""},
      {"a virus two directories down",
       first_->server(),
       {{"HELLO.TXT", "hello"}, {"SUB/DEEP/EICAR.COM", HostFixture::eicar()}},
       121,
       "PELLAX: clamd at " + first_->server() +
           " found EICAR.COM.UNOFFICIAL in C:\\WORK\\SUB\\DEEP\\EICAR.COM",
       " may contain a virus. Errorlevel 1 returned by scanner."},
      {"an IPv4 server written in another case",
       "TCP://127.0.0.1:" + std::to_string(second_->port),
       {{"EICAR.COM", HostFixture::eicar()}},
       121,
       "PELLAX: clamd at " + second_->server() + " found EICAR.COM.UNOFFICIAL",
       " may contain a virus. Errorlevel 1 returned by scanner."},
      {"past StreamMaxLength",
       small_->server(),
       {{"HELLO.TXT", "hello"}, {"BIG.BIN", big}},
       122,
       "PELLAX: the scan by clamd at " + small_->server() +
           ": C:\\WORK\\BIG.BIN is past clamd's StreamMaxLength",
       " could not be scanned. Errorlevel 3 returned by scanner."},
      {"a virus beside a file past StreamMaxLength",
       small_->server(),
       {{"BIG.BIN", big}, {"EICAR.COM", HostFixture::eicar()}},
       121,
       "PELLAX: clamd at " + small_->server() + " found EICAR.COM.UNOFFICIAL",
       " may contain a virus. Errorlevel 1 returned by scanner."},
      {"the first server gone: clean",
       serverOf(gone) + "," + first_->server(),
       {{"HELLO.TXT", "hello"}},
       0,
       "PELLAX: the scan by clamd at " + serverOf(gone) +
           " failed: nothing accepts connections there (connection refused); "
           "C:\\WORK\\HELLO.TXT goes to the next server",
       ""},
      {"the first server gone: a virus",
       serverOf(gone) + "," + first_->server(),
       {{"HELLO.TXT", "hello"}, {"EICAR.COM", HostFixture::eicar()}},
       121,
       "PELLAX: clamd at " + first_->server() + " found EICAR.COM.UNOFFICIAL",
       " may contain a virus. Errorlevel 1 returned by scanner."},
      {"every server gone",
       serverOf(gone) + "," + serverOf(freePort()),
       {{"EICAR.COM", HostFixture::eicar()}},
       122,
       "is not scanned: no server is left",
       " could not be scanned. Errorlevel 2 returned by scanner."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSettings(c.servers);
    RunResult run = runOn(c.files);
    EXPECT_EQ(run.exitCode, c.code) << run.output;
    if (!c.console.empty()) {
      EXPECT_TRUE(contains(run.output, c.console)) << run.output;
    }
    if (c.code == 0) {
      EXPECT_EQ(host.records(), std::vector<std::string>{recordCells(
                                    1, "NEW.ZIP", kCleanFileCells)});
    } else {
      EXPECT_TRUE(contains(host.log(), "NEW.ZIP" + c.log)) << host.log();
      EXPECT_TRUE(contains(host.log(), kEnd)) << host.log();
    }
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

TEST_F(ClamdTcpTest, AServerScanNetDoesNotAllowIsRefused) {
  struct Case {
    std::string servers;
    std::vector<std::string> extra;
    std::string said;
  };
  const std::string ok = first_->server();
  const std::vector<Case> cases = {
      {ok, {}, "whose host SCANNET does not allow"},
      {ok,
       {"SCANNET 10.0.0.5"},
       "name it on the SCANNET line (SCANNET "
       "127.0.0.1)"},
      {ok + ",tcp://[::1]:3310",
       {"SCANNET 127.0.0.1"},
       "the clamd server tcp://[::1]:3310, whose host SCANNET does not allow"},
      {"tcp://localhost:3310", {"SCANNET YES"}, "names no IP address"},
      {ok,
       {"SCANNET 127.0.0.1 clamd-host"},
       "SCANNET names \"clamd-host\", which is no IP address"},
  };
  host.makeZip("FILES/UP/NEW.ZIP", {{"EICAR.COM", HostFixture::eicar()}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.servers);
    writeSettings(c.servers, c.extra);
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
    EXPECT_EQ(run.exitCode, 99) << run.output;
    EXPECT_TRUE(contains(run.output, c.said)) << run.output;
    EXPECT_FALSE(contains(run.output, "PELLAX: PELLAX:")) << run.output;
    EXPECT_TRUE(contains(run.output, "nothing was done")) << run.output;
  }
  // SCANNET YES as before: any host.
  writeSettings(ok, {"SCANNET YES"});
  EXPECT_EQ(host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"}).exitCode, 121);
}

TEST_F(ClamdTcpTest, TheCheckTriesEveryServerAndNamesOneThatDoesNotAnswer) {
  const int gone = freePort();
  TempDir scratch;
  writeSettings(first_->server() + "," + serverOf(gone));
  RunResult run = host.runPellax({"--check"}, {{"TMPDIR", scratch.path()}});
  EXPECT_EQ(run.exitCode, 99) << run.output;
  const std::vector<std::string> tried = {
      "clamd at " + first_->server() + " alone",
      "  a harmless file: exit code 0, passed, as it must be",
      "  the EICAR test file: exit code 1, caught, as it must be",
      "  the EICAR test file in a subdirectory: exit code 1, caught",
      "  the EICAR test file as the upload itself: exit code 1, caught",
      "clamd at " + serverOf(gone) + " alone",
      "PELLAX: the scan by clamd at " + serverOf(gone) +
          " failed: nothing accepts connections there",
      "  a harmless file: exit code 2, NOT passed",
      "problem: the clamd server " + serverOf(gone) + " does not answer",
  };
  size_t at = 0;  // in this order
  for (const std::string& said : tried) {
    size_t found = run.output.find(said, at);
    EXPECT_NE(found, std::string::npos) << said << "\n" << run.output;
    if (found != std::string::npos) at = found;
  }
  // A server on a host SCANNET does not allow is named, and no run starts.
  writeSettings(first_->server() + ",tcp://[::1]:3310");
  run = host.runPellax({"--check"}, {{"TMPDIR", scratch.path()}});
  EXPECT_EQ(run.exitCode, 99) << run.output;
  EXPECT_TRUE(contains(run.output,
                       "    tcp://[::1]:3310: its host is NOT allowed by "
                       "SCANNET"))
      << run.output;
  EXPECT_TRUE(contains(run.output,
                       "problem: the clamd server tcp://[::1]:3310 is on a "
                       "host SCANNET does not allow"))
      << run.output;
}

TEST_F(ClamdTcpTest, AJobsSweepLosesNoFileWhenAServerIsKilledInTheMiddle) {
  // Worker 3 starts on the third server, stopped: its first file waits
  // there, sent and unanswered, while workers 1 and 2 sweep on. Once ten
  // files have their verdicts the third clamd is killed: that file goes
  // whole to the next server, and every later one of worker 3 too.
  TcpClamd third = startTcpClamd(host.at("third-clamd"));
  ASSERT_TRUE(third.clamd);
  std::set<std::string> infected;
  for (int i = 0; i < 30; ++i) {
    char name[16];
    snprintf(name, sizeof name, "F%02d.ZIP", i);
    bool virus = i % 5 == 4;
    if (virus) infected.insert(name);
    host.makeZip(std::string("FILES/UP/") + name,
                 {{"FILE.TXT", virus ? HostFixture::eicar()
                                     : "file " + std::to_string(i)}});
  }
  writeSettings(
      first_->server() + "," + second_->server() + "," + third.server(),
      {"SCANNET 127.0.0.1", "JOBS 3", "REPORT C:\\LOGS\\UPLOADS.JSONL"});
  third.clamd->signal(SIGSTOP);
  pid_t pid =
      host.start({HostFixture::binary("pellax"), "AREA", "1", "NOSTOP"});
  const std::string report = host.at("LOGS/UPLOADS.JSONL");
  std::vector<std::string> lines = reportLinesOnce(report, 10, 120);
  ASSERT_GE(lines.size(), 10u) << "the sweep did not get ten files far";
  EXPECT_LT(lines.size(), 30u) << "worker 3 passed its file unanswered";
  third.clamd->signal(SIGKILL);
  std::string output;
  std::optional<int> code = finishWithin(host, pid, 120, &output);
  ASSERT_TRUE(code.has_value()) << "the sweep did not end within 120 s";
  EXPECT_EQ(*code, 121) << output;
  EXPECT_TRUE(contains(
      output, "PELLAX: the scan by clamd at " + third.server() + " failed: "))
      << output;
  EXPECT_TRUE(contains(output, "goes to the next server")) << output;
  // Every file once, the infected ones infected, the others clean: none
  // lost, none not scanned, none passed unanswered.
  lines = reportLinesOnce(report, 30, 1);
  ASSERT_EQ(lines.size(), 30u) << readFile(report);
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    size_t at = line.find("\"name\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    std::string name = line.substr(at + 8, 7);
    EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    bool virus = infected.count(name) != 0;
    EXPECT_TRUE(contains(line, virus ? "\"exit\":121" : "\"exit\":0")) << line;
  }
  EXPECT_EQ(seen.size(), 30u);
}

}  // namespace
}  // namespace pellax::testing
