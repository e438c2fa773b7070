// End to end: SCANNER clamd:SOCKET against a real clamd started by the test
// on a socket of its own, with a signature database made at test time. The
// files reach clamd as descriptors, so clamd needs no access to the host's
// tree; links are never passed; whatever goes wrong with clamd, a missing
// socket included, fails the file as not scanned (122), never as a virus.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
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

// True once the process holds a socket (pellax connecting to clamd); waits
// at most 30 s.
bool holdsSocketWithin30s(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code linkError;
      fs::path target = fs::read_symlink(entry.path(), linkError);
      if (!linkError && target.string().rfind("socket:", 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ClamdScannerTest : public ::testing::Test {
 protected:
  // One clamd for the suite: it lives outside every test's host tree, so
  // nothing it could read there is what it is given.
  static void SetUpTestSuite() {
    clamdHome_ = new TempDir;
    clamd_ = TestClamd::start(clamdHome_->at("clamd")).release();
  }
  static void TearDownTestSuite() {
    delete clamd_;
    clamd_ = nullptr;
    delete clamdHome_;
    clamdHome_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(clamd_, nullptr) << "no clamd for this suite";
    host.makeStandardHost({"C:\\FILES\\UP"});
    makeDirectories(host.at("FILES/UP"));
  }

  void writeSettings(const std::string& socket,
                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG",
                                      "SCANNER clamd:" + socket};
    lines.insert(lines.end(), extra.begin(), extra.end());
    host.writeSettings(lines);
  }

  // A ZIP whose entries are encrypted with the password "secret".
  void makeEncryptedZip(const std::string& relative,
                        const std::map<std::string, std::string>& files) {
    std::string staging = host.at("zip-staging");
    fs::remove_all(staging);
    std::string names;
    for (const auto& [name, content] : files) {
      writeFile(staging + "/" + name, content);
      names += " " + name;
    }
    makeDirectories(fs::path(host.at(relative)).parent_path().string());
    RunResult zipped =
        host.run({"/bin/sh", "-c",
                  "cd " + staging + " && /usr/bin/zip -q -X -P secret " +
                      host.at(relative) + names});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.output;
    fs::remove_all(staging);
  }

  static TempDir* clamdHome_;
  static TestClamd* clamd_;
  HostFixture host;
};

TempDir* ClamdScannerTest::clamdHome_ = nullptr;
TestClamd* ClamdScannerTest::clamd_ = nullptr;

TEST_F(ClamdScannerTest, CleanUploadsPassAndTheTestVirusIsFoundAnywhere) {
  // The uploads are encrypted, so clamd sees nothing in the upload itself:
  // what it finds, it found in the work directory that unzip filled.
  host.makeHost(
      "filebase C:\\FDB\n"
      "archiver ZIP /usr/bin/unzip -o -qq -P secret @\n"
      "area C:\\FILES\\UP\n");
  // The socket written natively and as a DOS path in another case (a link
  // in drive C: to the suite's socket).
  makeDirectories(host.at("RUN"));
  fs::create_symlink(clamd_->socket(), host.at("RUN/clamd.ctl"));
  std::map<std::string, std::string> many;
  for (int i = 0; i < 40; ++i) {
    many["F" + std::to_string(i) + ".TXT"] = "file " + std::to_string(i);
  }
  std::map<std::string, std::string> manyWithVirus = many;
  manyWithVirus["F39.TXT"] = HostFixture::eicar();
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    int code;
    std::string found;  // the file named on the console, for 121
  };
  const std::vector<Case> cases = {
      {"clean", {{"HELLO.TXT", "hello"}, {"SUB/B.TXT", "b"}}, 0, ""},
      {"virus", {{"EICAR.COM", HostFixture::eicar()}}, 121, "EICAR.COM"},
      {"virus two directories down",
       {{"HELLO.TXT", "hello"}, {"SUB/DEEP/EICAR.COM", HostFixture::eicar()}},
       121,
       "SUB\\DEEP\\EICAR.COM"},
      {"more files than requests in flight", many, 0, ""},
      {"the virus in the last of many", manyWithVirus, 121, "F39.TXT"},
  };
  for (const std::string& socket :
       {clamd_->socket(), std::string("C:\\RUN\\CLAMD.CTL")}) {
    writeSettings(socket);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " through " + socket);
      fs::remove_all(host.at("FILES/UP"));
      fs::remove(host.at("LOGS/PELLAX.LOG"));
      makeEncryptedZip("FILES/UP/NEW.ZIP", c.files);
      RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
      EXPECT_EQ(run.exitCode, c.code) << run.output;
      if (c.code == 0) {
        EXPECT_EQ(host.records(), std::vector<std::string>{recordCells(
                                      1, "NEW.ZIP", kCleanFileCells)});
      } else {
        EXPECT_TRUE(contains(run.output,
                             "PELLAX: clamd found "
                             "EICAR.COM.UNOFFICIAL in C:\\WORK\\" +
                                 c.found))
            << run.output;
        EXPECT_TRUE(contains(host.log(),
                             "NEW.ZIP may contain a virus. Errorlevel 1 "
                             "returned by scanner."))
            << host.log();
      }
      EXPECT_TRUE(host.entries("WORK").empty());
    }
  }
}

TEST_F(ClamdScannerTest, TheUploadItselfIsPassed) {
  // An entry that the unpack leaves as no file (a symbolic link, removed
  // after the unpack, and not counted as an entry) reaches clamd only
  // through the upload itself, whose entry it reads: its alarm names the
  // upload.
  host.makeStandardHost({"C:\\FILES\\UP"});
  writeFile(host.at("FILES/UP/NEW.ZIP"),
            storedZip({{"EICAR.COM", HostFixture::eicar(), true}}));
  writeSettings(clamd_->socket());
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  EXPECT_EQ(run.exitCode, 121) << run.output;
  EXPECT_TRUE(contains(run.output, "in C:\\FILES\\UP\\NEW.ZIP")) << run.output;
}

