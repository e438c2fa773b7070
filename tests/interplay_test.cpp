// End to end: where this round's features meet. JOBS with the per-file
// report, nested archives and their bounds, the record of used work
// directories, RUNAS confinement in the workers, the stop reason and the
// interrupt; REPORT kept out of the work directory by the run and by
// --check.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/unpack_ids.h"
#include "reliability_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellax::testing {
namespace {

// The report's lines, each parsed; a line that does not parse fails the
// test and is left out.
std::vector<json> reportLines(const std::string& path) {
  std::vector<json> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    json parsed = json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

class InterplayTest : public ::testing::Test {
 protected:
  // A ZIP's bytes, made with the real zip from name → content.
  std::string zipBytes(const std::map<std::string, std::string>& files) {
    host.makeZip("made.zip", files);
    std::string bytes = readFile(host.at("made.zip"));
    fs::remove(host.at("made.zip"));
    return bytes;
  }
  // A ZIP holding a ZIP holding the file: one inner archive.
  std::string twoDeep(const std::string& name, const std::string& content) {
    return zipBytes({{"INNER.ZIP", zipBytes({{name, content}})}});
  }
  // Two inner archives, one inside the other: two deep.
  std::string threeDeep(const std::string& name, const std::string& content) {
    return zipBytes({{"MIDDLE.ZIP", twoDeep(name, content)}});
  }
  void upload(const std::string& name, const std::string& bytes) {
    writeFile(host.at("FILES/UP/" + name), bytes);
  }
  std::string useRecord() { return readFile(host.at(HostFixture::kUseRecord)); }

  HostFixture host;
};

// JOBS 4 with a report: one whole line per file, the verdicts of a serial
// run, one run id, signatures for the infected, the inner archives counted,
// and the gravest verdict as the exit code of a NOSTOP run.
TEST_F(InterplayTest, AParallelRunReportsEveryFileOnceAndWhole) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  makeDirectories(host.at("EMPTYDB"));
  std::string guess = writeStub(host, "guess.sh",
                                "grep -rqs EICAR-STANDARD . && exit 1\nexit 2");
  for (int i = 1; i <= 6; ++i) {
    upload("C" + std::to_string(i) + ".ZIP",
           zipBytes({{"A.TXT", "clean " + std::to_string(i)}}));
  }
  upload("DAMAGED.ZIP", "PK\3\4 not a whole archive");
  upload("EICAR.ZIP", zipBytes({{"EICAR.COM", HostFixture::eicar()}}));
  upload("NESTV.ZIP", twoDeep("EICAR.COM", HostFixture::eicar()));
  upload("NESTC.ZIP", twoDeep("B.TXT", "clean inside"));

  const std::string report = host.at("LOGS/REPORT.JSON");
  struct Case {
    std::string name;
    std::vector<std::string> settings;            // after the standard lines
    std::vector<std::string> args;                // before AREA 1 NOSTOP
    std::map<std::string, std::string> verdicts;  // the rest: clean
    int exitCode;
    bool signatures;  // the scanner names what it found
  };
  const Case cases[] = {
      {"clamscan with EICAR, REPORT",
       {"JOBS 4", "REPORT C:\\LOGS\\REPORT.JSON"},
       {},
       {{"DAMAGED.ZIP", "damaged"},
        {"EICAR.ZIP", "infected"},
        {"NESTV.ZIP", "infected"}},
       121,
       true},
      {"clamscan with an empty database, SCANERROR 2, --report",
       {"SCANNER /usr/bin/clamscan --no-summary -r -d C:\\EMPTYDB",
        "SCANERROR 2", "JOBS 4"},
       {"--report", report},
       {{"DAMAGED.ZIP", "damaged"}, {"*", "not-scanned"}},
       122,
       false},
      {"a scanner that exits 2 but for EICAR, SCANERROR 2",
       {"SCANNER " + guess + " x", "SCANERROR 2", "JOBS 4",
        "REPORT C:\\LOGS\\REPORT.JSON"},
       {},
       {{"DAMAGED.ZIP", "damaged"},
        {"EICAR.ZIP", "infected"},
        {"NESTV.ZIP", "infected"},
        {"*", "not-scanned"}},
       121,
       false},
      {"clamscan with EICAR, --report - among the console's lines",
       {"JOBS 4"},
       {"--report", "-"},
       {{"DAMAGED.ZIP", "damaged"},
        {"EICAR.ZIP", "infected"},
        {"NESTV.ZIP", "infected"}},
       121,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(report);
    host.writeStandardSettings(c.settings);
    std::vector<std::string> args = c.args;
    for (const char* arg : {"AREA", "1", "NOSTOP"}) args.push_back(arg);
    RunResult run = host.runPellax(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find("exit code " + std::to_string(c.exitCode)),
              std::string::npos)
        << run.output;

    if (!c.args.empty() && c.args.back() == "-") {
      std::string lines;
      std::istringstream in(run.output);
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("{")) lines += line + "\n";
      }
      writeFile(report, lines);
    }
    std::vector<json> lines = reportLines(report);
    EXPECT_EQ(lines.size(), 10u);
    std::set<std::string> runs;
    std::map<std::string, int> seen;
    for (const json& line : lines) {
      std::string name = line.value("name", "");
      ++seen[name];
      runs.insert(line.value("run", ""));
      std::string expected = c.verdicts.contains(name)  ? c.verdicts.at(name)
                             : c.verdicts.contains("*") ? c.verdicts.at("*")
                                                        : "clean";
      EXPECT_EQ(line.value("verdict", ""), expected) << name;
      EXPECT_EQ(line["signatures"].empty(),
                !(expected == "infected" && c.signatures))
          << name;
      bool nested = name.starts_with("NEST");
      EXPECT_EQ(line.value("inner", -1), nested ? 1 : 0) << name;
    }
    EXPECT_EQ(seen.size(), 10u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.begin()->size(), 16u);
  }
}

