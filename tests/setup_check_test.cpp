// End to end: pellax --check over sample hosts, with the real clamscan and
// unzip, and the start-up behaviour of the command line (no arguments,
// unknown switches and options).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "os/confinement.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// Every entry below a native directory: its relative path, its type, and for
// files the size and the modification time (in nanoseconds); directories
// with their modification time too, except the top itself (the fixture
// writes its run output there) and those named in unstamped: the work
// directory, where the check tries a write, and the log's directory, where
// it creates a missing log and removes it again.
std::map<std::string, std::string> treeSnapshot(
    const std::string& root, const std::set<std::string>& unstamped = {}) {
  std::map<std::string, std::string> snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    // The fixture's file for the output of a run is no part of the host, and it differs from run
    // to run.
    if (relative == "run-output.txt") continue;
    struct stat info;
    // lstat describes a link itself. stat would report the file behind it, or fail on a link that
    // leads nowhere and leave info unset.
    lstat(entry.path().c_str(), &info);
    std::ostringstream state;
    // The mode keeps all twelve permission bits, so a lost write bit shows as a change. A
    // directory's size is written as 0 because it depends on the file system and on what the
    // directory has held, which says nothing about the host's state.
    state << (S_ISDIR(info.st_mode)   ? "dir"
              : S_ISLNK(info.st_mode) ? "link"
                                      : "file")
          << " mode " << (info.st_mode & 07777) << " size "
          << (S_ISDIR(info.st_mode) ? 0 : info.st_size);
    // A directory's modification time moves when an entry is made or removed in it, so the stamp
    // betrays even a file that was created and deleted again. The names match exactly: "LOGS"
    // exempts that directory alone, and LOGS/PELLAX.LOG keeps its stamp.
    if (!unstamped.contains(relative)) {
      state << " mtime " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec;
    }
    snapshot[relative] = state.str();
  }
  return snapshot;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The lines of the output that begin with prefix.
std::vector<std::string> linesStartingWith(const std::string& output,
                                           const std::string& prefix) {
  // The lines come back in the order of the output and without their line ends, so a list of whole
  // problem lines can be compared directly and its order is checked with it.
  std::vector<std::string> found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// The fixture for pellax --check. A test sets up a host, calls check() and reads the verdict from
// the exit code (0 or 99) and from the lines that begin with "problem:". scratchParent catches the
// temporary files of the check, and most tests end by seeing that it is empty again.
class SetupCheckTest : public ::testing::Test {
 protected:
  // Only the directories of the two areas are made here. Settings and host files are left to
  // makeGoodSetup, because one test needs a host that has neither.
  SetupCheckTest() {
    makeDirectories(host.at("FILES/UP"));
    makeDirectories(host.at("FILES/GAMES"));
  }

  // The standard settings and a host with two areas, both with file records,
  // so that every part of a good setup holds.
  void makeGoodSetup(const std::vector<std::string>& extraSettings = {}) {
    // The extra lines go behind the standard ones. One that repeats a key takes the place of the
    // earlier line, which the TIMEOUT row with its own SCANNER depends on.
    host.writeStandardSettings(extraSettings);
    host.makeStandardHost({"C:\\FILES\\UP", "C:\\FILES\\GAMES"},
                          "file 1 OLD.ZIP An older upload\n"
                          "file 2 GAME.ZIP A game\n");
  }

  RunResult check(const std::string& form = "--check") {
    // TMPDIR points the check's scratch directory into scratchParent. In the default place a
    // directory left behind could not be told from those of other programs.
    return host.runPellax({form}, {{"TMPDIR", scratchParent.path()}});
  }

  // A signature file for clamscan made from a file that is not EICAR.
  std::string harmlessSignatures() {
    // The result is a valid signature database that does not know EICAR. clamscan loads it and
    // runs without an error but finds nothing, which is a different failure from the empty
    // database that makes it end with code 2.
    std::string sample = host.at("sig-sample/HELLO.TXT");
    writeFile(sample, "hello, nothing to see\n");
    std::string hdb = host.at("harmless.hdb");
    // sigtool prints the signature to its standard output, so a shell is needed for the
    // redirection into the file.
    RunResult made = host.run(
        {"/bin/sh", "-c", "/usr/bin/sigtool --md5 '" + sample + "' > " + hdb});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    // The sample has done its work once its checksum is taken. Only the signature file is left on
    // the host.
    fs::remove_all(host.at("sig-sample"));
    return hdb;
  }

  HostFixture host;
  TempDir scratchParent;
};

TEST_F(SetupCheckTest, AGoodSetupHoldsInEveryForm) {
  makeGoodSetup();
  const std::string root = host.root();
  // The switch is taken with "--" or "/" in front, and in upper or lower case. Each form has to
  // give the full report, not just a good exit code.
  for (const char* form : {"--check", "--CHECK", "/check", "/CHECK"}) {
    SCOPED_TRACE(form);
    RunResult run = check(form);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const std::string& expected : {
             std::string("drives:\n  C: PELLAX_DRIVE_C=") + root + " exists\n",
             "settings: PELLAX=C:\\PELLAX, so C:\\PELLAX\\PELLAX.CFG [" + root +
                 "/PELLAX/PELLAX.CFG]\n",
             "  WORKDIR C:\\WORK [" + root + "/WORK] exists\n",
             "  LOGFILE C:\\LOGS\\PELLAX.LOG [" + root +
                 "/LOGS/PELLAX.LOG] missing, a run creates it\n",
             std::string(
                 "  SCANNER /usr/bin/clamscan found, options "
                 "--no-summary -r --alert-exceeds-max --disable-cache -d ") +
                 host.signatureFile() + "\n",
             std::string("comments: COMSPEC is not set, so ") +
                 PELLAX_BINARY_DIR + "/pellax-cmd found\n",
             std::string("  no COMMENT line, so CMT adds no comment\n"),
             "host: RA=C:\\RA, so C:\\RA\\config.ra [" + root +
                 "/RA/config.ra]\n",
             "  file base C:\\FDB [" + root + "/FDB] exists\n",
             std::string("  archiver 1: ZIP \"/usr/bin/unzip -o -qq @\": "
                         "program /usr/bin/unzip found\n"),
             std::string("  archiver 2: empty\n"),
             std::string("  archiver 10: empty, so types that no entry lists "
                         "are scanned as they are\n"),
             "areas: C:\\RA\\files.ra [" + root + "/RA/files.ra], 2 areas\n",
             "  area 1: C:\\FILES\\UP [" + root +
                 "/FILES/UP] exists; FDB1 .HDR .IDX .TXT there\n",
             "  area 2: C:\\FILES\\GAMES [" + root +
                 "/FILES/GAMES] exists; FDB2 .HDR .IDX .TXT there\n",
             std::string("  a harmless file: exit code 0, passed, as it must "
                         "be\n"),
             std::string("  the EICAR test file: exit code 1, caught, as it "
                         "must be\n"),
             std::string("  the EICAR test file in a subdirectory: exit code "
                         "1, caught, as it must be\n"),
             std::string("  archiver 1 (ZIP): exit code 0, CHECK.TXT came out "
                         "whole\n"),
             std::string("check: everything holds, exit code 0\n"),
         }) {
      // Each text is searched on its own, so the order of the report is not fixed here. What
      // matters is that no part of it is missing.
      EXPECT_TRUE(contains(run.output, expected))
          << "missing: " << expected << "\n"
          << run.output;
    }
    EXPECT_TRUE(linesStartingWith(run.output, "problem:").empty())
        << run.output;
    // The scanner really ran over the files, in a directory of its own.
    EXPECT_TRUE(contains(run.output, "\n./HARMLESS.TXT: OK\n")) << run.output;
    // The "./" shows that clamscan was started in the scratch directory and given a relative path,
    // and INNER shows that it went into a subdirectory. The signature's name after the colon is
    // left open.
    EXPECT_TRUE(contains(run.output, "\n./INNER/EICAR.COM: ")) << run.output;
    EXPECT_TRUE(host.entries("WORK").empty());
    // All four forms share one scratchParent. A directory left by one of them would be seen here
    // at once and not be blamed on the next.
    EXPECT_TRUE(fs::is_empty(scratchParent.path()));
  }
}