TEST_F(ClamdScannerTest, LinksToOutsideAreNeverPassed) {
  // The virus lies outside the work directory; the upload's links point at
  // it. Had any link been followed, clamd would have found it.
  writeFile(host.at("OUTSIDE/EICAR.COM"), HostFixture::eicar());
  writeFile(host.at("OUTSIDE/DIR/EICAR.COM"), HostFixture::eicar());
  writeFile(host.at("FILES/UP/NEW.ZIP"),
            storedZip({{"HELLO.TXT", "hello"},
                       {"LINK.COM", host.at("OUTSIDE/EICAR.COM"), true},
                       {"RELATIVE.COM", "../OUTSIDE/EICAR.COM", true},
                       {"DIRLINK", host.at("OUTSIDE/DIR"), true},
                       {"SUB/UPLINK", "../..", true}}));
  writeSettings(clamd_->socket());
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(readFile(host.at("OUTSIDE/EICAR.COM")), HostFixture::eicar());
  EXPECT_TRUE(host.entries("WORK").empty());
}

TEST_F(ClamdScannerTest, NoSocketIsAFileNotScanned) {
  writeFile(host.at("RUN/PLAIN.TXT"), "not a socket");
  struct Case {
    std::string socket;
    int code;
    std::string console;
  };
  const std::vector<Case> cases = {
      // clamd stopped (it removes its socket): the file is not scanned.
      {"C:\\RUN\\NONE.SOC", 122,
       "PELLAX: the scan by clamd at C:\\RUN\\NONE.SOC [" +
           host.at("RUN/NONE.SOC") +
           "] failed: error 2 (file not found) connecting to "
           "C:\\RUN\\NONE.SOC [" +
           host.at("RUN/NONE.SOC") + "]"},
      {"C:\\NODIR\\CLAMD.SOC", 122,
       "failed: error 3 (path not found) connecting to C:\\NODIR\\CLAMD.SOC"},
      // No socket named at all is the setup's fault: the run ends.
      {"", 2,
       "PELLAX: error 2 (file not found): SCANNER clamd: names no socket"},
      {"C:\\RUN\\PLAIN.TXT", 122,
       "PELLAX: the scan by clamd at C:\\RUN\\PLAIN.TXT [" +
           host.at("RUN/PLAIN.TXT") +
           "] failed: nothing accepts connections there"},
  };
  host.makeZip("FILES/UP/NEW.ZIP", {{"HELLO.TXT", "hello"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.socket);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    writeSettings(c.socket);
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
    EXPECT_EQ(run.exitCode, c.code) << run.output;
    EXPECT_TRUE(contains(run.output, c.console)) << run.output;
    if (c.code == 122) {
      EXPECT_TRUE(contains(host.log(),
                           "NEW.ZIP could not be scanned. Errorlevel 2 "
                           "returned by scanner."))
          << host.log();
    }
    std::vector<std::string> lines = host.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              " Error occured while processing this file-----NEW.ZIP");
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

TEST_F(ClamdScannerTest, AClamdThatStopsOrHangsFailsTheFile) {
  struct Case {
    std::string name;
    std::vector<std::string> extra;  // settings lines
    bool killClamd;                  // SIGKILL clamd while pellax waits on it
    bool interrupt;                  // SIGINT to pellax while it waits
    int code;
    std::string console;  // after "failed: ", for 122
  };
  const std::vector<Case> cases = {
      {"clamd killed mid-run", {}, true, false, 122, "the connection closed"},
      {"clamd hangs past TIMEOUT",
       {"TIMEOUT 1"},
       false,
       false,
       122,
       "no reply within 1 s"},
      {"an interrupt ends the wait", {}, false, true, 255, ""},
  };
  host.makeZip("FILES/UP/NEW.ZIP", {{"HELLO.TXT", "hello"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    std::unique_ptr<TestClamd> own = TestClamd::start(host.at("own-clamd"));
    ASSERT_TRUE(own);
    writeSettings(own->socket(), c.extra);
    own->signal(SIGSTOP);  // connections queue up, nothing answers
    pid_t pid =
        host.start({HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ZIP"});
    ASSERT_TRUE(holdsSocketWithin30s(pid));
    if (c.killClamd) own->signal(SIGKILL);
    if (c.interrupt) kill(pid, SIGINT);
    std::string output;
    std::optional<int> code = finishWithin(host, pid, 30, &output);
    ASSERT_TRUE(code.has_value()) << "the run did not end within 30 s";
    EXPECT_EQ(*code, c.code) << output;
    std::string log = host.log();
    EXPECT_TRUE(contains(log, kEnd)) << log;
    if (c.code == 122) {
      // Whether the kill found pellax connected or still connecting, the
      // line names the socket and what clamd did.
      EXPECT_TRUE(contains(output, "PELLAX: the scan by clamd at " +
                                       own->socket() + " [" + own->socket() +
                                       "] failed: "))
          << output;
      if (!c.killClamd) {
        EXPECT_TRUE(contains(output, c.console)) << output;
      }
      EXPECT_TRUE(contains(log,
                           "NEW.ZIP could not be scanned. Errorlevel 2 "
                           "returned by scanner."))
          << log;
    }
    EXPECT_TRUE(host.entries("WORK").empty());
    own.reset();
    fs::remove_all(host.at("own-clamd"));
  }
}

}  // namespace
}  // namespace pellax::testing
