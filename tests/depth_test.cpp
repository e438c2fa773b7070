// End to end: archives inside archives, opened to every depth, and the
// bounds on one upload, with the README's archiver table and its first
// clamscan line, the real unpackers and clamscan with the EICAR signature.
// Each construction is one row: the upload, how it is made, the exit code
// and, for a bound, its word.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "readme_support.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

class DepthTest : public ::testing::Test {
 protected:
  // The bytes of an archive of type holding member (a path: "GAMES/C.7Z"
  // makes the directory) with content, made by the real tool; "WIM" is a
  // WIM image made by 7z, which 7z opens whatever its name.
  std::string pack(const std::string& type, const std::string& member,
                   const std::string& content) {
    if (type == "LZH") return lzhArchive(member, content);
    std::string staging = host.at("pack");
    fs::remove_all(staging);
    writeFile(staging + "/" + member, content);
    const std::string quoted = "'" + member + "'";
    std::string command;
    if (type == "ZIP") {
      command = "/usr/bin/zip -q -r OUT " + quoted;
    } else if (type == "WIM" || type == "7Z") {
      command = "/usr/bin/7z a -bd " +
                std::string(type == "WIM" ? "-twim " : "") + "OUT " + quoted +
                " >/dev/null";
    } else if (type == "ARJ") {
      command = "/usr/bin/arj a -y OUT " + quoted + " >/dev/null";
    }
    RunResult made =
        host.run({"/bin/sh", "-c", "cd '" + staging + "' && " + command});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    // The tools add an extension of their own to OUT.
    std::string out;
    for (const auto& entry : fs::directory_iterator(staging)) {
      if (entry.path().filename().string().rfind("OUT", 0) == 0) {
        out = readFile(entry.path().string());
      }
    }
    fs::remove_all(staging);
    return out;
  }

  // Archives in archives, from the outside in: each (type, name) holds the
  // next by its name; the last holds member with content.
  std::string nest(
      const std::vector<std::pair<std::string, std::string>>& chain,
      const std::string& member, const std::string& content) {
    std::string name = member, bytes = content;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      bytes = pack(it->first, name, bytes);
      name = it->second;
    }
    return bytes;
  }

  // ZIPs nested depth deep below the upload, the innermost holding
  // HELLO.TXT.
  std::string zipsDeep(int depth) {
    std::vector<std::pair<std::string, std::string>> chain;
    for (int level = 0; level <= depth; ++level) {
      chain.emplace_back("ZIP", "Z" + std::to_string(level) + ".ZIP");
    }
    return nest(chain, "HELLO.TXT", "hello\r\n");
  }

  // Every regular file of the host's tree but the work directory and the
  // log, by path.
  std::map<std::string, std::string> hostFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(host.root())) {
      std::string path = fs::relative(entry.path(), host.root()).string();
      // The work directory, the log and the record of used work
      // directories are PELLAX's own.
      if (path.rfind("WORK", 0) == 0 || path.rfind("LOGS", 0) == 0 ||
          path == HostFixture::kUseRecord) {
        continue;
      }
      if (entry.is_regular_file()) files[path] = readFile(entry.path());
    }
    return files;
  }

  HostFixture host;
};

