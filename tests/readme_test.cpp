// End to end: the examples of README.md, read out of the README itself so
// that the document and what is tested cannot drift apart: the archiver
// table, the scanner lines, the comment line and the host description.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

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
  ASSERT_EQ(rows.size(), 6u) << "the README's archiver table changed";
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

TEST_F(ReadmeTest, ScannerLinesFindTheTestVirus) {
  std::vector<std::string> lines = codeLinesStartingWith("SCANNER ");
  ASSERT_GE(lines.size(), 2u);
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/CLEAN.ZIP", {{"HELLO.TXT", "hello"}});
  host.makeZip("FILES/UP/VIRUS.ZIP", {{"EICAR.COM", HostFixture::eicar()}});

  // clamd for the clamdscan and clamd: lines, on a socket of the test's own.
  std::unique_ptr<TestClamd> clamd;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::string scanner = line;
    bool daemon = line.find("clamdscan") != std::string::npos ||
                  line.rfind("SCANNER clamd:", 0) == 0;
    if (daemon && !clamd) {
      clamd = TestClamd::start(host.at("clamd"));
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
      // A DOS path keeps the tail within its 126 characters.
      host.signatureFile();
      scanner += " -d C:\\eicar.hdb";
    }
    host.writeSettings(
        {"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG", scanner});
    EXPECT_EQ(host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP"}).exitCode, 0);
    EXPECT_EQ(host.runPellax({"C:\\FILES\\UP\\VIRUS.ZIP"}).exitCode, 121);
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
  std::string description = codeBlockAfter("A description file:");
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

}  // namespace
}  // namespace pellax::testing
