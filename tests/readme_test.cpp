// End to end: the examples of README.md, read out of the README itself so
// that the document and what is tested cannot drift apart: the archiver
// table, the scanner lines, the comment line; and pellax-host(1)'s host
// description, read out of the man page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "readme_support.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

class ReadmeTest : public ::testing::Test {
 protected:
  bool makeArchive(const std::string& extension, const std::string& relative,
                   const std::string& member, const std::string& content) {
    return testing::makeArchive(host, extension, relative, member, content);
  }

  HostFixture host;
};

TEST_F(ReadmeTest, ArchiverCommandsUnpackRealArchives) {
  auto rows = archiverRows();
  ASSERT_EQ(rows.size(), 8u) << "the README's archiver table changed";
  host.writeStandardSettings();
  for (const auto& [extension, command] : rows) {
    SCOPED_TRACE(extension + " " + command);
    std::string program = command.substr(0, command.find(' '));
    if (!haveProgram(program)) {
      ADD_FAILURE() << program << " is not installed (scripts/deps test)";
      continue;
    }
    host.makeHost("filebase C:\\FDB\narchiver " + extension + " " + command +
                  "\narea C:\\FILES\\UP\n");
    fs::remove_all(host.at("FILES/UP"));
    ASSERT_TRUE(makeArchive(extension, "FILES/UP/CLEAN." + extension,
                            "HELLO.TXT", "hello\r\n"));
    ASSERT_TRUE(makeArchive(extension, "FILES/UP/VIRUS." + extension,
                            "EICAR.COM", HostFixture::eicar()));
    RunResult clean = host.runPellax({"C:\\FILES\\UP\\CLEAN." + extension});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    // lha gives the names of DOS archives in lower case.
    std::string seen = clean.output;
    for (char& c : seen) c = static_cast<char>(toupper(c));
    EXPECT_NE(seen.find("HELLO.TXT: OK"), std::string::npos)
        << "the scanner did not see the unpacked file:\n"
        << clean.output;
    RunResult virus = host.runPellax({"C:\\FILES\\UP\\VIRUS." + extension});
    EXPECT_EQ(virus.exitCode, 121) << virus.output;
  }
}

// Every scanner line finds the test virus; and ClamAV's clean-file cache
// never passes it: an upload that holds it in a stored LZH inside a ZIP,
// then the plain file, each end with 121, with clamd configured as the
// README says.
TEST_F(ReadmeTest, ScannerLinesFindTheTestVirus) {
  std::vector<std::string> lines = codeLinesStartingWith("SCANNER ");
  ASSERT_GE(lines.size(), 2u);
  std::vector<std::string> scanErrors = codeLinesStartingWith("SCANERROR ");
  ASSERT_FALSE(scanErrors.empty());
  const std::string scanError = scanErrors[0];
  std::string clamdConfig = codeBlockAfter("needs two lines in its");
  EXPECT_NE(clamdConfig.find("DisableCache yes\n"), std::string::npos);
  EXPECT_NE(clamdConfig.find("AlertExceedsMax yes\n"), std::string::npos);
  std::string archivers;
  for (const auto& [extension, command] : archiverRows()) {
    archivers += "archiver " + extension + " " + command + "\n";
  }
  host.makeHost("filebase C:\\FDB\n" + archivers + "area C:\\FILES\\UP\n");
  host.makeZip("FILES/UP/CLEAN.ZIP", {{"HELLO.TXT", "hello"}});
  host.makeZip("FILES/UP/VIRUS.ZIP", {{"EICAR.COM", HostFixture::eicar()}});
  host.makeZip("FILES/UP/CACHE.ZIP",
               {{"INNER.LZH", lzhArchive("EICAR.COM", HostFixture::eicar())}});
  writeFile(host.at("FILES/UP/VIRUS.COM"), HostFixture::eicar());

  // clamd for the clamdscan and clamd: lines, on a socket of the test's own.
  std::unique_ptr<TestClamd> clamd;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::string scanner = line;
    bool daemon = line.find("clamdscan") != std::string::npos ||
                  line.rfind("SCANNER clamd:", 0) == 0;
    if (daemon && !clamd) {
      clamd = TestClamd::start(host.at("clamd"), clamdConfig);
      ASSERT_TRUE(clamd);
    }
    if (line.rfind("SCANNER clamd:", 0) == 0) {
      // The README's socket, with this test's clamd in its place.
      std::string options = line.substr(std::string("SCANNER clamd:").size());
      size_t blank = options.find(' ');
      options = blank == std::string::npos ? "" : options.substr(blank);
      scanner = "SCANNER clamd:" + clamd->socket() + options;
    } else if (daemon) {
      scanner += " --config-file=" + clamd->config();
    } else {
      EXPECT_NE(line.find(" --disable-cache"), std::string::npos);
      // A DOS path keeps the tail within its 126 characters.
      host.signatureFile();
      scanner += " -d C:\\eicar.hdb";
    }
    // With the README's SCANERROR line beside it, a virus stays an alarm.
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        scanner, scanError});
    EXPECT_EQ(host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP"}).exitCode, 0);
    EXPECT_EQ(host.runPellax({"C:\\FILES\\UP\\VIRUS.ZIP"}).exitCode, 121);
    EXPECT_EQ(host.runPellax({"C:\\FILES\\UP\\CACHE.ZIP"}).exitCode, 121);
    EXPECT_EQ(host.runPellax({"C:\\FILES\\UP\\VIRUS.COM"}).exitCode, 121);
  }
}