TEST_F(SetupCheckTest, AScannerThatDoesNotJudgeRightIsCaught) {
  makeGoodSetup();
  std::string empty = host.at("empty.hdb");
  writeFile(empty, "");
  // This scanner exits with 1 for anything. It would catch EICAR, so the try with a harmless file
  // is the one that shows it up.
  std::string flagsAll =
      host.makeScript("bin/flags-all", "#!/bin/sh\nexit 1\n");
  // Scans its first path alone: the work directory, never the upload.
  std::string firstPathOnly =
      host.makeScript("bin/first-path-only",
                      "#!/bin/sh\nexec /usr/bin/clamscan --no-summary -r -d " +
                          host.signatureFile() + " \"$1\"\n");
  std::string padding;
  // Eight times 13 characters make 104. With "--disable-cache" (15) and " -r -d " (7) the options
  // reach 126 before the signature file's path even begins, so the path is cut whatever its length
  // is.
  for (int i = 0; i < 8; ++i) padding += " --no-summary";
  struct Case {
    std::string label;
    std::string scannerLine;
    std::vector<std::string> problems;  // the problem lines' beginnings
  };
  // Each row breaks one property of a good scanner and expects the complaint that belongs to it.
  // Exit code 0 is a complaint for the EICAR tries, and any other code is one for the harmless
  // file. The row with the cache is different: that scanner passes the tries, and the problem
  // comes from its missing option.
  const Case cases[] = {
      {"clamscan with a signature that is not EICAR",
       "SCANNER /usr/bin/clamscan --disable-cache --no-summary -r -d " +
           harmlessSignatures(),
       {"problem: the scanner gives exit code 0 for the EICAR test file: it "
        "finds nothing, so every upload would pass"}},
      {"clamscan with an empty signature file",
       "SCANNER /usr/bin/clamscan --disable-cache --no-summary -r -d " + empty,
       {"problem: the scanner gives exit code 2 for a harmless file: every "
        "upload would be judged infected (121)"}},
      {"a scanner that flags everything",
       "SCANNER " + flagsAll + " -r",
       {"problem: the scanner gives exit code 1 for a harmless file"}},
      {"clamscan that does not look into subdirectories",
       "SCANNER /usr/bin/clamscan --disable-cache --no-summary -d " +
           host.signatureFile(),
       {"problem: the scanner gives exit code 0 for the EICAR test file in a "
        "subdirectory: it does not look into the directories that unpackers "
        "make (clamscan needs -r)"}},
      {"a scanner that never looks at the upload itself",
       "SCANNER " + firstPathOnly,
       {"problem: the scanner gives exit code 0 for the EICAR test file as "
        "the upload itself: an upload that its unpacker leaves unread passes "
        "unjudged (does it take a second path? if not, SCANUPLOAD NO)"}},
      {"clamscan with its clean-file cache on",
       "SCANNER /usr/bin/clamscan --no-summary -r -d " + host.signatureFile(),
       {"problem: SCANNER clamscan without --disable-cache: clamscan reads "
        "an inner archive first, keeps the files in it as clean in its "
        "cache, and then reports the copy PELLAX unpacked as OK, so a virus "
        "inside passes; add --disable-cache to the SCANNER line"}},
      {"a scanner that is not there",
       "SCANNER /usr/bin/no-such-scanner -r",
       {"problem: SCANNER /usr/bin/no-such-scanner not found: every run "
        "without NOSCAN ends with 2"}},
      // A run passes the first 126 characters of the tail, and so does the
      // check: here the signature file is cut off.
      {"options past what a run passes",
       "SCANNER /usr/bin/clamscan --disable-cache" + padding + " -r -d " +
           host.signatureFile(),
       {"problem: the scanner's command tail (WORKDIR\\*.* and the options) "
        "is ",
        "problem: the scanner gives exit code 2 for a harmless file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Replaces all the settings, so each row has its own SCANNER line and none is left over from
    // the row before.
    host.writeSettings(
        {"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG", c.scannerLine});
    RunResult run = check();
    EXPECT_EQ(run.exitCode, 99) << run.output;
    std::vector<std::string> problems =
        linesStartingWith(run.output, "problem:");
    // ASSERT, not EXPECT, because the loop below indexes c.problems by the position in problems.
    // With more problem lines than expected it would read past the end.
    ASSERT_EQ(problems.size(), c.problems.size()) << run.output;
    for (size_t i = 0; i < problems.size(); ++i) {
      EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << run.output;
    }
    EXPECT_TRUE(fs::is_empty(scratchParent.path()));
  }
}

// The keys whose meaning a run fixes at start-up: each has its line, and a
// value a run refuses is a problem. The scanner tries are held to the
// TIMEOUT as a run's programs are.
TEST_F(SetupCheckTest, UploadTimeoutAndConfinementLines) {
  // Whether unpackers can be confined depends on the machine that runs the tests. The CONFINE rows
  // pick their expectation by this value, so the test holds on either kind: CONFINE REQUIRED is a
  // problem where confinement is not available, and a plain report line where it is.
  const bool canConfine = confinementAbi() > 0;
  // exec puts sleep in the place of the shell, so the process that TIMEOUT ends is the sleep
  // itself and no child is left running. 60 seconds are far more than the one second its row
  // allows.
  std::string sleeper =
      host.makeScript("bin/sleeps", "#!/bin/sh\nexec sleep 60\n");
  // An unclear value need not be a problem. The rows with problems expect exit code 99, and those
  // that merely warn or read a value as its default expect 0.
  struct Case {
    std::vector<std::string> extra;  // settings after the standard ones
    std::vector<std::string> lines;  // whole lines of the output
    std::vector<std::string> problems;
  };
  const std::string confined =
      ": unpackers are confined to the work directory (they may change files "
      "beneath it alone)";
  // The rows show two kinds of bad value. "SCANUPLOAD perhaps" and "CONFINE maybe" fall back to a
  // default and are reported, while a bad TIMEOUT, JOBS or UNOPENED makes every run refuse to
  // start and so is a problem. "UNOPENED wim, CAB" is also accepted: case and the comma do not
  // matter, and the report shows WIM CAB.
  const Case cases[] = {
      {{},
       {"  SCANUPLOAD not set: the scanner is given the upload itself too, "
        "after the work directory",
        "  TIMEOUT not set: programs run without a time limit",
        "  JOBS not set: an area run works one file at a time",
        "  UNOPENED not set: a file whose first bytes show a container that "
        "no archiver entry opens fails as damaged (120)",
        "  the EICAR test file as the upload itself: exit code 1, caught, as "
        "it must be"},
       {}},
      {{"SCANUPLOAD NO", "TIMEOUT 300"},
       {"  SCANUPLOAD NO: the scanner is given the work directory alone, not "
        "the upload itself",
        "  TIMEOUT 300: an unpacker, scanner or comment program still running "
        "after 300 seconds is ended, and judged by the signal's exit code "
        "word",
        "  the EICAR test file as the upload itself: not tried (SCANUPLOAD NO: "
        "the scanner is not given the upload)"},
       {}},
      {{"SCANUPLOAD perhaps", "TIMEOUT ten minutes"},
       {"  SCANUPLOAD perhaps: the scanner is given the upload itself too, "
        "after the work directory",
        "    warning: only NO turns this off; perhaps reads as YES",
        "  TIMEOUT ten minutes: not a whole number of seconds"},
       {"problem: TIMEOUT ten minutes is not a whole number of seconds, at "
        "most 2000000: every run refuses to start (exit code 99)"}},
      {{"JOBS 4"},
       {"  JOBS 4: an area run works up to 4 files at once, in WORKDIR and "
        "the directories beside it up to C:\\WORK.4"},
       {}},
      {{"JOBS 0"},
       {"  JOBS 0: not a number of files from 1 to 64"},
       {"problem: JOBS 0 is not a number of files from 1 to 64: every run "
        "refuses to start (exit code 99)"}},
      {{"UNOPENED wim, CAB"},
       {"  UNOPENED WIM CAB: such a container that no archiver entry opens "
        "is judged by the scanner as a file"},
       {}},
      {{"UNOPENED WIM ISO"},
       {"  UNOPENED WIM ISO: ISO is no container type PELLAX knows (ZIP, ARJ, "
        "LZH, 7Z, RAR, ARC, CAB, WIM, GZ, BZ2, XZ, TAR)"},
       {"problem: UNOPENED WIM ISO: ISO is no container type PELLAX knows "
        "(ZIP, ARJ, LZH, 7Z, RAR, ARC, CAB, WIM, GZ, BZ2, XZ, TAR): every run "
        "refuses to start (exit code 99)"}},
      {{"CONFINE REQUIRED"},
       {canConfine ? "  CONFINE REQUIRED" + confined
                   : "  CONFINE REQUIRED, but unpackers cannot be confined"},
       canConfine ? std::vector<std::string>{}
                  : std::vector<std::string>{"problem: CONFINE REQUIRED, but "
                                             "unpackers cannot be "
                                             "confined to the work directory"}},
      {{"CONFINE maybe"},
       {canConfine
            ? "  CONFINE maybe (only REQUIRED means anything; read as not "
              "set)" +
                  confined
            : "  CONFINE maybe (only REQUIRED means anything; read as not "
              "set): unpackers run unconfined"},
       {}},
      {{"SCANNER " + sleeper, "TIMEOUT 1"},
       {"PELLAX: " + sleeper + " ran longer than TIMEOUT allows and was ended",
        "  a harmless file: exit code 527, NOT passed"},
       {"problem: the scanner gives exit code 527 for a harmless file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    // In the last row this puts the sleeping SCANNER behind the standard one, and the expected
    // output shows that the later line counts.
    makeGoodSetup(c.extra);
    RunResult run = check();
    // The exit code follows from the problems alone. A warning line leaves it at 0.
    EXPECT_EQ(run.exitCode, c.problems.empty() ? 0 : 99) << run.output;
    for (const std::string& line : c.lines) {
      // The line end put in front lets a line match at the very start of the output too. The match
      // is tied to the start of a line but not to its end, so an expected text may be the first
      // part of a longer line.
      EXPECT_TRUE(contains("\n" + run.output, "\n" + line))
          << "missing: " << line << "\n"
          << run.output;
    }
    std::vector<std::string> problems =
        linesStartingWith(run.output, "problem:");
    ASSERT_EQ(problems.size(), c.problems.size()) << run.output;
    for (size_t i = 0; i < problems.size(); ++i) {
      EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << run.output;
    }
    EXPECT_TRUE(fs::is_empty(scratchParent.path()));
  }
  // Nothing else sets the line: without CONFINE the confinement is said too.
  makeGoodSetup();
  // Not a row of the table because, without confinement, the line goes on with a reason in
  // brackets that varies, so it is compared up to the bracket.
  RunResult plain = check();
  EXPECT_TRUE(contains(plain.output,
                       canConfine ? "\n  CONFINE not set" + confined + "\n"
                                  : "\n  CONFINE not set: unpackers run "
                                    "unconfined ("))
      << plain.output;
}

// SCANNER clamd:SOCKET goes through the same tries as a program scanner,
// with a real clamd whose database holds the EICAR signature alone.
TEST_F(SetupCheckTest, AClamdScannerIsTriedLikeAnyScanner) {
  // start gives a null pointer when no clamd came up, and the assertion then stops the test before
  // socket() is used. The pointer has to stay alive for the whole test, as every check below
  // refers to this clamd or its socket.
  std::unique_ptr<TestClamd> clamd = TestClamd::start(host.at("clamd"));
  ASSERT_TRUE(clamd);
  makeGoodSetup();
  // Takes the place of the settings that makeGoodSetup has just written. What is wanted from that
  // call is the host with its two areas.
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER clamd:" + clamd->socket()});
  RunResult good = check();
  EXPECT_EQ(good.exitCode, 0) << good.output;
  for (const std::string& line : {
           "  SCANNER clamd:" + clamd->socket() +
               ", PELLAX's own clamd client; the socket exists\n",
           std::string("  SCANUPLOAD not set: clamd is given the upload "
                       "itself too, whatever it says\n"),
           std::string("  a harmless file: exit code 0, passed, as it must "
                       "be\n"),
           std::string("  the EICAR test file: exit code 1, caught, as it "
                       "must be\n"),
           std::string("  the EICAR test file in a subdirectory: exit code 1, "
                       "caught, as it must be\n"),
           std::string("  the EICAR test file as the upload itself: exit code "
                       "1, caught, as it must be\n"),
           // The system's clamd configuration, when there is one, is another
           // clamd's: it names another socket.
           std::string(pathExists("/etc/clamav/clamd.conf")
                           ? "  clamd configuration /etc/clamav/clamd.conf is "
                             "for another clamd (its LocalSocket is "
                           : "  clamd configuration /etc/clamav/clamd.conf "
                             "cannot be read\n"),
       }) {
    EXPECT_TRUE(contains(good.output, line)) << "missing: " << line << "\n"
                                             << good.output;
  }
  EXPECT_TRUE(fs::is_empty(scratchParent.path()));

  // A socket that is not there, and one that nobody answers on.
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER clamd:" + host.at("clamd/none.sock")});
  RunResult missing = check();
  EXPECT_EQ(missing.exitCode, 99) << missing.output;
  // A missing socket gives one problem and no complaint about the tries. The full list is
  // compared, so a verdict on a harmless file that was never judged would fail here.
  EXPECT_EQ(linesStartingWith(missing.output, "problem:"),
            std::vector<std::string>{
                "problem: the clamd socket " + host.at("clamd/none.sock") +
                " does not exist: every upload would be judged not scanned "
                "(122) (is clamd running? LocalSocket in its configuration "
                "names the socket)"})
      << missing.output;
  // SIGKILL cannot be caught, so clamd has no chance to remove its socket. The path still exists
  // and the check gets past the test above, which makes the harmless file the place where the dead
  // clamd is noticed.
  clamd->signal(SIGKILL);
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER clamd:" + clamd->socket()});
  RunResult dead = check();
  EXPECT_EQ(dead.exitCode, 99) << dead.output;
  // For clamd, exit code 2 means not scanned (122). The same code from a scanner program is
  // reported as infected (121) in the test of wrong scanners, so the two texts must not be merged.
  EXPECT_EQ(linesStartingWith(dead.output, "problem:"),
            std::vector<std::string>{
                "problem: the scanner gives exit code 2 for a harmless file: "
                "every upload would be judged not scanned (122); look at its "
                "options and its signature database"})
      << dead.output;
  EXPECT_TRUE(fs::is_empty(scratchParent.path()));
}

// RAWSCANNER's clamd is given uploads alone: the check tells one that
// unpacks archives (a warning: the run keeps every verdict, reading the
// upload twice), one that cannot be reached and a line a run refuses.
TEST_F(SetupCheckTest, TheSecondClamdIsToldWhenItUnpacks) {
  std::unique_ptr<TestClamd> clamd = TestClamd::start(host.at("clamd"));
  ASSERT_TRUE(clamd);
  // Two clamds run side by side. The first unpacks archives and serves as SCANNER, the second is
  // told not to and is the right kind for RAWSCANNER. Each has its own directory and so its own
  // socket.
  std::unique_ptr<TestClamd> raw =
      TestClamd::start(host.at("raw"), "ScanArchive no\n");
  ASSERT_TRUE(raw);
  makeGoodSetup();
  const std::string unpacks =
      "    warning: the second clamd (RAWSCANNER clamd:" + clamd->socket() +
      ") unpacks archives: set ScanArchive no in its clamd.conf, or the "
      "upload is read twice";
  struct Case {
    std::string name;
    std::vector<std::string> scanners;
    int code;
    std::vector<std::string> lines;  // each must be in the output
    std::string problem;             // a problem's start; "": none at all
    bool warned;                     // the unpacking warning
  };
  // The second row gives both keys the same clamd. It catches EICAR inside a ZIP, which is good
  // for a SCANNER but superfluous for a RAWSCANNER, so the row expects the warning and still exit
  // code 0. The last two rows are problems: nobody to ask, and a RAWSCANNER beside a scanner
  // program.
  const std::vector<Case> cases = {
      {"a clamd with ScanArchive no",
       {"SCANNER clamd:" + clamd->socket(),
        "RAWSCANNER clamd:" + raw->socket()},
       0,
       {"  a harmless file: exit code 0, passed, as it must be\n",
        "  the EICAR test file: exit code 1, caught, as it must be\n",
        "  a ZIP that holds the EICAR test file deflated: exit code 0, "
        "passed: it does not unpack archives, as it must\n"},
       "",
       false},
      {"the unpacking clamd again",
       {"SCANNER clamd:" + clamd->socket(),
        "RAWSCANNER clamd:" + clamd->socket()},
       0,
       {"  a ZIP that holds the EICAR test file deflated: exit code 1, "
        "caught: it unpacks archives\n"},
       "",
       true},
      {"no clamd at the socket",
       {"SCANNER clamd:" + clamd->socket(),
        "RAWSCANNER clamd:" + host.at("raw/none.sock")},
       99,
       {"  a harmless file: exit code 2, not judged\n"},
       "problem: the second clamd (RAWSCANNER clamd:" +
           host.at("raw/none.sock") + ") could not judge a file",
       false},
      {"beside a scanner program",
       {"SCANNER /usr/bin/clamdscan", "RAWSCANNER clamd:" + raw->socket()},
       99,
       {},
       "problem: RAWSCANNER clamd:" + raw->socket() + " is for SCANNER clamd:",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG"};
    lines.insert(lines.end(), c.scanners.begin(), c.scanners.end());
    host.writeSettings(lines);
    RunResult run = check();
    EXPECT_EQ(run.exitCode, c.code) << run.output;
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(contains(run.output, line)) << "missing: " << line << "\n"
                                              << run.output;
    }
    std::vector<std::string> problems =
        linesStartingWith(run.output, "problem:");
    // With no problem expected the list must be empty. Otherwise exactly one line has to begin
    // with the expected text, and others may stand beside it.
    if (c.problem.empty()) {
      EXPECT_TRUE(problems.empty()) << run.output;
    } else {
      // A scanner program brings problems of its own clamd.conf too.
      EXPECT_EQ(std::count_if(problems.begin(), problems.end(),
                              [&](const std::string& problem) {
                                return problem.rfind(c.problem, 0) == 0;
                              }),
                1)
          << run.output;
    }
    // Compared with the flag in both directions: the warning must be there for the clamd that
    // unpacks and must not be there in the other rows.
    EXPECT_EQ(contains(run.output, unpacks), c.warned) << run.output;
    EXPECT_TRUE(fs::is_empty(scratchParent.path()));
  }
}

// A work directory that a run refuses to empty is a problem of the check
// too, before any run would meet it; the check itself deletes nothing.
TEST_F(SetupCheckTest, AWorkDirectoryARunRefusesIsAProblem) {
  makeGoodSetup();
  const std::string settings = "(line 1 of C:\\PELLAX\\PELLAX.CFG) ";
  // The end of the check's message. A run ends its own message differently, with "nothing was
  // done", which is why this part is cut off again before the run's output is searched.
  const std::string fix =
      "; PELLAX empties its work directory, so give WORKDIR a directory of "
      "its own: every run refuses to start (exit code 99)";
  struct Case {
    std::string workDir;
    std::string problem;
  } cases[] = {
      {"C:\\PELLAX", "problem: WORKDIR C:\\PELLAX " + settings +
                         "is the home directory C:\\PELLAX (PELLAX)" + fix},
      {"C:\\FILES", "problem: WORKDIR C:\\FILES " + settings +
                        "holds the directory C:\\FILES\\UP of file area 1 "
                        "(files.ra)" +
                        fix},
      {"C:\\",
       "problem: WORKDIR C:\\ " + settings + "is the root of drive C:" + fix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workDir);
    host.writeSettings(
        {"WORKDIR " + c.workDir, "LOGFILE C:\\LOGS\\PELLAX.LOG",
         "SCANNER /usr/bin/clamscan --disable-cache --no-summary -r -d " +
             host.signatureFile()});
    // Only the LOGS directory goes unstamped, because the check creates the missing log there and
    // removes it again. WORK keeps its stamp here: the work directory under test is a different
    // one, and nothing may be tried in it or in WORK.
    auto before = treeSnapshot(host.root(), {"LOGS"});
    RunResult run = check();
    EXPECT_EQ(run.exitCode, 99) << run.output;
    EXPECT_EQ(linesStartingWith(run.output, "problem:"),
              std::vector<std::string>{c.problem})
        << run.output;
    // The two lines belong together: the directory is there, so it is refused for what it is and
    // not because it is missing.
    EXPECT_TRUE(contains(run.output,
                         " exists\n    refused: a run empties its work "
                         "directory\n"))
        << run.output;
    // C:\PELLAX and C:\FILES hold files that a run needs, so a check that emptied or wrote to the
    // refused directory would show here.
    EXPECT_EQ(treeSnapshot(host.root(), {"LOGS"}), before);
    // A run says the same and refuses.
    RunResult refused = host.runPellax({"AREA"});
    EXPECT_EQ(refused.exitCode, 99) << refused.output;
    EXPECT_TRUE(contains(refused.output,
                         c.problem.substr(std::string("problem: ").size(),
                                          c.problem.find(fix) - 9)))
        << refused.output;
    // After a real AREA run the host is still as it was before the check. A log written by the
    // refused run would be a new entry and fail this.
    EXPECT_EQ(treeSnapshot(host.root(), {"LOGS"}), before);
  }
}

// A WORKDIR written without its drive, or on a drive no variable maps: the
// check names what a run then does (its exit code) and the DOS form or the
// variable that mends it, and a run does as the check says.
TEST_F(SetupCheckTest, AWorkDirectoryWithoutItsDriveIsNamedWithItsFix) {
  makeGoodSetup();
  // W3 really exists, so the first three rows are refused for the way the path is written and not
  // because the directory is missing.
  makeDirectories(host.at("W3"));
  // Shared by the four rows that give no drive letter. The row with D: has another text, since
  // there the run does not refuse the setting but fails on the drive, with 15.
  const std::string refused = ": every run refuses to start (exit code 99); ";
  struct Case {
    std::string workDir;
    std::string problem;  // after "problem: WORKDIR "
    int runExit;
    std::string runLine;  // a part of the run's console line
  } cases[] = {
      {host.at("W3"),
       host.at("W3") + " is a Linux path" + refused + "write it as C:\\W3", 99,
       " is a Linux path; write it as C:\\W3; nothing was done"},
      {"\\W3",
       "\\W3 names no drive, so it depends on the directory PELLAX "
       "is started in" +
           refused + "write it as C:\\W3",
       99, "names no drive"},
      {"W3",
       "W3 names no drive, so it depends on the directory PELLAX is "
       "started in" +
           refused + "write it as C:\\W3",
       99, "names no drive"},
      {"/nonexistent/W5",
       "/nonexistent/W5 is a Linux path on no mapped drive" + refused +
           "write it as a DOS path (a drive letter, \":\" and the path) on a "
           "drive that PELLAX_DRIVE_<letter> maps",
       99, "is a Linux path on no mapped drive"},
      {"D:\\W5",
       "D:\\W5 is on drive D:, which is not mapped: every run ends "
       "with 15 (set PELLAX_DRIVE_D to the Linux directory D: "
       "stands for)",
       15, "drive D: is not mapped: set PELLAX_DRIVE_D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workDir);
    host.writeSettings(
        {"WORKDIR " + c.workDir, "LOGFILE C:\\LOGS\\PELLAX.LOG",
         "SCANNER /usr/bin/clamscan --disable-cache --no-summary -r -d " +
             host.signatureFile()});
    RunResult run = check();
    EXPECT_EQ(run.exitCode, 99) << run.output;
    // The fix is worked out from the mapping of the drives: a Linux path beneath the root of C: is
    // turned back into C:\W3. /nonexistent/W5 lies beneath no mapped drive, so no DOS path can be
    // offered and the text describes the form instead.
    EXPECT_EQ(linesStartingWith(run.output, "problem:"),
              std::vector<std::string>{"problem: WORKDIR " + c.problem})
        << run.output;
    // The check ends with 99 in every row, but the run must end with the code that the problem
    // line announces. This is where the promise of the check is held against what a run does.
    RunResult upload = host.runPellax({"C:\\FILES\\UP\\OLD.ZIP", "CMT"});
    EXPECT_EQ(upload.exitCode, c.runExit) << upload.output;
    EXPECT_TRUE(contains(upload.output, c.runLine)) << upload.output;
  }
}

// What a run needs to write, tried as the user the check runs as (nobody
// here, the host's files its own but for the one of the row): each that it
// cannot write is a problem with its fix, and a run as that user fails on
// it as the problem says.
TEST_F(SetupCheckTest, WhatTheRunUserCannotWriteIsAProblem) {
  // The test needs setpriv to run pellax as another user. It also has to be started as root, since
  // giving files to another user takes that right.
  if (!haveProgram("/usr/bin/setpriv")) GTEST_SKIP() << "no /usr/bin/setpriv";
  const std::string root = host.root();
  struct Case {
    std::string label;
    std::string rootsOwn;  // left to root (0755 or 0644), "" for none
    bool logThere;
    std::string problem;  // "" for none
    std::vector<std::string> runArgs;
    int runCode;
    bool comments = false;  // a COMMENT line, so CMT runs are expected
  };
  // Each row but the first leaves one entry to root and names the problem the check must find. The
  // run's code need not be a refusal: an unwritable work directory makes the upload damaged (120),
  // and an unwritable area leaves the file passed with 0, because only the comment could not be
  // added.
  const Case cases[] = {
      {"everything its own",
       "",
       false,
       "",
       {"C:\\FILES\\UP\\NEW.ZIP", "DIZ"},
       0},
      {"a work directory it cannot write",
       "WORK",
       false,
       "problem: the work directory C:\\WORK [" + root +
           "/WORK]: error 5 (access denied) ",
       {"C:\\FILES\\UP\\NEW.ZIP"},
       120},
      {"a missing log in a directory it cannot write",
       "LOGS",
       false,
       "problem: LOGFILE C:\\LOGS\\PELLAX.LOG [" + root +
           "/LOGS/PELLAX.LOG] cannot be created: error 5 (access denied) ",
       {"C:\\FILES\\UP\\NEW.ZIP"},
       5},
      {"a log it cannot write",
       "LOGS/PELLAX.LOG",
       true,
       "problem: LOGFILE C:\\LOGS\\PELLAX.LOG [" + root +
           "/LOGS/PELLAX.LOG]: error 5 (access denied) ",
       {"C:\\FILES\\UP\\NEW.ZIP"},
       5},
      {"a database file it cannot write",
       "FDB/HDR/FDB1.HDR",
       false,
       "problem: area 1: error 5 (access denied) ",
       {"C:\\FILES\\UP\\NEW.ZIP", "DIZ"},
       5},
      // zip writes the new archive beside the upload: the run passes the
      // file and says that the comment failed.
      {"an area it cannot write, with a COMMENT line",
       "FILES/UP",
       false,
       "problem: area 1: the directory C:\\FILES\\UP [" + root +
           "/FILES/UP] is not writable for this user: a CMT run adds no "
           "comment there",
       {"C:\\FILES\\UP\\NEW.ZIP", "CMT"},
       0,
       true},
  };
  // 65534 is the usual number of the user nobody. --clear-groups matters as much as the two ids:
  // with root's supplementary groups kept, the process might still get at files through a group
  // right.
  const std::vector<std::string> asNobody = {
      "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.comments) {
      makeGoodSetup(
          {"COMMENT ZIP /usr/bin/zip -q -z @ < C:\\PELLAX\\NOTE.TXT"});
      writeFile(host.at("PELLAX/NOTE.TXT"), "Checked\r\n");
    } else {
      makeGoodSetup();
    }
    // The log is made afresh in each row, since its being there or not decides between "cannot be
    // created" and a refusal to open it.
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    if (c.logThere) writeFile(host.at("LOGS/PELLAX.LOG"), "an older log\r\n");
    host.makeZip("FILES/UP/NEW.ZIP",
                 {{"README.TXT", "hello"}, {"FILE_ID.DIZ", "A new file\r\n"}});
    // Gives everything to nobody, which also takes back what the row before had left to root. The
    // iterator does not yield the top directory itself, so that is done separately below. lchown
    // changes a link and not its target.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      lchown(entry.path().c_str(), 65534, 65534);
    }
    lchown(root.c_str(), 65534, 65534);
    // Without this the check could not make its scratch directory as nobody, and every row would
    // fail for a reason of its own making.
    lchown(scratchParent.path().c_str(), 65534, 65534);
    // Has to come after the loop above, which would otherwise hand the entry to nobody again. The
    // first row has an empty name and must leave nothing to root.
    if (!c.rootsOwn.empty()) lchown(host.at(c.rootsOwn).c_str(), 0, 0);

    std::vector<std::string> argv = asNobody;
    argv.push_back(HostFixture::binary("pellax"));
    argv.push_back("--check");
    RunResult run = host.run(argv, {{"TMPDIR", scratchParent.path()}});
    std::vector<std::string> problems =
        linesStartingWith(run.output, "problem:");
    if (c.problem.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_TRUE(problems.empty()) << run.output;
      EXPECT_TRUE(contains(run.output, "check: everything holds"))
          << run.output;
    } else {
      EXPECT_EQ(run.exitCode, 99) << run.output;
      ASSERT_EQ(problems.size(), 1u) << run.output;
      EXPECT_TRUE(problems[0].starts_with(c.problem)) << run.output;
      // Every problem says what to do.
      EXPECT_TRUE(contains(problems[0],
                           "; give the user that runs PELLAX "
                           "the right to "))
          << run.output;
    }
    // The check may create a missing log to see whether it can, but it has to remove it again, and
    // it must not remove one that was there before.
    EXPECT_EQ(pathExists(host.at("LOGS/PELLAX.LOG")), c.logThere) << run.output;
    EXPECT_TRUE(host.entries("WORK").empty());
    EXPECT_TRUE(fs::is_empty(scratchParent.path()));

    // Keeps the four words of setpriv and the path of pellax, and drops --check, so the run goes
    // through the same user change as the check did.
    argv.resize(asNobody.size() + 1);
    argv.insert(argv.end(), c.runArgs.begin(), c.runArgs.end());
    RunResult worked = host.run(argv);
    EXPECT_EQ(worked.exitCode, c.runCode) << worked.output;
    if (c.comments) {
      EXPECT_TRUE(contains(worked.output,
                           "PELLAX: no comment added to "
                           "C:\\FILES\\UP\\NEW.ZIP: the comment command "
                           "gave errorlevel "))
          << worked.output;
    }
    fs::remove(host.at("LOGS/PELLAX.LOG"));
  }
}

// A tab wherever a blank may stand in PELLAX.CFG reads as a blank, in the
// check and in a run alike: the check names the COMMENT line and its program
// as with blanks, and a run adds the comment and scans with the options.
TEST_F(SetupCheckTest, ATabReadsAsABlankInTheCheckAndInARun) {
  const std::string note = " < C:\\PELLAX\\NOTE.TXT";
  const std::string scanner =
      "/usr/bin/clamscan --disable-cache --no-summary -r -d " +
      host.signatureFile();
  const std::string tabbedScanner =
      "/usr/bin/clamscan\t--disable-cache\t--no-summary -r -d " +
      host.signatureFile();
  struct Case {
    std::string scannerLine;
    std::string commentLine;
  };
  // Each row moves the tab to another place: after the key, after the archive type, between the
  // words of the comment command, and between the scanner's options. The expected output is the
  // same for all of them.
  const Case cases[] = {
      {"SCANNER " + scanner, "COMMENT\tZIP\t/usr/bin/zip -z @" + note},
      {"SCANNER " + scanner, "COMMENT ZIP\t/usr/bin/zip -z @" + note},
      {"SCANNER " + scanner, "COMMENT ZIP /usr/bin/zip\t-z\t@" + note},
      {"SCANNER " + tabbedScanner, "COMMENT ZIP /usr/bin/zip -z @" + note},
  };
  writeFile(host.at("PELLAX/NOTE.TXT"), "Checked by the board\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scannerLine + " / " + c.commentLine);
    makeGoodSetup();
    // Replaces the standard settings, so the row's two lines are the only SCANNER and COMMENT
    // lines in the file.
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        c.scannerLine, c.commentLine});
    RunResult run = check();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(linesStartingWith(run.output, "problem:").empty())
        << run.output;
    // Options are reported with blanks whatever the settings held. An option with a tab still
    // inside it would not match this text.
    EXPECT_TRUE(contains(run.output,
                         "\n  SCANNER /usr/bin/clamscan found, "
                         "options --disable-cache --no-summary "
                         "-r -d "))
        << run.output;
    EXPECT_TRUE(contains(run.output, "\n  COMMENT ZIP /usr/bin/zip -z @" +
                                         note +
                                         ": program /usr/bin/zip found\n"))
        << run.output;

    // Packed anew for each row. The archive of the row before already carries the comment and
    // would satisfy the search below even if this row's run added none.
    host.makeZip("FILES/UP/NEW.ZIP", {{"README.TXT", "hello"}});
    RunResult clean = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "CMT"});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    // unzip -z prints the comment of an archive, so the result is read by a program other than the
    // one that wrote it.
    RunResult shown =
        host.run({"/usr/bin/unzip", "-z", host.at("FILES/UP/NEW.ZIP")});
    EXPECT_TRUE(contains(shown.output, "Checked by the board")) << shown.output;
    // The clean upload alone would not show that the scanner got its options, since a scanner that
    // finds nothing passes it too. Exit code 121 here shows that it does detect.
    host.makeZip("FILES/UP/BAD.ZIP", {{"EICAR.COM", HostFixture::eicar()}});
    RunResult infected = host.runPellax({"C:\\FILES\\UP\\BAD.ZIP"});
    EXPECT_EQ(infected.exitCode, 121) << infected.output;
    fs::remove(host.at("FILES/UP/BAD.ZIP"));
  }
}

