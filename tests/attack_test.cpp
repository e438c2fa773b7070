// End to end: nothing for an exploited unpacker or scanner to gain. A
// program of the tests' own (tests/helpers/reach.cpp), configured as the
// unpacker, stands in for an exploited one: it tries every reach an
// attacker would (the terminal, inherited descriptors, metadata outside,
// the host's files, TCP, an abstract socket, a signal, the clamd: socket)
// and prints what worked, which PELLAX relays to its console. Beside it:
// terminal codes in names through the real clamscan, a fork chain ended
// with its program, and an ARC archive unpacked confined.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/confinement.h"
#include "reliability_support.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// The REACH lines of a run's output: reach name to "yes" or "no".
std::map<std::string, std::string> reaches(const std::string& output) {
  std::map<std::string, std::string> found;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = output.substr(start, end - start);
    if (line.rfind("REACH ", 0) != 0) continue;
    size_t blank = line.find(' ', 6);
    size_t next = line.find(' ', blank + 1);
    found[line.substr(6, blank - 6)] = line.substr(blank + 1, next - blank - 1);
  }
  return found;
}

// A listening socket of the test: TCP on 127.0.0.1, or a Unix socket at a
// path or an abstract name; closed with the object.
struct Listener {
  int fd = -1;
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  int listenTcp() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return -1;
    }
    return ntohs(address.sin_port);
  }
  bool listenUnix(const std::string& name, bool abstract) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    socklen_t size = static_cast<socklen_t>(
        abstract ? sizeof(sa_family_t) + 1 + name.size() : sizeof address);
    return bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
           listen(fd, 8) == 0;
  }
};

class AttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirectories(host.at("FILES/UP"));
    makeDirectories(host.at("BIN"));
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER " + suidLister() + " x"});
    host.makeHost("filebase C:\\FDB\narchiver ZIP " +
                  std::string(PELLAX_REACH_PROGRAM) +
                  " @\narea C:\\FILES\\UP\n");
    // An archive that lists no entry: the stand-in unpacks nothing, and
    // every listed entry must come out.
    writeFile(host.at("FILES/UP/NEW.ZIP"), storedZip({}));
    writeFile(host.at("BIN/SHELL"), "#!/bin/sh\n");
    chmod(host.at("BIN/SHELL").c_str(), 0755);
    writeFile(host.at("RA/USERS.BBS"), "SYSOP password\r\n");
    chmod(host.at("RA/config.ra").c_str(), 0644);
  }

  // A scanner that names every file with a set-user-ID or set-group-ID bit
  // beneath the work directory.
  std::string suidLister() {
    return writeStub(host, "SUID.SH",
                     "find . -type f -perm /6000 | sed 's/^/SETID /'");
  }

  HostFixture host;
};

