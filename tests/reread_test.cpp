// End to end: PELLAX.CFG and config.ra edited between two files of one area
// run are honoured from the next file on, even when the edit keeps the
// file's size and puts its modification time back (as cp -p, rsync -t or an
// editor that keeps times leave it), so that only the status-change time
// tells.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace pellax::testing {
namespace {

struct timespec modifiedTime(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mtim;
}

TEST(RereadTest, SettingsAndArchiverTableEditedMidRunTakeEffectAtTheNextFile) {
  HostFixture host;
  const std::string clamscan =
      "/usr/bin/clamscan --no-summary -r --alert-exceeds-max -d " +
      host.signatureFile();
  const std::string settings = host.at("PELLAX/PELLAX.CFG");
  const std::string config = host.at("RA/config.ra");
  // The comment program: zip -z; after its first run (the first file) it
  // rewrites the settings in place, after its second the archiver table,
  // same size, old modification time. (The scanner may change nothing
  // outside its own temporary directory.)
  std::string commenter = host.makeScript(
      "COMMENT.SH",
      std::string("#!/bin/sh\n/usr/bin/zip -z \"$@\" || exit $?\n") +
          "n=$(cat '" + host.at("RUNS") + "' 2>/dev/null || echo 0)\n" +
          "n=$((n + 1)); echo $n > '" + host.at("RUNS") + "'\n" +
          "if [ $n = 1 ]; then\n" + "touch -r '" + settings + "' '" +
          host.at("STAMP1") + "'\n" + "sed 's/ONE[.]TXT/TWO.TXT/' '" +
          settings + "' > '" + host.at("CFG.NEW") + "'\n" + "cat '" +
          host.at("CFG.NEW") + "' > '" + settings + "'\n" + "touch -r '" +
          host.at("STAMP1") + "' '" + settings + "'\n" + "fi\n" +
          "if [ $n = 2 ]; then\n" + "touch -r '" + config + "' '" +
          host.at("STAMP2") + "'\n" + "cat '" + host.at("RA2/config.ra") +
          "' > '" + config + "'\n" + "touch -r '" + host.at("STAMP2") + "' '" +
          config + "'\n" + "fi\n");
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + clamscan,
                      "COMMENT ZIP " + commenter + " @ < C:\\PELLAX\\ONE.TXT"});
  writeFile(host.at("PELLAX/ONE.TXT"), "first note\n");
  writeFile(host.at("PELLAX/TWO.TXT"), "second note\n");
  // The edited archiver table: ZIP files go to a program that fails.
  const std::string areas = "area C:\\FILES\\UP\n";
  host.makeHost("filebase C:\\FDB\narchiver ZIP /bin/false @\n" + areas);
  std::filesystem::create_directories(host.at("RA2"));
  std::filesystem::rename(config, host.at("RA2/config.ra"));
  host.makeStandardHost({"C:\\FILES\\UP"});
  ASSERT_EQ(readFile(config).size(), readFile(host.at("RA2/config.ra")).size());
  for (const char* name : {"A", "B", "C"}) {
    host.makeZip(std::string("FILES/UP/") + name + ".ZIP",
                 {{"README.TXT", std::string("upload ") + name}});
  }
  struct timespec settingsTime = modifiedTime(settings);
  struct timespec configTime = modifiedTime(config);
  // Older than the settle time of the reread rule, so the first file's reads
  // vouch for both files and only a seen change reads them again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  RunResult run = host.runPellax({"AREA", "1", "CMT"});
  EXPECT_EQ(run.exitCode, 120) << run.output;
  const std::string commented = "PASS     YES     NO     YES     PASS ";
  EXPECT_EQ(host.records(), (std::vector<std::string>{
                                recordCells(1, "A.ZIP", commented),
                                recordCells(1, "B.ZIP", commented),
                            }));
  std::vector<std::string> lines = host.logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "C.ZIP may be corrupted. Errorlevel 1 returned by "
                      "unpacker."),
            lines.end())
      << host.log();

  struct Shown {
    const char* zip;
    const char* note;  // nullptr: no comment
  } shown[] = {
      {"A.ZIP", "first note"}, {"B.ZIP", "second note"}, {"C.ZIP", nullptr}};
  for (const Shown& s : shown) {
    RunResult comment = host.run(
        {"/usr/bin/unzip", "-z", host.at(std::string("FILES/UP/") + s.zip)});
    for (const char* note : {"first note", "second note"}) {
      bool want = s.note != nullptr && std::string(note) == s.note;
      EXPECT_EQ(comment.output.find(note) != std::string::npos, want)
          << s.zip << ": " << comment.output;
    }
  }
  // The edits kept the size and the modification time.
  EXPECT_EQ(readFile(settings).find("TWO.TXT") != std::string::npos, true);
  struct timespec settingsAfter = modifiedTime(settings);
  struct timespec configAfter = modifiedTime(config);
  EXPECT_EQ(settingsAfter.tv_sec, settingsTime.tv_sec);
  EXPECT_EQ(settingsAfter.tv_nsec, settingsTime.tv_nsec);
  EXPECT_EQ(configAfter.tv_sec, configTime.tv_sec);
  EXPECT_EQ(configAfter.tv_nsec, configTime.tv_nsec);
  EXPECT_EQ(readFile(config), readFile(host.at("RA2/config.ra")));
}

}  // namespace
}  // namespace pellax::testing