// With clamdscan, the configuration of the clamd it talks to (the file its
// --config-file names) must turn DisableCache and AlertExceedsMax on; each
// that it does not is a problem, saying why and the line to write.
TEST_F(SetupCheckTest, ClamdsCacheAndLimitsMustBeOn) {
  std::unique_ptr<TestClamd> clamd = TestClamd::start(host.at("clamd"));
  ASSERT_TRUE(clamd);
  // A configuration written for the check alone, not the one clamd was started with. It names the
  // running clamd's socket, so clamdscan reaches it, while the two options can be varied without
  // restarting clamd.
  const std::string config = host.at("clamd/check.conf");
  const std::string cache =
      "problem: clamd's configuration " + config +
      ": DisableCache is %s (clamd's clean-file cache makes a file it once "
      "saw inside an archive pass later, on every node, until clamd "
      "restarts); write the line \"DisableCache yes\" there and restart clamd";
  const std::string limits =
      "problem: clamd's configuration " + config +
      ": AlertExceedsMax is %s (without it a file past clamd's size limits "
      "(MaxFileSize, MaxScanSize, MaxRecursion, MaxFiles) passes unread); "
      "write the line \"AlertExceedsMax yes\" there and restart clamd";
  // Takes the text by value, so the templates stay unchanged for the next row. The 2 is the length
  // of "%s".
  auto with = [](std::string text, const std::string& state) {
    return text.replace(text.find("%s"), 2, state);
  };
  struct Case {
    std::string lines;
    std::vector<std::string> problems;
  };
  // "not set" and "off" are told apart, since an absent line and a line that says no need
  // different wording. A line behind "#" does not count. Where an option stands twice, the last
  // line wins: "no" followed by "true" is on.
  const Case cases[] = {
      {"", {with(cache, "not set"), with(limits, "not set")}},
      {"DisableCache no\nAlertExceedsMax yes\n", {with(cache, "off")}},
      {"# DisableCache yes\nDisableCache yes\nAlertExceedsMax false\n",
       {with(limits, "off")}},
      {"DisableCache yes\nAlertExceedsMax no\nAlertExceedsMax true\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    makeGoodSetup();
    writeFile(config, "LocalSocket " + clamd->socket() + "\n" + c.lines);
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER /usr/bin/clamdscan --no-summary --fdpass "
                        "--config-file=" +
                            config});
    RunResult run = check();
    EXPECT_EQ(run.exitCode, c.problems.empty() ? 0 : 99) << run.output;
    // The full list is compared, so with both options missing the cache has to be named before the
    // limits.
    EXPECT_EQ(linesStartingWith(run.output, "problem:"), c.problems)
        << run.output;
    // The scanner was tried through that clamd all the same.
    EXPECT_TRUE(contains(run.output,
                         "  the EICAR test file: exit code 1, "
                         "caught, as it must be\n"))
        << run.output;
    if (c.problems.empty()) {
      EXPECT_TRUE(contains(run.output,
                           "  clamd configuration " + config +
                               ": DisableCache and AlertExceedsMax are on\n"))
          << run.output;
    }
  }
}

