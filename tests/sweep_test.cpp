// End to end: sweeps over whole areas with the real unzip, zip and
// clamscan: NOSTOP going on after damaged and infected files, the progress
// line on a terminal (a pseudo-terminal) and the summary line.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

const char kTime[] = "2026-04-01 03:30:00";

std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// faketime lets the clock run from kTime: every time within the same ten
// seconds is put back to its start.
std::string settled(std::string log) {
  return std::regex_replace(log, std::regex("03:30:0[0-9]"), "03:30:00");
}

// A record line of a file unpacked and scanned clean at kTime.
std::string cleanRecord(int area, const std::string& name) {
  std::string line = " 01-Apr  03:30:00     " + std::to_string(area) + "   ";
  line += std::string(12 - name.size(), ' ') + name;
  return line + "     PASS     YES     NO      NO     PASS ";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override { host.writeStandardSettings(); }

  void clean(const std::string& relative) {
    host.makeZip(relative, {{"README.TXT", "nothing to see in " + relative}});
  }
  void infected(const std::string& relative) {
    host.makeZip(relative, {{"EICAR.COM", HostFixture::eicar()}});
  }
  // A ZIP cut short, which unzip refuses; gives unzip's own word for it.
  std::string damaged(const std::string& relative) {
    host.makeZip(relative, {{"A.TXT", std::string(5000, 'a')}});
    std::string zip = readFile(host.at(relative));
    writeFile(host.at(relative), zip.substr(0, zip.size() - 30));
    std::string probe = host.at("unzip-probe");
    makeDirectories(probe);
    RunResult direct =
        host.run({"/bin/sh", "-c",
                  "cd '" + probe + "' && /usr/bin/unzip -o -qq '" +
                      host.at(relative) + "' >/dev/null 2>&1; echo status=$?"});
    fs::remove_all(probe);
    std::smatch m;
    EXPECT_TRUE(
        std::regex_search(direct.output, m, std::regex("status=(\\d+)")));
    EXPECT_NE(m[1], "0");
    return m[1];
  }

  HostFixture host;
};

TEST_F(SweepTest, NostopWorksEveryFileAfterDamagedAndInfectedOnes) {
  host.makeStandardHost({"C:\\FILES\\UP", "C:\\FILES\\GAMES"});
  clean("FILES/UP/A.ZIP");
  std::string word = damaged("FILES/UP/B.ZIP");
  clean("FILES/UP/C.ZIP");
  infected("FILES/UP/D.ZIP");
  clean("FILES/UP/E.ZIP");
  clean("FILES/GAMES/F.ZIP");
  // An archive holding a damaged one: its inner unpack fails.
  std::string inner = damaged("FILES/GAMES/BAD.ZIP");
  host.makeZip("FILES/GAMES/G.ZIP",
               {{"INNER.ZIP", readFile(host.at("FILES/GAMES/BAD.ZIP"))}});
  fs::remove(host.at("FILES/GAMES/BAD.ZIP"));
  clean("FILES/GAMES/H.ZIP");

  RunResult run = host.runPellax({"AREA", "NOSTOP"}, {}, kTime);
  EXPECT_EQ(run.exitCode, 121) << run.output;
  EXPECT_EQ(
      settled(host.log()),
      crlf({kBanner, "", kHeader1, kHeader2, kBegin, cleanRecord(1, "A.ZIP"),
            "B.ZIP may be corrupted. Errorlevel " + word +
                " returned by unpacker.",
            cleanRecord(1, "C.ZIP"),
            "D.ZIP may contain a virus. Errorlevel 1 returned by "
            "scanner.",
            cleanRecord(1, "E.ZIP"), cleanRecord(2, "F.ZIP"),
            "G.ZIP may be corrupted. Errorlevel " + inner +
                " returned by unpacker.",
            cleanRecord(2, "H.ZIP"), kEnd, "", "",
            std::string(kErrorLine) + "B.ZIP"}));
  EXPECT_TRUE(contains(run.output,
                       "PELLAX: 8 files worked: 5 passed, 2 damaged, 1 "
                       "infected; 0 imported, 0 commented; 0 passed over for "
                       "their names; exit code 121\n"))
      << run.output;
  EXPECT_TRUE(host.entries("WORK").empty());
  // The uploads stay where they are: what to do with them is the host's.
  EXPECT_EQ(
      host.entries("FILES/UP"),
      (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}));
}