TEST_F(ReadmeTest, CommentLineAddsARealZipComment) {
  std::vector<std::string> lines = codeLinesStartingWith("COMMENT ZIP ");
  ASSERT_FALSE(lines.empty());
  host.writeStandardSettings({lines[0]});
  writeFile(host.at("PELLAX/COMMENT.TXT"), "Checked by PELLAX.\r\n");
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/NEW.ZIP", {{"HELLO.TXT", "hello"}});
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "CMT"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  RunResult shown =
      host.run({"/usr/bin/unzip", "-z", host.at("FILES/UP/NEW.ZIP")});
  EXPECT_NE(shown.output.find("Checked by PELLAX."), std::string::npos)
      << shown.output;
  EXPECT_NE(host.log().find("YES     PASS"), std::string::npos) << host.log();
}

TEST_F(ReadmeTest, HostDescriptionMakesAHostThatPellaxWorks) {
  std::string description =
      manPageBlockAfter("pellax-host.1", "A description file for a host");
  ASSERT_NE(description.find("filebase"), std::string::npos);
  host.makeHost(description);
  RunResult shown = host.run({HostFixture::binary("pellax-host"), "show"});
  EXPECT_EQ(shown.exitCode, 0) << shown.output;
  EXPECT_NE(shown.output.find("C:\\FILES\\GAMES"), std::string::npos)
      << shown.output;
  host.writeStandardSettings();
  host.makeZip("FILES/UPLOADS/NEW.ZIP",
               {{"FILE_ID.DIZ", "From the README\r\n"}});
  RunResult run = host.runPellax({"C:\\FILES\\UPLOADS\\NEW.ZIP", "DIZ"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  RunResult files =
      host.run({HostFixture::binary("pellax-host"), "files", "1"});
  EXPECT_NE(files.output.find("From the README"), std::string::npos)
      << files.output;
  EXPECT_EQ(
      host.run({HostFixture::binary("pellax-host"), "check", "1"}).exitCode, 0);
}

// The README leaves every setting to pellax.cfg(5): the page has an entry
// for each key the built pellax knows (the list its note on an unknown key
// gives), and none for a key it does not know.
TEST_F(ReadmeTest, SettingsPageHasAnEntryForEveryKeyPellaxKnows) {
  host.writeStandardSettings({"NOSUCHKEY 1"});
  host.makeStandardHost({"C:\\FILES\\UP"});
  RunResult run = host.runPellax({"--check"});
  static const std::regex note(
      R"(NOSUCHKEY is not a key PELLAX knows \(([A-Z, ]+)\))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.output, m, note)) << run.output;
  std::vector<std::string> known;
  std::istringstream list(m[1].str());
  for (std::string key; std::getline(list >> std::ws, key, ',');) {
    known.push_back(key);
  }
  ASSERT_GE(known.size(), 18u) << m[1];

  // The key of every entry: the first word of the line after each .TP of
  // the SETTINGS section.
  std::vector<std::string> entries;
  std::istringstream page(
      readFile(std::string(PELLAX_SOURCE_DIR) + "/docs/pellax.cfg.5"));
  bool inSettings = false, afterTp = false;
  static const std::regex heading(R"re(^\.BI? "?([A-Z]+)\b.*)re");
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".SH ")) inSettings = line == ".SH SETTINGS";
    if (!inSettings) continue;
    std::smatch entry;
    if (afterTp && std::regex_match(line, entry, heading)) {
      entries.push_back(entry[1]);
    }
    afterTp = line == ".TP";
  }
  for (const std::string& key : known) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), key), entries.end())
        << "pellax.cfg(5) has no entry for " << key;
  }
  for (const std::string& key : entries) {
    EXPECT_NE(std::find(known.begin(), known.end(), key), known.end())
        << "pellax.cfg(5) has an entry for " << key
        << ", a key pellax does not know";
  }
}