TEST_F(DepthTest, EveryArchiveIsOpenedToTheEndOrTheFileFailsWithItsBound) {
  std::string archivers;
  for (const auto& [extension, command] : archiverRows()) {
    archivers += "archiver " + extension + " " + command + "\n";
  }
  std::string slow = host.makeScript("SLOW.SH", "#!/bin/sh\nsleep 30\n");
  writeFile(host.at("WIM.BIN"), pack("WIM", "EICAR.COM", HostFixture::eicar()));
  std::string plant =
      host.makeScript("PLANT.SH", "#!/bin/sh\nexec /bin/cp '" +
                                      host.at("WIM.BIN") + "' ../PLANTED.7Z\n");
  std::vector<std::string> scanners = codeLinesStartingWith("SCANNER ");
  ASSERT_FALSE(scanners.empty());
  host.signatureFile();
  const std::string scanner = scanners[0] + " -d C:\\eicar.hdb";
  const std::string eicar = HostFixture::eicar();
  // WIM images that 7z opens by their content and ClamAV cannot read: only
  // an unpack to the end shows the scanner what they hold.
  const std::string wimWithEicar = pack("WIM", "EICAR.COM", eicar);

  struct Case {
    const char* name;
    std::string upload;
    std::function<std::string()> bytes;
    std::vector<std::string> settings;
    int exitCode;
    std::string bound;  // the bound's word; "" for none
  };
  // A WIM image under a .7Z name is claimed by both entries; read as a 7Z
  // its listing fails (not checked to the end), but a virus that came out
  // wins. Where the failing listing is that of a WIM holding the WIM with
  // the virus, the virus never came out: 120.
  const std::vector<Case> cases = {
      {"a WIM in a WIM two levels down",
       "DEEP.ZIP",
       [&] {
         return nest({{"ZIP", ""}, {"WIM", "B.7Z"}}, "C.7Z", wimWithEicar);
       },
       {},
       120,
       ""},
      {"a WIM in a WIM in a WIM",
       "W.7Z",
       [&] {
         return nest({{"WIM", ""}, {"WIM", "B.7Z"}}, "C.7Z", wimWithEicar);
       },
       {},
       120,
       ""},
      {"ZIP, LZH, ARJ, WIM",
       "CHAIN.ZIP",
       [&] {
         return nest({{"ZIP", ""}, {"LZH", "INNER.LZH"}, {"ARJ", "INNER.ARJ"}},
                     "C.7Z", wimWithEicar);
       },
       {},
       121,
       ""},
      {"an archive in a subdirectory",
       "SUBDIR.ZIP",
       [&] { return pack("ZIP", "GAMES/C.7Z", wimWithEicar); },
       {},
       121,
       ""},
      // A name that is no DOS name reaches its unpacker as one argument.
      {"an inner archive with a blank in its name",
       "BLANK.ZIP",
       [&] {
         return nest({{"ZIP", ""}, {"ZIP", "my game.zip"}}, "C.7Z",
                     wimWithEicar);
       },
       {},
       121,
       ""},
      {"a ZIP named .DAT",
       "DAT.ZIP",
       [&] {
         return nest({{"ZIP", ""}, {"ZIP", "INNER.DAT"}}, "C.7Z", wimWithEicar);
       },
       {},
       121,
       ""},
      {"an upload of an unlisted type that is a ZIP",
       "X.BIN",
       [&] { return pack("ZIP", "C.7Z", wimWithEicar); },
       {},
       121,
       ""},
      {"a damaged archive two levels down",
       "BAD.ZIP",
       [&] {
         std::string good = pack("ZIP", "A.TXT", std::string(5000, 'a'));
         return nest({{"ZIP", ""}, {"ZIP", "A.ZIP"}}, "DAMAGED.ZIP",
                     good.substr(0, good.size() - 30));
       },
       {},
       120,
       ""},
      // An inner unpacker that writes beside its own directory: what it
      // wrote there would lie where no level looks.
      {"an inner unpacker that writes outside its directory",
       "PLANT.ZIP",
       [&] { return pack("ZIP", "X.EVL", "x"); },
       {},
       120,
       ""},
      {"clean, eight deep",
       "DEEP8.ZIP",
       [&] { return zipsDeep(8); },
       {},
       0,
       ""},
      {"clean, nine deep",
       "DEEP9.ZIP",
       [&] { return zipsDeep(9); },
       {},
       120,
       "DEPTH"},
      {"nine deep within DEPTH 9",
       "DEEP9.ZIP",
       [&] { return zipsDeep(9); },
       {"DEPTH 9"},
       0,
       ""},
      {"five inner archives past MAXINNER 3",
       "MANY.ZIP",
       [&] {
         std::map<std::string, std::string> files;
         for (int i = 1; i <= 5; ++i) {
           files["I" + std::to_string(i) + ".ZIP"] = pack("ZIP", "T.TXT", "t");
         }
         host.makeZip("made.zip", files);
         std::string bytes = readFile(host.at("made.zip"));
         fs::remove(host.at("made.zip"));
         return bytes;
       },
       {"MAXINNER 3"},
       120,
       "MAXINNER"},
      {"an inner archive's file past MAXFILES 1",
       "FILES.ZIP",
       [&] {
         return nest({{"ZIP", ""}, {"ZIP", "INNER.ZIP"}}, "A.TXT", "a");
       },
       {"MAXFILES 1"},
       120,
       "MAXFILES"},
      {"the same within MAXFILES 2",
       "FILES.ZIP",
       [&] {
         return nest({{"ZIP", ""}, {"ZIP", "INNER.ZIP"}}, "A.TXT", "a");
       },
       {"MAXFILES 2"},
       0,
       ""},
      {"a bomb past MAXBYTES 1",
       "BOMB.ZIP",
       [&] { return pack("ZIP", "ZEROS.BIN", std::string(4 << 20, '\0')); },
       {"MAXBYTES 1"},
       120,
       "MAXBYTES"},
      {"an inner bomb past MAXBYTES 1",
       "INBOMB.ZIP",
       [&] {
         return nest({{"ZIP", ""}, {"ZIP", "INNER.ZIP"}}, "ZEROS.BIN",
                     std::string(4 << 20, '\0'));
       },
       {"MAXBYTES 1"},
       120,
       "MAXBYTES"},
      // The last SCANNER line wins: a scanner that takes too long.
      {"a slow scanner past FILETIMEOUT 2",
       "NEW.ZIP",
       [&] { return pack("ZIP", "A.TXT", "a"); },
       {"SCANNER " + slow + " x", "FILETIMEOUT 2"},
       120,
       "FILETIMEOUT"},
      {"a slow unpacker past FILETIMEOUT 2",
       "SLOW.SLO",
       [&] { return std::string("slow"); },
       {"FILETIMEOUT 2"},
       120,
       "FILETIMEOUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.makeHost("filebase C:\\FDB\n" + archivers + "archiver SLO " + slow +
                  " @\narchiver EVL " + plant + " @\narea C:\\FILES\\UP\n");
    fs::remove_all(host.at("FILES/UP"));
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    writeFile(host.at("FILES/UP/" + c.upload), c.bytes());
    std::vector<std::string> settings = {
        "WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG", scanner};
    settings.insert(settings.end(), c.settings.begin(), c.settings.end());
    host.writeSettings(settings);
    std::map<std::string, std::string> before = hostFiles();

    RunResult run = host.runPellax({"C:\\FILES\\UP\\" + c.upload});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_TRUE(host.entries("WORK").empty());
    EXPECT_TRUE(hostFiles() == before) << "the host's files changed";
    if (c.bound.empty()) continue;
    EXPECT_NE(
        run.output.find(c.upload + " is not checked to the end: " + c.bound),
        std::string::npos)
        << run.output;
    std::vector<std::string> lines = host.logLines();
    ASSERT_GE(lines.size(), 5u);
    const std::map<std::string, std::string> errorlevels = {
        {"DEPTH", "1001"},
        {"MAXINNER", "1002"},
        {"MAXFILES", "1003"},
        {"MAXBYTES", "1004"},
        {"FILETIMEOUT", "1005"}};
    EXPECT_EQ(lines[lines.size() - 5],
              c.upload + " may be corrupted. Errorlevel " +
                  errorlevels.at(c.bound) + " returned by unpacker.");
    EXPECT_TRUE(host.records().empty());
  }
}

// A bound mistyped is refused before anything is done, as TIMEOUT is.
TEST_F(DepthTest, ABoundThatIsNotANumberInItsRangeIsRefused) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/NEW.ZIP", {{"A.TXT", "a"}});
  writeFile(host.at("WORK/LEFT.TXT"), "left by an earlier run");
  for (const char* line : {"DEPTH 0", "MAXINNER many", "MAXFILES 0",
                           "MAXBYTES 2G", "FILETIMEOUT -1"}) {
    SCOPED_TRACE(line);
    host.writeStandardSettings({line});
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
    EXPECT_EQ(run.exitCode, 99) << run.output;
    std::string key(line, std::string(line).find(' '));
    EXPECT_NE(run.output.find("PELLAX: " + key + " in "), std::string::npos)
        << run.output;
    EXPECT_EQ(host.entries("WORK"), std::vector<std::string>{"LEFT.TXT"});
  }
}

}  // namespace
}  // namespace pellax::testing