// How a run over one area ends, with NOSTOP and without it: which files get
// a line, the exit code, the closing block's error line (the first file
// that failed) and the summary. What is not a file's verdict ends the run
// at once, NOSTOP or not: here a configured unpacker that is not there (2).
TEST_F(SweepTest, NostopEndsWithTheWorstVerdictOrAtTheFirstFatalError) {
  enum class Kind { kClean, kDamaged, kInfected, kNotLookedAt };
  struct File {
    std::string name;  // in C:\FILES\UP
    Kind kind;
  };
  struct Case {
    const char* what;
    std::string extraHost;  // more lines of the host description
    std::vector<File> files;
    std::vector<std::vector<std::string>> runs;  // each ends alike
    int exitCode;
    size_t logged;          // how many files, from the first, get a line
    std::string errorName;  // the error line's name; "": no error line
    std::string summary;    // a line of the output; "": not looked at
    std::string outputHas;  // more text of the output; "": none
  };
  // The summary, the run's last line; stopped: where a run that stopped
  // stopped, why, and what it left unchecked.
  auto summary = [](int worked, int passed, int damaged, int infected,
                    int exitCode, const std::string& stopped = "") {
    return "PELLAX: " + std::to_string(worked) +
           " files worked: " + std::to_string(passed) + " passed, " +
           std::to_string(damaged) + " damaged, " + std::to_string(infected) +
           " infected; 0 imported, 0 commented; 0 passed over for their "
           "names; exit code " +
           std::to_string(exitCode) + stopped + "\n";
  };
  const Case cases[] = {
      {"NOSTOP over damaged files only: 120; the area number and the switch "
       "in either order, in any case",
       "",
       {{"A.ZIP", Kind::kClean},
        {"B.ZIP", Kind::kDamaged},
        {"C.ZIP", Kind::kDamaged},
        {"D.ZIP", Kind::kClean}},
       {{"AREA", "1", "NOSTOP"}, {"area", "1", "nostop"}},
       120,
       4,
       "B.ZIP",
       summary(4, 2, 2, 0, 120),
       ""},
      {"NOSTOP over clean files: 0 without an error line",
       "",
       {{"A.ZIP", Kind::kClean}},
       {{"AREA", "NOSTOP"}},
       0,
       1,
       "",
       "",
       ""},
      {"without NOSTOP the first failure still ends the run, and the summary "
       "says how far it came",
       "",
       {{"A.ZIP", Kind::kClean},
        {"B.ZIP", Kind::kDamaged},
        {"C.ZIP", Kind::kInfected}},
       {{"AREA", "1"}},
       120,
       2,
       "B.ZIP",
       summary(2, 1, 1, 0, 120,
               "; stopped at B.ZIP (damaged); 1 file of area 1 not checked"),
       "PELLAX: B.ZIP damaged: errorlevel "},
      {"NOSTOP still stops at once on a fatal error",
       "archiver ARJ /usr/bin/no-such-unarj x @\n",
       {{"A.ZIP", Kind::kDamaged},
        {"B.ARJ", Kind::kNotLookedAt},
        {"C.ZIP", Kind::kClean}},
       {{"AREA", "1", "NOSTOP"}},
       2,
       1,
       "B.ARJ",
       summary(2, 0, 1, 0, 2,
               "; stopped at B.ARJ (error 2 (file not found) starting program "
               "/usr/bin/no-such-unarj [/usr/bin/no-such-unarj]; the unpack "
               "command for this type in C:\\RA\\config.ra names it); 1 "
               "file of area 1 not checked"),
       "/usr/bin/no-such-unarj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host.at("FILES/UP"));
    host.makeStandardHost({"C:\\FILES\\UP"}, c.extraHost);
    std::vector<std::string> lines = {kBanner, "", kHeader1, kHeader2, kBegin};
    for (size_t i = 0; i < c.files.size(); ++i) {
      const File& file = c.files[i];
      const std::string relative = "FILES/UP/" + file.name;
      std::string line;
      switch (file.kind) {
        case Kind::kClean:
          clean(relative);
          line = cleanRecord(1, file.name);
          break;
        case Kind::kDamaged:
          line = file.name + " may be corrupted. Errorlevel " +
                 damaged(relative) + " returned by unpacker.";
          break;
        case Kind::kInfected:
          infected(relative);
          line = file.name +
                 " may contain a virus. Errorlevel 1 returned by scanner.";
          break;
        case Kind::kNotLookedAt:
          writeFile(host.at(relative), "not looked at");
          break;
      }
      if (i < c.logged) lines.push_back(line);
    }
    lines.insert(lines.end(), {kEnd, "", ""});
    if (!c.errorName.empty()) lines.push_back(kErrorLine + c.errorName);
    for (const std::vector<std::string>& args : c.runs) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      fs::remove(host.at("LOGS/PELLAX.LOG"));
      RunResult run = host.runPellax(args, {}, kTime);
      EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
      EXPECT_EQ(settled(host.log()), crlf(lines));
      if (!c.summary.empty()) {
        EXPECT_TRUE(run.output.ends_with(c.summary)) << run.output;
      }
      if (!c.outputHas.empty()) {
        EXPECT_TRUE(contains(run.output, c.outputHas)) << run.output;
      }
    }
  }
}