// JOBS 4 over nested archives: a virus two levels down is found, and a
// DEPTH bound gives its console and log lines, as a serial run does.
TEST_F(InterplayTest, ParallelRunsOpenNestedArchivesWithinTheirBounds) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  struct Case {
    std::string name;
    std::vector<std::string> settings;
    std::string upload;
    std::string bytes;
    int exitCode;
    std::vector<std::string> console;
    std::string logLine;  // among the log's lines; "" for none
  };
  const Case cases[] = {
      {"EICAR in an inner ZIP",
       {"JOBS 4"},
       "NESTV.ZIP",
       twoDeep("EICAR.COM", HostFixture::eicar()),
       121,
       {"stopped at NESTV.ZIP (infected); "},
       "NESTV.ZIP may contain a virus. Errorlevel 1 returned by scanner."},
      {"two inner levels past DEPTH 1",
       {"JOBS 4", "DEPTH 1"},
       "DEEP.ZIP",
       threeDeep("B.TXT", "clean"),
       120,
       {"DEEP.ZIP is not checked to the end: DEPTH",
        "stopped at DEEP.ZIP (damaged); "},
       "DEEP.ZIP may be corrupted. Errorlevel 1001 returned by unpacker."},
      {"two inner levels within DEPTH 2",
       {"JOBS 4", "DEPTH 2"},
       "DEEP.ZIP",
       threeDeep("B.TXT", "clean"),
       0,
       {"PELLAX: 6 files worked: 6 passed"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(host.at("FILES/UP"));
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    for (int i = 1; i <= 5; ++i) {
      upload("C" + std::to_string(i) + ".ZIP", zipBytes({{"A.TXT", "a"}}));
    }
    upload(c.upload, c.bytes);
    host.writeStandardSettings(c.settings);
    RunResult run = host.runPellax({"AREA", "1"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    for (const std::string& text : c.console) {
      EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n"
                                                          << run.output;
    }
    if (!c.logLine.empty()) {
      std::vector<std::string> lines = host.logLines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine), lines.end())
          << host.log();
    }
    for (const char* dir : {"WORK", "WORK.2", "WORK.3", "WORK.4"}) {
      EXPECT_TRUE(host.entries(dir).empty()) << dir;
    }
  }
}

// The workers' directories are taken as WORKDIR is: recorded when taken
// empty, emptied when recorded, refused untouched when they hold what no
// run put there.
TEST_F(InterplayTest, WorkerDirectoriesAreAdmittedAndRecordedAsWorkdir) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  for (int i = 1; i <= 8; ++i) {
    upload("C" + std::to_string(i) + ".ZIP", zipBytes({{"A.TXT", "a"}}));
  }
  host.writeStandardSettings({"JOBS 4"});
  makeDirectories(host.at("WORK.3"));
  writeFile(host.at("WORK.3/KEEP.TXT"), "the sysop's own");
  TempDir scratch;
  const std::map<std::string, std::string> env = {{"TMPDIR", scratch.path()}};
  RunResult check = host.runPellax({"--check"}, env);
  EXPECT_NE(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("WORK.3 of worker 3 (JOBS) holds KEEP.TXT"),
            std::string::npos)
      << check.output;
  RunResult refused = host.runPellax({"AREA", "1"});
  EXPECT_EQ(refused.exitCode, 99) << refused.output;
  EXPECT_NE(refused.output.find("the directory of JOBS worker 3, is a "
                                "directory that no run of PELLAX made"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(readFile(host.at("WORK.3/KEEP.TXT")), "the sysop's own");
  // Refused at start-up, before anything: no file was worked, not even the
  // log or the record of used directories was written.
  EXPECT_NE(refused.output.find("; nothing was done\n"), std::string::npos)
      << refused.output;
  EXPECT_FALSE(pathExists(host.at("LOGS/PELLAX.LOG")));
  EXPECT_FALSE(pathExists(host.at(HostFixture::kUseRecord)));

  fs::remove_all(host.at("WORK.3"));
  RunResult run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* dir : {"/WORK\n", "/WORK.2\n", "/WORK.3\n", "/WORK.4\n"}) {
    EXPECT_NE(useRecord().find(dir), std::string::npos) << dir << useRecord();
  }
  // What a killed run left in a recorded directory is emptied.
  writeFile(host.at("WORK.3/LEFT.TXT"), "left by a killed run");
  check = host.runPellax({"--check"}, env);
  EXPECT_EQ(check.exitCode, 0) << check.output;
  run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(host.entries("WORK.3").empty());
}

// As root, each worker's unpacker runs under an ID of its own, confined to
// that worker's own directory: it writes there and nowhere else.
TEST_F(InterplayTest, EachWorkersUnpackerIsConfinedToItsOwnDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "IDs of their own need root";
  std::string probe;
  for (const char* dir : {"WORK", "WORK.2", "WORK.3", "WORK.4"}) {
    std::string native = host.at(dir);
    probe += "[ \"$(pwd)\" = '" + native + "' ] || { touch '" + native +
             "/PROBE' 2>/dev/null && echo REACHED " + dir + "; }\n";
  }
  std::string unpacker = writeStub(
      host, "probe.sh",
      "echo \"RAN uid=$(id -u) in $(pwd)\"\n" + probe +
          "touch OWN.TXT 2>/dev/null && echo WROTE OWN\nsleep 1\nexit 0");
  // The workers' directories are PELLAX's to make.
  makeDirectories(host.at("WORK"));
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true x", "JOBS 4", "RUNAS nobody",
                      "CONFINE REQUIRED"});
  host.makeHost("filebase C:\\FDB\narchiver ZIP " + unpacker +
                " @\narea C:\\FILES\\UP\n");
  for (int i = 1; i <= 4; ++i) {
    upload("C" + std::to_string(i) + ".ZIP", storedZip({}));
  }
  RunResult run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // Each under an ID of its own from PELLAX's range, never nobody: the four
  // run at once (each sleeps), so no two share one.
  std::set<unsigned long> users;
  for (const char* dir : {"WORK", "WORK.2", "WORK.3", "WORK.4"}) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(
        run.output, match,
        std::regex("RAN uid=([0-9]+) in " + host.at(dir) + "\n")))
        << dir << "\n"
        << run.output;
    if (!match.empty()) {
      unsigned long user = std::stoul(match[1]);
      EXPECT_TRUE(isUnpackId(static_cast<uint32_t>(user))) << user;
      users.insert(user);
    }
    EXPECT_FALSE(fs::exists(host.at(dir) + "/PROBE")) << dir;
  }
  EXPECT_EQ(users.size(), 4u) << run.output;
  EXPECT_EQ(run.output.find("REACHED"), std::string::npos) << run.output;
  EXPECT_EQ(countOf(run.output, "WROTE OWN"), 4u) << run.output;
}

