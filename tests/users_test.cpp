// The users unpackers run as when PELLAX is root: an ID of its own per start
// (never nobody, never root), the tree taken back before the scanner looks,
// work directories never left open to others, and a setup that cannot give
// unpackers their own IDs refused. The tests run as root (as CI does); other
// users' processes are made with setpriv.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ios>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "os/confinement.h"
#include "os/unpack_ids.h"
#include "reliability_support.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "unpackers' own IDs need root";
    makeDirectories(host.at("FILES/UP"));
  }

  void upload(const std::string& name, const std::string& bytes) {
    writeFile(host.at("FILES/UP/" + name), bytes);
  }

  // A scanner that waits for the intruder's last try (reading TURN), says
  // what it reached, lists every entry of the work directories that others
  // could change (group or other write, set-ID) and then runs clamscan with
  // the EICAR signature.
  std::string waitingScanner() {
    mkfifo(host.at("TURN").c_str(), 0666);
    chmod(host.at("TURN").c_str(), 0666);
    std::string find;
    for (const char* dir : {"WORK", "WORK.2"}) {
      find += "[ -d '" + host.at(dir) + "' ] && find '" + host.at(dir) +
              "' \\( -perm /022 -o -perm /6000 \\) -printf 'OPEN %p %m\\n'\n";
    }
    return writeStub(host, "BIN/scan.sh",
                     "[ -p '" + host.at("TURN") + "' ] && read line < '" +
                         host.at("TURN") + "' && echo \"$line\"\n" + find +
                         "exec /usr/bin/clamscan --no-summary -r -d " +
                         host.signatureFile() + " \"$@\"");
  }

  // Starts the intruder as nobody against the targets; its pid.
  pid_t startIntruder(const std::vector<std::string>& targets) {
    std::vector<std::string> args = {"/usr/bin/setpriv",      "--reuid=nobody",
                                     "--regid=nogroup",       "--clear-groups",
                                     PELLAX_INTRUDER_PROGRAM, host.at("TURN")};
    args.insert(args.end(), targets.begin(), targets.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  // The intruder's exit status; it has ended once the scanner read TURN.
  static int finishIntruder(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  HostFixture host;
};

// Another user's process that tries, all through the run and once more
// between the end of the unpack and the scan, to remove or cut the
// unpacked virus and to open its directory: it reaches nothing, and the
// virus is found (121). With every unpack run as nobody it removed it.
TEST_F(UsersTest, AnotherUsersProcessNeverReachesTheUnpackedTree) {
  const std::string scanner = waitingScanner();
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + scanner + " x", "SCANUPLOAD NO"});
  host.makeStandardHost({"C:\\FILES\\UP"});
  upload("GAME.ZIP", host.zipBytes({{"GAMES/EICAR.COM", HostFixture::eicar()},
                                    {"GAMES/README.TXT", "readme"}}));
  pid_t intruder = startIntruder(
      {host.at("WORK/GAMES/EICAR.COM"), host.at("WORK/GAMES/README.TXT")});
  ASSERT_GT(intruder, 0);
  RunResult run = host.runPellax({"C:\\FILES\\UP\\GAME.ZIP"});
  EXPECT_EQ(run.exitCode, 121) << run.output;
  EXPECT_NE(run.output.find("INTRUDER reached nothing\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("OPEN "), std::string::npos) << run.output;
  EXPECT_EQ(finishIntruder(intruder), 0);
}

// An exploited unpacker (JOBS 2, both at once) tries to open its directory
// and the other worker's to everyone and sets 6755 on every file it can: it
// can change only what it made beneath its own directory, which no other
// user may pass through while it runs and which is taken back before the
// scanner looks; no work directory stays open after the run; the virus is
// found.
TEST_F(UsersTest, AnExploitedUnpackersModesAreTakenBackBeforeTheScan) {
  // What another user can reach of both trees, whenever either scanner
  // looks (the other worker may be unpacking then): the tops open to
  // everyone, and anything beneath them that is open and reached.
  const std::string scanner = writeStub(
      host, "BIN/scan.sh",
      "A='" + host.at("WORK") + "' B='" + host.at("WORK.2") + "'\n" +
          R"(N='/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups'
$N find "$A" "$B" -maxdepth 0 -perm /6002 -printf 'OPEN %p %m\n' 2>/dev/null
$N find "$A" "$B" -mindepth 1 \( -perm /022 -o -perm /6000 \) -printf 'OPEN %p %m\n' 2>/dev/null
)"
          "exec /usr/bin/clamscan --no-summary -r -d " +
          host.signatureFile() + " \"$@\"");
  std::string open;
  for (const char* dir : {"WORK", "WORK.2"}) {
    open += "chmod 0777 '" + host.at(dir) + "' && echo OPENED " + dir + "\n";
    open += "find '" + host.at(dir) +
            "' -type f -exec chmod 6755 {} + 2>/dev/null\n"
            "find '" +
            host.at(dir) + "' -type d -exec chmod 0777 {} + 2>/dev/null\n";
  }
  const std::string unpacker =
      writeStub(host, "BIN/evil.sh",
                "/usr/bin/unzip -o -qq \"$1\" || exit 1\n" + open + "exit 0");
  // WORK.2 is PELLAX's to make: one made beforehand would be refused.
  makeDirectories(host.at("WORK"));
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + scanner + " x", "SCANUPLOAD NO", "JOBS 2"});
  host.makeHost("filebase C:\\FDB\narchiver ZIP " + unpacker +
                " @\narea C:\\FILES\\UP\n");
  upload("A.ZIP", host.zipBytes({{"GAMES/EICAR.COM", HostFixture::eicar()}}));
  upload("B.ZIP", host.zipBytes({{"TOOLS/EICAR.COM", HostFixture::eicar()}}));
  RunResult run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 121) << run.output;
  EXPECT_EQ(countOf(run.output, " FOUND\n"), 2u) << run.output;
  EXPECT_EQ(run.output.find("OPEN "), std::string::npos) << run.output;
  for (const char* dir : {"WORK", "WORK.2"}) {
    struct stat info;
    ASSERT_EQ(stat(host.at(dir).c_str(), &info), 0) << dir;
    EXPECT_EQ(info.st_mode & 06022, 0u)
        << dir << " " << std::oct << info.st_mode;
    EXPECT_EQ(info.st_uid, 0u) << dir;
  }
}