// A single upload logs and ends as it does without the switch.
TEST_F(SweepTest, NostopLeavesASingleUploadAsItIs) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  infected("FILES/UP/D.ZIP");
  RunResult plain = host.runPellax({"C:\\FILES\\UP\\D.ZIP"}, {}, kTime);
  std::string withoutSwitch = settled(host.log());
  fs::remove(host.at("LOGS/PELLAX.LOG"));
  RunResult swept =
      host.runPellax({"C:\\FILES\\UP\\D.ZIP", "NOSTOP"}, {}, kTime);
  EXPECT_EQ(plain.exitCode, 121) << plain.output;
  EXPECT_EQ(swept.exitCode, 121) << swept.output;
  EXPECT_EQ(settled(host.log()), withoutSwitch);
  EXPECT_FALSE(contains(swept.output, "files worked")) << swept.output;
  EXPECT_TRUE(host.entries("WORK").empty());
}

// The summary's counts over an area of every kind of file: imported and
// commented ones, a damaged and an infected one, and files passed over for
// their names.
TEST_F(SweepTest, SummaryCountsAMixedArea) {
  host.writeStandardSettings(
      {"COMMENT ZIP /usr/bin/zip -z @ < C:\\PELLAX\\NOTE.TXT"});
  writeFile(host.at("PELLAX/NOTE.TXT"), "Checked by the board\n");
  host.makeStandardHost({"C:\\FILES\\UP"},
                        "file 1 OLD.ZIP Uploaded by a caller\n"
                        "file 1 A.ZIP\n"
                        "file 1 B.ZIP\n");
  host.makeZip("FILES/UP/A.ZIP", {{"FILE_ID.DIZ", "Tool A\r\n"}});
  host.makeZip("FILES/UP/B.ZIP", {{"FILE_ID.DIZ", "Tool B\r\n"}});
  clean("FILES/UP/C.ZIP");
  damaged("FILES/UP/D.ZIP");
  infected("FILES/UP/E.ZIP");
  writeFile(host.at("FILES/UP/long name.zip"), "passed over");
  writeFile(host.at("FILES/UP/TOOLONGNAME.ZIP"), "passed over");

  RunResult run = host.runPellax({"AREA", "1", "NOSTOP", "DIZ", "CMT"});
  EXPECT_EQ(run.exitCode, 121) << run.output;
  EXPECT_TRUE(contains(run.output,
                       "\nPELLAX: 5 files worked: 3 passed, 1 damaged, 1 "
                       "infected; 2 imported, 3 commented; 2 passed over for "
                       "their names; exit code 121\n"))
      << run.output;
  // The summary is the console's last line, and nothing of it is logged.
  EXPECT_TRUE(run.output.ends_with("exit code 121\n")) << run.output;
  EXPECT_FALSE(contains(host.log(), "worked")) << host.log();
  EXPECT_FALSE(contains(run.output, "\r")) << run.output;

  // With NOSCAN nothing is tested, and the summary says so.
  RunResult untested = host.runPellax({"AREA", "1", "NOSCAN"});
  EXPECT_EQ(untested.exitCode, 0) << untested.output;
  EXPECT_TRUE(contains(untested.output,
                       "PELLAX: 5 files worked: 5 not tested (NOSCAN), 0 "
                       "damaged, 0 infected; 0 imported, 0 commented; 2 "
                       "passed over for their names; exit code 0\n"))
      << untested.output;
}