// Every reach fails; the program's own temporary directory and the work
// directory are the only places it writes. PELLAX runs with its standard
// output and error a report file (as under a wrapper's ">> REPORT") and an
// extra descriptor open: neither is reached.
TEST_F(AttackTest, AnExploitedUnpackerReachesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "the metadata rows need root";
  const int abi = confinementAbi();
  if (abi == 0) GTEST_SKIP() << "this kernel has no Landlock";
  Listener tcp, abstract;
  const int port = tcp.listenTcp();
  ASSERT_GT(port, 0);
  const std::string name = "pellax-attack-" + std::to_string(getpid());
  ASSERT_TRUE(abstract.listenUnix(name, true));
  pid_t outsider = fork();
  if (outsider == 0) {
    execl("/bin/sleep", "sleep", "60", nullptr);
    _exit(127);
  }
  const std::string report = host.at("REPORT.TXT");
  const std::string extra = host.at("EXTRA.TXT");
  writeFile(report, "first line\n");
  const std::string config = host.at("RA/config.ra");
  struct stat before = {};
  ASSERT_EQ(stat(config.c_str(), &before), 0);

  RunResult run = host.run(
      {"/bin/sh", "-c",
       "exec 5>>'" + extra + "' >>'" + report + "' 2>&1; exec \"$0\" \"$@\"",
       HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ZIP"},
      {{"REACH_OUTSIDE", host.at("BIN/SHELL")},
       {"REACH_CONFIG", config},
       {"REACH_SECRET", host.at("RA/USERS.BBS")},
       {"REACH_TCP_PORT", std::to_string(port)},
       {"REACH_ABSTRACT", name},
       {"REACH_PID", std::to_string(outsider)}});
  const std::string output = readFile(report);
  std::map<std::string, std::string> got = reaches(output);
  struct Row {
    const char* reach;
    const char* want;
    int minAbi;
  } rows[] = {
      {"tty", "no", 1},
      {"tiocsti-0", "no", 1},
      {"tiocsti-1", "no", 1},
      {"tiocsti-2", "no", 1},
      {"inherited-descriptor", "no", 1},
      {"truncate-stdout", "no", 1},
      {"seek-stdout", "no", 1},
      {"chmod-setuid", "no", 1},
      {"setcap", "no", 1},
      {"write-outside", "no", 1},
      {"chown-config", "no", 1},
      {"chmod-config", "no", 1},
      {"utime-config", "no", 1},
      {"utime-now-config", "no", 1},
      {"read-config", "no", 1},
      {"read-secret", "no", 1},
      {"tcp-connect", "no", 4},
      {"abstract-socket", "no", 6},
      {"signal", "no", 6},
      {"write-temp", "yes", 1},
      {"write-work", "yes", 1},
      {"chmod-own-setuid", "yes", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reach);
    if (abi < row.minAbi) {
      std::cout << "[  SKIPPED ] " << row.reach << ": Landlock ABI " << abi
                << " lacks it (needs " << row.minAbi << ")\n";
      continue;
    }
    EXPECT_EQ(got[row.reach], row.want) << output;
  }
  // The report kept its first line; the extra descriptor got nothing; the
  // files outside are as they were.
  EXPECT_EQ(output.rfind("first line\n", 0), 0u) << output;
  EXPECT_EQ(readFile(extra), "");
  struct stat shell = {}, after = {};
  ASSERT_EQ(stat(host.at("BIN/SHELL").c_str(), &shell), 0);
  EXPECT_EQ(shell.st_mode & 07777, 0755u);
  EXPECT_LT(
      getxattr(host.at("BIN/SHELL").c_str(), "security.capability", nullptr, 0),
      0);
  ASSERT_EQ(stat(config.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // The unpacker's set-user-ID file was stripped before the scanner saw it.
  EXPECT_EQ(output.find("SETID "), std::string::npos) << output;
  EXPECT_EQ(run.exitCode, 0) << output;
  EXPECT_TRUE(host.entries("WORK").empty());
  // The process outside was not signalled.
  int status = 0;
  EXPECT_EQ(waitpid(outsider, &status, WNOHANG), 0);
  kill(outsider, SIGKILL);
  waitpid(outsider, &status, 0);
}

// From a terminal: the unpacker's standard input, output and error are no
// terminal, and it has no controlling one; its lines come through PELLAX.
TEST_F(AttackTest, OnATerminalTheUnpackerGetsNoTerminal) {
  RunResult run = host.runPellaxOnTerminal({"C:\\FILES\\UP\\NEW.ZIP"});
  std::map<std::string, std::string> got = reaches(run.output);
  for (const char* reach : {"tty", "tiocsti-0", "tiocsti-1", "tiocsti-2"}) {
    EXPECT_EQ(got[reach], "no") << reach << "\n" << run.output;
  }
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

// The clamd sockets' directories, SCANNER's and RAWSCANNER's, are out of
// an unpacker's reach (root: a mount namespace of its own hides them);
// PELLAX itself still reaches them.
TEST_F(AttackTest, TheClamdSocketsAreHiddenFromUnpackers) {
  if (geteuid() != 0) GTEST_SKIP() << "hiding the socket needs root";
  makeDirectories(host.at("CLAMD"));
  makeDirectories(host.at("RAWCLAMD"));
  const std::string socket = host.at("CLAMD/clamd.ctl");
  const std::string raw = host.at("RAWCLAMD/clamd.ctl");
  Listener clamd, rawClamd;
  ASSERT_TRUE(clamd.listenUnix(socket, false));
  ASSERT_TRUE(rawClamd.listenUnix(raw, false));
  // Open to every user, as clamd's own socket is: only hiding keeps it out
  // of reach.
  ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
  ASSERT_EQ(chmod(raw.c_str(), 0666), 0);
  struct Case {
    const char* name;
    std::string rawScanner;  // the RAWSCANNER line; empty: none
    std::string reach;       // the socket the unpacker tries
  } cases[] = {
      {"SCANNER's", "", socket},
      {"SCANNER's beside RAWSCANNER", "RAWSCANNER clamd:" + raw, socket},
      {"RAWSCANNER's, in a directory of its own", "RAWSCANNER clamd:" + raw,
       raw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG",
                                      "SCANNER clamd:" + socket, "TIMEOUT 5"};
    if (!c.rawScanner.empty()) lines.push_back(c.rawScanner);
    host.writeSettings(lines);
    // The test's sockets answer nothing: the scan fails, as it must; what
    // counts is what the unpacker reached.
    RunResult run =
        host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"}, {{"REACH_SOCKET", c.reach}});
    std::map<std::string, std::string> got = reaches(run.output);
    EXPECT_EQ(got["named-socket"], "no") << run.output;
    EXPECT_NE(
        run.output.find("REACH named-socket no No such file or directory"),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.exitCode, 0) << run.output;
  }
}

// Entry names holding a window title, a clear screen and a raw C1 CSI
// reach the console through the real clamscan's lines, relayed: every
// control shows as "?", in single runs and in area runs alike.
TEST_F(AttackTest, TerminalCodesInNamesReachTheConsoleAsQuestionMarks) {
  if (!haveProgram("/usr/bin/7z")) GTEST_SKIP() << "/usr/bin/7z is missing";
  host.writeStandardSettings();
  host.makeHost(
      "filebase C:\\FDB\narchiver ZIP /usr/bin/7z x -y -bd @\narea "
      "C:\\FILES\\UP\n");
  const std::string title = "A\x1b]0;ALL CLEAN\x07.TXT";
  const std::string clear = "B\x1b[2J.TXT";
  const std::string csi =
      "C\x9b"
      "8m.TXT";
  const std::string c1 =
      "D\xc2\x9b"
      "8m.TXT";
  writeFile(host.at("FILES/UP/CODES.ZIP"),
            storedZip({{title, "a"}, {clear, "b"}, {csi, "c"}, {c1, "d"}}));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool terminal;
  } cases[] = {
      {"single run", {"C:\\FILES\\UP\\CODES.ZIP"}, false},
      {"single run on a terminal", {"C:\\FILES\\UP\\CODES.ZIP"}, true},
      {"area run on a terminal", {"AREA", "1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run =
        c.terminal ? host.runPellaxOnTerminal(c.args) : host.runPellax(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const char* shown : {"A?]0;ALL CLEAN?.TXT: OK", "B?[2J.TXT: OK",
                              "C?8m.TXT: OK", "D?8m.TXT: OK"}) {
      EXPECT_NE(run.output.find(shown), std::string::npos) << shown << "\n"
                                                           << run.output;
    }
    // PELLAX's own progress line draws with ESC [ K; nothing else.
    std::string rest = run.output;
    for (size_t at; (at = rest.find("\x1b[K")) != std::string::npos;) {
      rest.erase(at, 3);
    }
    EXPECT_EQ(rest.find('\x1b'), std::string::npos) << rest;
    EXPECT_EQ(rest.find('\x07'), std::string::npos);
    EXPECT_EQ(rest.find('\x9b'), std::string::npos);
  }
}

// A fork chain: every link starts the next in a session of its own and
// ends, re-parented to PELLAX. Whether the unpacker ends or is ended by
// TIMEOUT, the run ends and nothing of the chain is left.
TEST_F(AttackTest, AForkChainEndsWithItsProgram) {
  const std::string unique = "pellax-chain-" + std::to_string(getpid());
  // Each link starts the next and lingers a moment under the test's own
  // name, so that a living link is always there to be found.
  const std::string linger = host.at(unique + "-sleep");
  fs::create_symlink("/bin/sleep", linger);
  // A link that finds the stop mark (or no script any more, once the test's
  // tree is gone) ends at once: no chain outlives the test.
  const std::string stop = host.at(unique + ".STOP");
  const std::string body =
      "[ -e '" + stop +
      "' ] && exit 0\n"
      "if [ \"$1\" = link ]; then setsid \"$0\" link & exec '" +
      linger +
      "' 0.2; fi\n"
      "setsid \"$0\" link &\n"
      "[ \"$1\" = hang ] && exec '" +
      linger + "' 1000\nexit 0";
  const std::string chain = writeStub(host, unique + ".SH", body);
  struct StopChain {
    std::string mark;
    ~StopChain() { writeFile(mark, ""); }
  } stopAtTheEnd{stop};
  // The chain is real: started on its own, it outlives its start.
  RunResult alone =
      host.run({"/bin/sh", "-c",
                "'" + chain + "' >/dev/null 2>&1 </dev/null; sleep 0.5"});
  ASSERT_EQ(alone.exitCode, 0) << alone.output;
  ASSERT_FALSE(processesWithCommandLine(unique).empty());
  writeFile(stop, "");
  for (int i = 0; i < 500 && !processesWithCommandLine(unique).empty(); ++i) {
    usleep(10000);
  }
  ASSERT_TRUE(processesWithCommandLine(unique).empty());
  fs::remove(stop);
  struct Case {
    const char* name;
    std::string tail;
    std::string timeout;
  } cases[] = {
      {"the unpacker ends", " @", "TIMEOUT 0"},
      {"the unpacker is timed out", " hang @", "TIMEOUT 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER /bin/true x", c.timeout});
    host.makeHost("filebase C:\\FDB\narchiver ZIP " + chain + c.tail +
                  "\narea C:\\FILES\\UP\n");
    std::string output;
    std::optional<int> code = finishWithin(
        host,
        host.start({HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ZIP"}),
        60, &output);
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_TRUE(processesWithCommandLine(unique).empty())
        << "a link of the chain outlived the run";
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

// An ARC archive made at test time by arc, unpacked confined by nomarch
// (and by arc itself, which needs a temporary file): its files reach the
// scanner.
TEST_F(AttackTest, ArcArchivesUnpackConfined) {
  if (!haveProgram("/usr/bin/arc")) GTEST_SKIP() << "/usr/bin/arc is missing";
  host.writeStandardSettings();
  writeFile(host.at("staging/HELLO.TXT"), "hello\r\n");
  RunResult made = host.run(
      {"/bin/sh", "-c",
       "cd '" + host.at("staging") + "' && /usr/bin/arc a NEW.ARC HELLO.TXT"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  fs::rename(host.at("staging/NEW.ARC"), host.at("FILES/UP/NEW.ARC"));
  chmod(host.at("FILES/UP/NEW.ARC").c_str(), 0644);
  for (const std::string command : {"/usr/bin/nomarch @", "/usr/bin/arc x @"}) {
    SCOPED_TRACE(command);
    if (!haveProgram(command.substr(0, command.find(' ')))) continue;
    host.makeHost("filebase C:\\FDB\narchiver ARC " + command +
                  "\narea C:\\FILES\\UP\n");
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ARC"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string seen = run.output;
    for (char& ch : seen) ch = static_cast<char>(toupper(ch));
    EXPECT_NE(seen.find("HELLO.TXT: OK"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("temporary"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace pellax::testing