TEST_F(SetupCheckTest, AMissingUnpackerAndAMisplacedAtAreNamed) {
  host.writeStandardSettings();
  // The third and fourth archivers are the counterparts of the faults: lzh gets a warning and no
  // problem, and 7Z is right. Its @ has two blanks after it, of which the archive's name takes
  // one, so "-bd @  -o." becomes "-bd NAME -o." with a blank left between them.
  host.makeHost(
      "filebase C:\\FDB\n"
      "archiver ZIP /usr/bin/unzip -o @ -qq\n"
      "archiver ARJ /usr/bin/no-such-arj x -y @\n"
      "archiver lzh /usr/bin/lha -xqf @\n"
      "archiver 7Z /usr/bin/7z x -y -bd @  -o.\n"
      "area C:\\FILES\\UP\n"
      "file 1 OLD.ZIP An older upload\n");
  RunResult run = check();
  EXPECT_EQ(run.exitCode, 99) << run.output;
  // The ZIP entry is named twice, for two different reasons: once from reading the line, and once
  // from trying it on a real archive. With "-o @ -qq" the name also takes the one blank after the
  // @, so unzip looks for an archive called "NEW.ZIP-qq" and gives 9.
  EXPECT_EQ(
      linesStartingWith(run.output, "problem:"),
      (std::vector<std::string>{
          "problem: archiver 1 (ZIP): the @ is neither last nor followed by "
          "two blanks: the @ and the character after it give way to the "
          "archive's name, so C:\\UP\\NEW.ZIP becomes \"/usr/bin/unzip -o "
          "C:\\UP\\NEW.ZIP-qq\"; write the @ last, or two blanks after it",
          "problem: archiver 2 (ARJ): program /usr/bin/no-such-arj not found: "
          "every ARJ upload ends the run with 2",
          "problem: archiver 1 (ZIP) gives exit code 9 for a good ZIP that "
          "PELLAX made: every ZIP upload would be judged damaged (120)",
      }))
      << run.output;
  EXPECT_TRUE(contains(
      run.output,
      "  archiver 3: lzh \"/usr/bin/lha -xqf @\": program /usr/bin/lha found\n"
      "    warning: the extension lzh has lower case, so it never matches"))
      << run.output;
  // Two blanks after the @ are the documented way to go on with options.
  EXPECT_FALSE(contains(run.output, "archiver 4 (7Z)")) << run.output;
}