// The progress line of an area run: on a terminal only, rewritten in place,
// with the programs' lines and PELLAX's own above it, never run into it.
TEST_F(SweepTest, ProgressLineOnlyOnATerminal) {
  host.makeStandardHost({"C:\\FILES\\UP", "C:\\FILES\\GAMES"});
  clean("FILES/UP/A.ZIP");
  infected("FILES/UP/B.ZIP");
  clean("FILES/GAMES/C.ZIP");
  writeFile(host.at("FILES/GAMES/long name.zip"), "passed over");
  const std::string up = " (C:\\FILES\\UP)";
  const std::string games = " (C:\\FILES\\GAMES)";
  const std::vector<std::string> progress = {
      "PELLAX: area 1, 1 of 2: A.ZIP" + up,
      "PELLAX: area 1, 2 of 2: B.ZIP" + up,
      "PELLAX: area 2, 1 of 1: C.ZIP" + games};

  RunResult onTerminal = host.runPellaxOnTerminal({"AREA", "NOSTOP"});
  EXPECT_EQ(onTerminal.exitCode, 121) << onTerminal.output;
  const std::string& out = onTerminal.output;
  size_t at = 0;
  for (const std::string& text : progress) {
    // Each drawn at the start of the line, the rest of the line erased.
    size_t found = out.find("\r" + text + "\x1b[K", at);
    ASSERT_NE(found, std::string::npos) << text << "\n" << out;
    at = found + 1;
  }
  // Wherever the line stands (drawn, or drawn again below other output),
  // what comes next starts by going back to the start of the line: a
  // rewrite, or the line erased for other output.
  std::regex drawn("[\r\n](PELLAX: area [^\r\n\x1b]*)\x1b\\[K");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), drawn);
       it != std::sregex_iterator(); ++it) {
    size_t after = static_cast<size_t>(it->position() + it->length());
    ASSERT_LT(after, out.size()) << out;
    EXPECT_EQ(out[after], '\r') << it->str(1) << "\n" << out;
  }
  // clamscan's own lines and PELLAX's come through whole, each on a line of
  // its own after the progress line was erased.
  EXPECT_TRUE(contains(out, "\x1b[K" + host.root() + "/WORK/README.TXT: OK"))
      << out;
  EXPECT_TRUE(contains(
      out, "\r\x1b[KPELLAX: passed over C:\\FILES\\GAMES\\long name.zip"))
      << out;
  EXPECT_TRUE(contains(out,
                       "\r\x1b[KPELLAX: 3 files worked: 2 passed, 0 damaged, "
                       "1 infected; 0 imported, 0 commented; 1 passed over "
                       "for its name; exit code 121\n"))
      << out;
  EXPECT_TRUE(out.ends_with("exit code 121\n")) << out;

  // A narrow terminal: the line is cut to one less than its width.
  RunResult narrow = host.runPellaxOnTerminal({"AREA", "1", "NOSTOP"}, {}, 20);
  EXPECT_TRUE(
      contains(narrow.output, "\r" + progress[0].substr(0, 19) + "\x1b[K"))
      << narrow.output;

  // No terminal: no progress, the same summary.
  RunResult piped = host.runPellax({"AREA", "NOSTOP"});
  EXPECT_EQ(piped.exitCode, 121) << piped.output;
  EXPECT_FALSE(contains(piped.output, "\r")) << piped.output;
  EXPECT_FALSE(contains(piped.output, "1 of 2")) << piped.output;
  EXPECT_TRUE(contains(piped.output, "PELLAX: 3 files worked: 2 passed"))
      << piped.output;

  // A single upload on a terminal: no progress and no summary.
  RunResult single = host.runPellaxOnTerminal({"C:\\FILES\\UP\\A.ZIP"});
  EXPECT_EQ(single.exitCode, 0) << single.output;
  EXPECT_FALSE(contains(single.output, "1 of 1")) << single.output;
  EXPECT_FALSE(contains(single.output, "files worked")) << single.output;
}

}  // namespace
}  // namespace pellax::testing