// The README's command lines name the sample BBS's Linux paths; a test runs
// them over its own host.
std::string onTestHost(std::string text, const HostFixture& host) {
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{
           {"/usr/local/bin/pellax", HostFixture::binary("pellax")},
           {"/srv/bbs", host.root()}}) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

class RunningFromTheHostTest : public ReadmeTest {
 protected:
  RunningFromTheHostTest() {
    host.writeStandardSettings();
    host.makeStandardHost({"C:\\FILES\\UP"});
    makeDirectories(host.at("FILES/UP"));
  }
};

TEST_F(RunningFromTheHostTest, TheCheckLineChecksTheSetup) {
  std::string block = codeBlockAfter("### Check the setup after every change");
  ASSERT_NE(block.find("pellax --check"), std::string::npos) << block;
  std::string command = onTestHost(block, host);
  command.replace(command.find(" pellax --check"), 15,
                  " " + HostFixture::binary("pellax") + " --check");
  RunResult run = host.run({"/bin/sh", "-c", command});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("check: everything holds"), std::string::npos)
      << run.output;
}

TEST_F(RunningFromTheHostTest, TheCronLinesRunTheCheckAndTheSweep) {
  std::string block = codeBlockAfter("### Nightly, from cron");
  std::vector<std::string> commands;
  std::istringstream lines(block);
  static const std::regex entry(
      R"(^([0-9*,/-]+ ){5}bbs (.+)$)");  // five times, the user, the command
  std::string path;  // the cron file's PATH line, the build's programs first
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("PATH=")) {
      path = std::string(PELLAX_BINARY_DIR) + ":" + line.substr(5);
      continue;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
    commands.push_back("PATH=" + path + " " + onTestHost(m[2], host));
  }
  // The lines call pellax along PATH, so the package's /usr/bin/pellax and a
  // source install's /usr/local/bin/pellax are both found.
  EXPECT_EQ(path,
            std::string(PELLAX_BINARY_DIR) + ":/usr/local/bin:/usr/bin:/bin");
  ASSERT_EQ(commands.size(), 2u) << block;
  host.makeZip("FILES/UP/CLEAN.ZIP", {{"HELLO.TXT", "hello"}});

  // The check says nothing when everything holds, and all when not.
  RunResult quiet = host.run({"/bin/sh", "-c", commands[0]});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.output, "");
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /usr/bin/no-such-scanner -r"});
  RunResult loud = host.run({"/bin/sh", "-c", commands[0]});
  EXPECT_NE(loud.output.find("problem: "), std::string::npos) << loud.output;

  host.writeStandardSettings();
  RunResult sweep = host.run({"/bin/sh", "-c", commands[1]});
  EXPECT_EQ(sweep.exitCode, 0) << sweep.output;
  EXPECT_EQ(sweep.output, "");
  EXPECT_EQ(
      host.records(),
      (std::vector<std::string>{recordCells(1, "CLEAN.ZIP", kCleanFileCells)}));
  EXPECT_TRUE(pathExists(host.at("LOGS/NIGHTLY.TXT")));

  // A damaged file does not stop the sweep (CLEAN.ZIP comes after it), and
  // the summary is what cron mails.
  fs::remove(host.at("LOGS/PELLAX.LOG"));
  writeFile(host.at("FILES/UP/BROKEN.ZIP"), "PK\x03\x04 cut short");
  RunResult failed = host.run({"/bin/sh", "-c", commands[1]});
  EXPECT_EQ(failed.output,
            "PELLAX: 2 files worked: 1 passed, 1 damaged, 0 infected; 0 "
            "imported, 0 commented; 0 passed over for their names; exit code "
            "120\n");
  EXPECT_EQ(
      host.records(),
      (std::vector<std::string>{recordCells(1, "CLEAN.ZIP", kCleanFileCells)}));
}