// The check says what a run will find in the work directory: empty (the
// first run takes it), taken before, or files no run put there (a problem:
// every run refuses it).
TEST_F(SetupCheckTest, SaysWhetherARunWillTakeTheWorkDirectory) {
  makeGoodSetup();
  // The three texts stand for the three states the check tells apart. Only the last is a problem,
  // and so only that one gives exit code 99.
  const std::string empty =
      "    empty: the first run takes it and records it in "
      "C:\\PELLAX\\PELLAX.WRK\n";
  const std::string taken =
      "    taken by runs before (C:\\PELLAX\\PELLAX.WRK)\n";
  const std::string foreign =
      "problem: WORKDIR C:\\WORK holds MAIL.TXT, and no run has taken it "
      "(C:\\PELLAX\\PELLAX.WRK does not name it): every run refuses to start "
      "(exit code 99); point WORKDIR at an empty directory of its own\n";
  RunResult run = check();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, empty)) << run.output;

  writeFile(host.at("WORK/MAIL.TXT"), "the sysop's");
  run = check();
  EXPECT_EQ(run.exitCode, 99) << run.output;
  EXPECT_TRUE(contains(run.output, foreign)) << run.output;
  // A directory that no run has taken may hold someone's own files, so neither the refusal nor the
  // check's write test may touch them.
  EXPECT_EQ(readFile(host.at("WORK/MAIL.TXT")), "the sysop's");

  fs::remove(host.at("WORK/MAIL.TXT"));
  // Comes after the foreign file is removed and before the leftover is written. From here on
  // PELLAX.WRK names the directory, and a file in it counts as left by a run, so the same kind of
  // content that was a problem above is now accepted.
  host.useWorkDirectory();
  writeFile(host.at("WORK/LEFTOVER.TXT"), "left by a killed run");
  run = check();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, taken)) << run.output;
  EXPECT_FALSE(contains(run.output, empty)) << run.output;
}