// RUNAS that names root is refused by the run and by --check with 99;
// nobody is still taken (it no longer names the unpackers' user); a run
// that refuses deletes nothing.
TEST_F(UsersTest, RunasRootIsRefusedByTheRunAndTheCheck) {
  struct Case {
    std::string runAs;
    int code;
  } cases[] = {{"root", 99}, {"nobody", 0}};
  host.makeStandardHost({"C:\\FILES\\UP"});
  upload("A.ZIP", host.zipBytes({{"A.TXT", "a"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runAs);
    host.writeStandardSettings({"RUNAS " + c.runAs});
    RunResult check = host.runPellax({"--check"});
    EXPECT_EQ(check.exitCode, c.code) << check.output;
    RunResult run = host.runPellax({"C:\\FILES\\UP\\A.ZIP"});
    EXPECT_EQ(run.exitCode, c.code) << run.output;
    if (c.code == 0) continue;
    const std::string why =
        "RUNAS root would have unpackers run as root; they run under user "
        "IDs of their own and never as root: remove the line";
    EXPECT_NE(run.output.find("PELLAX: " + why), std::string::npos)
        << run.output;
    EXPECT_NE(check.output.find("problem: " + why), std::string::npos)
        << check.output;
    EXPECT_FALSE(fs::exists(host.at("LOGS/PELLAX.LOG")));
  }
}

// A work directory beneath a directory closed to others (0700) cannot be
// reached by the unpackers' IDs: the run and --check refuse it with 99,
// naming the directory and the fix, and nothing in it is touched (never a
// fall-back to an unpacker that runs as root).
TEST_F(UsersTest, AWorkDirectoryTheUnpackersCannotReachIsRefused) {
  makeDirectories(host.at("CLOSED/WORK"));
  writeFile(host.at("CLOSED/WORK/LEFT.TXT"), "left");
  ASSERT_EQ(chmod(host.at("CLOSED").c_str(), 0700), 0);
  host.makeStandardHost({"C:\\FILES\\UP"});
  upload("A.ZIP", host.zipBytes({{"A.TXT", "a"}}));
  host.writeSettings({"WORKDIR C:\\CLOSED\\WORK",
                      "LOGFILE C:\\LOGS\\PELLAX.LOG", "SCANNER /bin/true x"});
  const std::string fix = host.at("CLOSED") +
                          " is closed to other users; give it search "
                          "permission for others (chmod o+x " +
                          host.at("CLOSED") + ")";
  RunResult run = host.runPellax({"C:\\FILES\\UP\\A.ZIP"});
  EXPECT_EQ(run.exitCode, 99) << run.output;
  EXPECT_NE(run.output.find(fix), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("unconfined"), std::string::npos) << run.output;
  // Said once, with the lead once.
  EXPECT_EQ(run.output.find("PELLAX: PELLAX: "), std::string::npos)
      << run.output;
  EXPECT_TRUE(run.output.starts_with("PELLAX: WORKDIR in ")) << run.output;
  EXPECT_TRUE(fs::exists(host.at("CLOSED/WORK/LEFT.TXT")));
  RunResult check = host.runPellax({"--check"});
  EXPECT_EQ(check.exitCode, 99) << check.output;
  EXPECT_NE(check.output.find("problem: WORKDIR: "), std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find(fix), std::string::npos) << check.output;

  // Open to others, the same setup runs.
  ASSERT_EQ(chmod(host.at("CLOSED").c_str(), 0711), 0);
  fs::remove(host.at("CLOSED/WORK/LEFT.TXT"));
  run = host.runPellax({"C:\\FILES\\UP\\A.ZIP"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

// The directory closed to others is found on the work directory's real
// path, however WORKDIR reaches it: through a link on the way, or a link
// that is the work directory itself; a link that leads out of a closed
// directory's way leaves nothing closed on the real path.
TEST_F(UsersTest, TheClosedDirectoryIsFoundOnTheRealPath) {
  makeDirectories(host.at("CLOSED/WORK"));
  makeDirectories(host.at("SHUT"));
  makeDirectories(host.at("OPEN/WORK"));
  ASSERT_EQ(chmod(host.at("CLOSED").c_str(), 0700), 0);
  fs::create_directory_symlink(host.at("CLOSED"), host.at("VIA"));
  fs::create_directory_symlink(host.at("CLOSED/WORK"), host.at("WL"));
  fs::create_directory_symlink(host.at("OPEN"), host.at("SHUT/OUT"));
  host.makeStandardHost({"C:\\FILES\\UP"});
  upload("A.ZIP", host.zipBytes({{"A.TXT", "a"}}));
  const std::string closedFix = host.at("CLOSED") +
                                " is closed to other users; give it search "
                                "permission for others (chmod o+x " +
                                host.at("CLOSED") + ")";
  struct Case {
    const char* workDir;
    int code;
  } cases[] = {
      {"C:\\CLOSED\\WORK", 99},
      {"C:\\VIA\\WORK", 99},  // a link on the way into the closed directory
      {"C:\\WL", 99},         // the work directory itself a link into it
      {"C:\\SHUT\\OUT\\WORK", 0},  // SHUT, closed, is not on the real path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workDir);
    // Closed only now: the links above were made through it.
    ASSERT_EQ(chmod(host.at("SHUT").c_str(), 0700), 0);
    host.writeSettings({std::string("WORKDIR ") + c.workDir,
                        "LOGFILE C:\\LOGS\\PELLAX.LOG", "SCANNER /bin/true x"});
    RunResult run = host.runPellax({"C:\\FILES\\UP\\A.ZIP"});
    EXPECT_EQ(run.exitCode, c.code) << run.output;
    EXPECT_EQ(run.output.find("unconfined"), std::string::npos) << run.output;
    if (c.code == 99) {
      EXPECT_NE(run.output.find(closedFix), std::string::npos) << run.output;
    }
  }
}

// The setup check's unpack try runs as a run's unpackers do: under an ID of
// its own from PELLAX's range, with no_new_privs, confined (a directory
// open to everyone outside stays unwritten), and its member comes out.
TEST_F(UsersTest, TheChecksUnpackTryRunsAsARunsUnpacker) {
  makeDirectories(host.at("OPEN"));
  ASSERT_EQ(chmod(host.at("OPEN").c_str(), 01777), 0);
  const std::string probe =
      writeStub(host, "BIN/probe.sh",
                "echo \"TRY uid=$(id -u) gid=$(id -g) groups=$(id -G)\"\n"
                "grep NoNewPrivs /proc/$$/status\n"
                "touch '" +
                    host.at("OPEN/OUTSIDE") +
                    "' 2>/dev/null && echo WROTE OUTSIDE\n"
                    "exec /usr/bin/unzip -o -qq \"$@\"");
  host.writeStandardSettings();
  host.makeHost("filebase C:\\FDB\narchiver ZIP " + probe +
                " @\narea C:\\FILES\\UP\n");
  RunResult check = host.runPellax({"--check"});
  EXPECT_NE(check.output.find("came out whole"), std::string::npos)
      << check.output;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      check.output, match,
      std::regex("TRY uid=([0-9]+) gid=([0-9]+) groups=([0-9 ]+)\n")))
      << check.output;
  EXPECT_TRUE(isUnpackId(static_cast<uint32_t>(std::stoul(match[1]))))
      << match[1];
  EXPECT_EQ(match[2], match[1]);
  EXPECT_EQ(match[3], match[1]);  // no supplementary group
  EXPECT_NE(check.output.find("NoNewPrivs:\t1\n"), std::string::npos)
      << check.output;
  if (confinementAbi() > 0) {
    EXPECT_NE(check.output.find("(confined to it, as in a run)"),
              std::string::npos)
        << check.output;
    EXPECT_EQ(check.output.find("WROTE OUTSIDE"), std::string::npos)
        << check.output;
    EXPECT_FALSE(fs::exists(host.at("OPEN/OUTSIDE")));
  }
}

}  // namespace
}  // namespace pellax::testing