TEST_F(RunningFromTheHostTest, TheWrapperTakesAwayEveryUploadThatDidNotPass) {
  std::string script = codeBlockAfter("### The host's upload event: a wrapper");
  ASSERT_EQ(script.rfind("#!/bin/sh\n", 0), 0u) << script;
  ASSERT_TRUE(haveProgram("/usr/bin/jq")) << "jq: scripts/deps test";
  std::string wrapper = host.makeScript("bin/pellax-upload", script);
  host.makeZip("FILES/UP/CLEAN.ZIP", {{"HELLO.TXT", "hello"}});
  // Stored in lower case, passed in upper case: the file PELLAX found is
  // the one moved.
  host.makeZip("FILES/UP/virus.zip", {{"EICAR.COM", HostFixture::eicar()}});
  // A name an uploader may choose: shell syntax, never run.
  host.makeZip("FILES/UP/$(ID)&.ZIP", {{"EICAR.COM", HostFixture::eicar()}});
  // Data that does not compress, cut short: the unpacker meets its end.
  std::string data;
  for (uint32_t x = 1; data.size() < 20000;) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 24));
  }
  host.makeZip("GOOD.ZIP", {{"DATA.BIN", data}});
  writeFile(host.at("FILES/UP/Broken.Zip"),
            readFile(host.at("GOOD.ZIP")).substr(0, 15000));
  host.makeZip("FILES/UP/UNSEEN.ZIP", {{"HELLO.TXT", "hello"}});
  host.makeZip("FILES/UP/LATER.ZIP", {{"HELLO.TXT", "hello"}});
  const std::map<std::string, std::string> env = {
      {"BBS", host.root()}, {"PELLAX_BIN", HostFixture::binary("pellax")}};
  // The README's settings, with the scanner lines as a sysop copies them.
  const std::vector<std::string> standard = {
      "WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
      "SCANNER /usr/bin/clamscan --no-summary -r --alert-exceeds-max -d " +
          host.signatureFile(),
      "SCANERROR 2"};
  // clamd stopped: its socket is gone.
  const std::vector<std::string> deadClamd = {
      "WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
      "SCANNER clamd:" + host.at("RUN/clamd.ctl")};
  const std::vector<std::string> broken = {"LOGFILE C:\\LOGS\\PELLAX.LOG"};

  struct Case {
    std::string passed;  // the path the host passes
    std::string stored;  // the name in FILES/UP
    std::vector<std::string> settings;
    int exitCode;
    std::string movedInto;  // "" when it stays in its area
    std::string report;     // the wrapper's own report line, up to "moved"
  };
  const Case cases[] = {
      {"C:\\FILES\\UP\\CLEAN.ZIP", "CLEAN.ZIP", standard, 0, "", ""},
      {"C:\\FILES\\UP\\VIRUS.ZIP", "virus.zip", standard, 1, "QUARANT",
       "pellax-upload: C:\\FILES\\UP\\VIRUS.ZIP infected, moved to "},
      {"C:\\FILES\\UP\\$(ID)&.ZIP", "$(ID)&.ZIP", standard, 1, "QUARANT",
       "pellax-upload: C:\\FILES\\UP\\$(ID)&.ZIP infected, moved to "},
      {"c:\\files\\up\\broken.zip", "Broken.Zip", standard, 1, "HOLD",
       "pellax-upload: c:\\files\\up\\broken.zip damaged, moved to "},
      {"C:/FILES/UP/UNSEEN.ZIP", "UNSEEN.ZIP", deadClamd, 2, "RETRY",
       "pellax-upload: C:/FILES/UP/UNSEEN.ZIP not scanned (the scanner could "
       "not judge it), moved to "},
      {"C:\\FILES\\UP\\LATER.ZIP", "LATER.ZIP", broken, 1, "HOLD",
       "pellax-upload: C:\\FILES\\UP\\LATER.ZIP not checked (exit code 99), "
       "moved to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passed);
    host.writeSettings(c.settings);
    fs::remove(host.at("LOGS/UPLOADS.TXT"));
    RunResult run = host.run({wrapper, c.passed}, env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // Everything goes to the report; a name taken for shell syntax would
    // show here ("ID: not found").
    EXPECT_EQ(run.output, "");
    std::string report = readFile(host.at("LOGS/UPLOADS.TXT"));
    if (c.movedInto.empty()) {
      EXPECT_TRUE(pathExists(host.at("FILES/UP/" + c.stored)));
      EXPECT_EQ(report.find("pellax-upload:"), std::string::npos) << report;
      continue;
    }
    EXPECT_FALSE(pathExists(host.at("FILES/UP/" + c.stored))) << report;
    EXPECT_EQ(report.find("NOT moved"), std::string::npos) << report;
    size_t at = report.find(c.report);
    ASSERT_NE(at, std::string::npos) << report;
    std::string into = report.substr(at + c.report.size());
    into = into.substr(0, into.find('\n'));
    EXPECT_EQ(into.rfind(host.at(c.movedInto) + "/", 0), 0u) << into;
    EXPECT_TRUE(pathExists(into + "/" + c.stored)) << into;
  }
  // Nothing was told of a virus but the two infected uploads.
  EXPECT_TRUE(host.entries("QUARANT").size() == 2u);
}

// The shell lines of the code blocks of one README section (from the heading
// to the next "## "), in order, each block's indentation (a list item's)
// taken off, so a here-document ends where it should.
std::string sectionScript(const std::string& heading) {
  std::string script;
  bool inSection = false, inCode = false;
  size_t indent = 0;
  for (const std::string& line : readmeLines()) {
    if (!inSection) {
      inSection = line == heading;
      continue;
    }
    if (!inCode && line.rfind("## ", 0) == 0) break;
    size_t fence = line.find("```");
    if (fence != std::string::npos && line.find_first_not_of(' ') == fence) {
      inCode = !inCode;
      indent = fence;
      continue;
    }
    if (inCode) script += line.substr(std::min(indent, line.size())) + "\n";
  }
  return script;
}

TEST(ReadmeWalkthroughTest, FromAnEmptyDirectoryToTheFirstCheckedUpload) {
  HostFixture host;
  const std::string bbs = host.at("fresh");  // the walkthrough's /srv/bbs
  std::string script = sectionScript("## A first set-up, step by step");
  ASSERT_NE(script.find("pellax --check"), std::string::npos) << script;
  ASSERT_NE(script.find("pellax-host make"), std::string::npos) << script;
  const std::string sample = "/usr/share/doc/pellax/examples/PELLAX.CFG.sample";
  const size_t copy = script.find(sample);
  ASSERT_NE(copy, std::string::npos) << script;
  script.replace(
      copy, sample.size(),
      std::string(PELLAX_SOURCE_DIR) + "/packaging/PELLAX.CFG.sample");
  // The signatures that freshclam would fetch: the EICAR one alone, given to
  // the sample's SCANNER line.
  const size_t afterCopy = script.find('\n', copy) + 1;
  script.insert(afterCopy,
                "sed -i 's/^SCANNER .*/& -d C:\\\\eicar.hdb/' "
                "/srv/bbs/PELLAX/PELLAX.CFG\n");
  for (size_t at = script.find("/srv/bbs"); at != std::string::npos;
       at = script.find("/srv/bbs", at + bbs.size())) {
    script.replace(at, 8, bbs);
  }
  makeDirectories(bbs);
  RunResult run = host.run(
      {"/bin/bash", "-euc",
       "mkdir -p '" + bbs + "' && cp '" + host.signatureFile() + "' '" + bbs +
           "/eicar.hdb'\n" + script},
      {{"PATH", std::string(PELLAX_BINARY_DIR) + ":" + getenv("PATH")}});
  EXPECT_EQ(run.exitCode, 0) << script << run.output;
  EXPECT_NE(run.output.find("check: everything holds"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("exit code 0\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The first upload"), std::string::npos)
      << run.output;
  std::string log = readFile(bbs + "/LOGS/PELLAX.LOG");
  EXPECT_NE(log.find("FIRST.ZIP     PASS     YES    YES     YES     PASS"),
            std::string::npos)
      << log;
  RunResult comment =
      host.run({"/usr/bin/unzip", "-z", bbs + "/FILES/UP/FIRST.ZIP"});
  EXPECT_NE(comment.output.find("Checked by PELLAX."), std::string::npos)
      << comment.output;
  EXPECT_EQ(host.run({HostFixture::binary("pellax-host"), "check", "1"},
                     {{"RA", "C:\\RA"}, {"PELLAX_DRIVE_C", bbs}})
                .exitCode,
            0);
}

}  // namespace
}  // namespace pellax::testing