TEST_F(SetupCheckTest, ChangesNoFileOfTheHost) {
  makeGoodSetup({"COMMENT ZIP /usr/bin/zip -z @ < C:\\PELLAX\\COMMENT.TXT"});
  writeFile(host.at("PELLAX/COMMENT.TXT"), "Checked.\r\n");
  // Needed because the directory will hold a file: without a run having taken it, LEFTOVER.TXT
  // would be a problem and the exit code 99.
  host.useWorkDirectory();
  writeFile(host.at("LOGS/PELLAX.LOG"), "an older log\r\n");
  // Whatever a killed run left in the work directory is a run's business,
  // not the check's.
  writeFile(host.at("WORK/LEFTOVER.TXT"), "left by a killed run");
  host.makeZip("FILES/UP/NEW.ZIP", {{"README.TXT", "hello"}});
  // LOGS is stamped here, unlike in the test of refused work directories. The log exists this
  // time, so the check has no reason to create one, and a file made and removed in LOGS would be
  // noticed. WORK is exempt for its own time only: LEFTOVER.TXT is still compared.
  auto before = treeSnapshot(host.root(), {"WORK"});

  RunResult run = check();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "exists, a run appends to it"))
      << run.output;
  EXPECT_EQ(treeSnapshot(host.root(), {"WORK"}), before);
  EXPECT_TRUE(fs::is_empty(scratchParent.path()));
}