// A worker's longer directory name never cuts the scanner's options: with
// a tail that just fits the cut beside WORKDIR, every worker's scanner gets
// the options whole, as a serial run's does.
TEST_F(InterplayTest, EveryWorkersScannerGetsTheOptionsOfASerialRun) {
  std::string scanner = writeStub(
      host, "lastarg.sh", "for a; do last=$a; done\necho \"LAST=$last\"");
  const std::string target = "C:\\WORK\\*.* ";
  // The tail as cut: the pattern, a blank, the options; 126 characters.
  std::string options = "-x " + std::string(126 - target.size() - 9, 'a');
  options += " ENDS";
  ASSERT_EQ(target.size() + 1 + options.size(), 126u);
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + scanner + " " + options, "JOBS 4"});
  host.makeStandardHost({"C:\\FILES\\UP"});
  for (int i = 1; i <= 4; ++i) {
    upload("C" + std::to_string(i) + ".ZIP", zipBytes({{"A.TXT", "a"}}));
  }
  RunResult run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(countOf(run.output, "LAST=ENDS\n"), 4u) << run.output;
}

// A JOBS run that stops at a failure names it and the files left in its
// summary; one that is interrupted reports the files under way as
// interrupted, each line whole.
TEST_F(InterplayTest, AParallelRunSaysWhereItStoppedAndReportsItsEnd) {
  // A scanner that finds STOP becomes sleep with an argument of its own:
  // counted by that argument, a shell in the middle of a fork (a copy of the
  // scanner for an instant) is never taken for a fifth scanner.
  const std::string stopped = "60." + std::to_string(getpid()) + "7";
  std::string slow =
      writeStub(host, "slowscan.sh",
                "[ -e STOP ] && exec sleep " + stopped + "\nsleep 1\nexit 0");
  host.makeStandardHost({"C:\\FILES\\UP"});
  const std::string report = host.at("LOGS/REPORT.JSON");
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + slow + " x", "JOBS 4",
                      "REPORT C:\\LOGS\\REPORT.JSON"});
  // Walk order A..L: B fails at once, while A, C and D are scanned.
  upload("A.ZIP", zipBytes({{"A.TXT", "a"}}));
  upload("B.ZIP", "PK\3\4 not a whole archive");
  for (char c = 'C'; c <= 'L'; ++c) {
    upload(std::string(1, c) + ".ZIP", zipBytes({{"X.TXT", "x"}}));
  }
  RunResult run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 120) << run.output;
  EXPECT_NE(run.output.find("; exit code 120; stopped at B.ZIP (damaged); 8 "
                            "files of area 1 not checked\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(reportLines(report).size(), 4u);

  // Every file now holds STOP: each scan waits until interrupted.
  fs::remove_all(host.at("FILES/UP"));
  fs::remove(report);
  for (char c = 'A'; c <= 'H'; ++c) {
    upload(std::string(1, c) + ".ZIP", zipBytes({{"STOP", "x"}}));
  }
  int pid = host.start({HostFixture::binary("pellax"), "AREA", "1"});
  for (int i = 0; i < 3000 && processesWithCommandLine(stopped).size() < 4;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(processesWithCommandLine(stopped).size(), 4u);
  kill(pid, SIGINT);
  std::string output;
  std::optional<int> code = finishWithin(host, pid, 30, &output);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 255) << output;
  EXPECT_TRUE(std::regex_search(
      output, std::regex("; exit code 255; stopped at [A-D]\\.ZIP "
                         "\\(interrupted\\); 7 files of area 1 not checked\n")))
      << output;
  std::vector<json> lines = reportLines(report);
  EXPECT_EQ(lines.size(), 4u);
  for (const json& line : lines) {
    EXPECT_EQ(line.value("verdict", ""), "interrupted") << line.dump();
    EXPECT_EQ(line.value("exit", 0), 255) << line.dump();
  }
}

// REPORT beside the log in a setup with every feature on holds; REPORT (or
// --report) inside the work directory is refused by --check and by the
// run, which then touches nothing there.
TEST_F(InterplayTest, AReportInsideTheWorkDirectoryIsRefused) {
  TempDir scratch;
  const std::map<std::string, std::string> env = {{"TMPDIR", scratch.path()}};
  host.makeStandardHost({"C:\\FILES\\UP"}, "file 1 OLD.ZIP An older upload\n");
  host.makeZip("FILES/UP/NEW.ZIP", {{"A.TXT", "a"}});
  const std::vector<std::string> features = {"JOBS 4", "DEPTH 3",
                                             "RUNAS nobody"};
  std::vector<std::string> good = features;
  good.push_back("REPORT C:\\LOGS\\REPORT.JSON");
  host.writeStandardSettings(good);
  RunResult check = host.runPellax({"--check"}, env);
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("check: everything holds"), std::string::npos)
      << check.output;

  host.useWorkDirectory();
  writeFile(host.at("WORK/LEFT.TXT"), "left by a killed run");
  struct Case {
    std::string name;
    std::string reportLine;  // "" for none
    std::vector<std::string> args;
    std::string upload;  // or AREA 1
  };
  const std::string single = "C:\\FILES\\UP\\NEW.ZIP";
  const Case cases[] = {
      {"REPORT in WORKDIR", "REPORT C:\\WORK\\REPORT.JSON", {}, single},
      {"REPORT relative", "REPORT REPORT.JSON", {}, single},
      {"--report in WORKDIR",
       "",
       {"--report", host.at("WORK/REPORT.JSON")},
       single},
      {"REPORT in worker 2's directory",
       "REPORT C:\\WORK.2\\REPORT.JSON",
       {"AREA", "1"},
       ""},
  };
  makeDirectories(host.at("WORK.2"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> settings = features;
    if (!c.reportLine.empty()) settings.push_back(c.reportLine);
    host.writeStandardSettings(settings);
    if (!c.reportLine.empty()) {
      RunResult checked = host.runPellax({"--check"}, env);
      EXPECT_NE(checked.exitCode, 0) << checked.output;
      EXPECT_NE(checked.output.find("(REPORT)"), std::string::npos)
          << checked.output;
    }
    std::vector<std::string> args = c.args;
    if (!c.upload.empty()) args.push_back(c.upload);
    RunResult run = host.runPellax(args);
    EXPECT_EQ(run.exitCode, 99) << run.output;
    EXPECT_NE(run.output.find("the report "), std::string::npos) << run.output;
    EXPECT_EQ(host.entries("WORK"), std::vector<std::string>{"LEFT.TXT"});
    EXPECT_TRUE(host.entries("WORK.2").empty());
  }
}

}  // namespace
}  // namespace pellax::testing