TEST_F(SetupCheckTest, WithoutSettingsOrHostEachMissingFileIsAProblem) {
  // Runs on the bare fixture, without makeGoodSetup. The check must not stop at the first missing
  // file, or the sysop would find the three faults one run at a time.
  RunResult run = check();
  EXPECT_EQ(run.exitCode, 99) << run.output;
  const std::string root = host.root();
  EXPECT_EQ(linesStartingWith(run.output, "problem:"),
            (std::vector<std::string>{
                "problem: settings: error 2 (file not found) opening "
                "C:\\PELLAX\\PELLAX.CFG [" +
                    root + "/PELLAX/PELLAX.CFG]",
                "problem: host: error 2 (file not found) opening "
                "C:\\RA\\config.ra [" +
                    root + "/RA/config.ra]",
                "problem: areas: error 2 (file not found) opening "
                "C:\\RA\\files.ra [" +
                    root + "/RA/files.ra]",
            }))
      << run.output;
  // Skipped, not failed: without settings there is no scanner to try and without config.ra no
  // unpacker, and neither may add a problem to the three above.
  EXPECT_TRUE(contains(run.output, "scanner test: skipped")) << run.output;
  EXPECT_TRUE(contains(run.output, "unpack test: skipped")) << run.output;
}

TEST_F(SetupCheckTest, AnInterruptEndsItWith255AndLeavesNoScratch) {
  makeGoodSetup();
  // A scanner that hangs until the interrupt reaches it.
  std::string hangs = host.makeScript("bin/hangs", "#!/bin/sh\nsleep 60\n");
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + hangs + " -r"});
  // Started without waiting, since the signal has to arrive while the check is still at work. The
  // pid is needed for that, and finish collects the result later.
  int pid = host.start({HostFixture::binary("pellax"), "--check"},
                       {{"TMPDIR", scratchParent.path()}});
  // Wait (generously) for the scanner test's directory.
  for (int i = 0; i < 600 && fs::is_empty(scratchParent.path()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // At most 600 times 50 ms, 30 seconds, were spent waiting. If no scratch directory has appeared
  // by then, the rest of the test would prove nothing about cleaning it up.
  ASSERT_FALSE(fs::is_empty(scratchParent.path()));
  // The directory appears before the scanner is started in it. This pause gives the scanner time
  // to be running when the signal comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // SIGTERM here, where the session test sends SIGINT. Both have to end the program with 255.
  kill(pid, SIGTERM);
  auto started = std::chrono::steady_clock::now();
  RunResult run = host.finish(pid);
  // The scanner would sleep for 60 seconds, so ending within 30 shows that the check did not
  // simply wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(30));
  EXPECT_EQ(run.exitCode, 255) << run.output;
  EXPECT_TRUE(contains(run.output, "PELLAX: interrupted\n")) << run.output;
  // The interrupted scanner gave no verdict, so it must not be reported as one that fails a
  // harmless file.
  EXPECT_TRUE(linesStartingWith(run.output, "problem:").empty()) << run.output;
  EXPECT_TRUE(fs::is_empty(scratchParent.path()));
}

TEST(CommandLineTest, NoArgumentsPrintTheUsageAndTouchNothing) {
  HostFixture host;
  host.writeStandardSettings();
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/NEW.ZIP", {{"README.TXT", "hello"}});
  writeFile(host.at("WORK/LEFTOVER.TXT"), "left by a killed run");
  // Taken without any exemption, so the times of WORK and LOGS count as well: printing the usage
  // may not even try a write there.
  auto before = treeSnapshot(host.root());
  // The first element is spelled out with its type because the braced list takes its element type
  // from it. The other two are converted to that type.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--help"}, {"/?"}}) {
    RunResult run = host.runPellax(args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Usage:\n")) << run.output;
    EXPECT_TRUE(contains(run.output, "pellax --check")) << run.output;
    EXPECT_TRUE(contains(run.output, "NOSTOP")) << run.output;
  }
  EXPECT_EQ(treeSnapshot(host.root()), before);
}

TEST(CommandLineTest, UnknownSwitchesAreNamedOnceAndTheRunGoesOn) {
  HostFixture host;
  host.writeStandardSettings();
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/ONE.ZIP", {{"A.TXT", "one"}});
  host.makeZip("FILES/UP/TWO.ZIP", {{"B.TXT", "two"}});
  struct Case {
    std::vector<std::string> args;
    std::string notice;  // "" for none
  };
  // "Diz" and "NoScan" are accepted, so case does not matter, and neither appears in a notice.
  // DIZZ and -x are unknown and share one line, with the wording in the plural. The last row has
  // nothing unknown and must stay free of notices.
  const Case cases[] = {
      {{"C:\\FILES\\UP\\*.ZIP", "DIZZ", "Diz", "-x"},
       "PELLAX: ignoring DIZZ, -x: not switches (the switches are NOSCAN, "
       "DIZ, CMT, NOSTOP)\n"},
      {{"AREA", "1", "diz", "FOO", "nostop"},
       "PELLAX: ignoring FOO: not a switch (the switches are NOSCAN, DIZ, "
       "CMT, NOSTOP)\n"},
      {{"area", "1", "CMT", "NoScan"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    RunResult run = host.runPellax(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Two files are worked in each row. Counting the word shows that the notice belongs to the run
    // and is not repeated for every file.
    const size_t count = countOf(run.output, "ignoring");
    if (c.notice.empty()) {
      EXPECT_EQ(count, 0u) << run.output;
    } else {
      EXPECT_EQ(count, 1u) << run.output;
      // The notice has to come first, before any output from the work on the files.
      EXPECT_EQ(run.output.rfind(c.notice, 0), 0u) << run.output;
    }
    // Both files were worked.
    EXPECT_EQ(host.records().size(), 2u) << host.log();
  }
}

TEST(CommandLineTest, AnUnknownOptionIsRefusedBeforeAnything) {
  HostFixture host;
  host.writeStandardSettings();
  host.makeStandardHost({"C:\\FILES\\UP"});
  writeFile(host.at("WORK/LEFTOVER.TXT"), "left by a killed run");
  auto before = treeSnapshot(host.root());
  // An unknown option in the first place stops the run, whereas "-x" behind an upload in the test
  // above is merely ignored. AREA follows it here so that going on regardless would start an area
  // run, empty WORK and write a log, all of which the comparison below would show.
  RunResult run = host.runPellax({"--dry-run", "AREA"});
  EXPECT_EQ(run.exitCode, 99) << run.output;
  EXPECT_EQ(run.output,
            "PELLAX: unknown option --dry-run (pellax --help lists them); "
            "nothing was done\n");
  EXPECT_EQ(treeSnapshot(host.root()), before);
}

}  // namespace
}  // namespace pellax::testing
