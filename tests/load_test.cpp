// End to end: load. One run over 20,000 files of one area, and 50 runs back
// to back; exit 0, a record line per file, and neither descriptors nor
// memory of pellax grow with the number of files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"

namespace pellax::testing {
namespace {

int recordLineCount(const std::vector<std::string>& lines) {
  static const std::regex date(R"(^ \d\d-[A-Z][a-z][a-z]  \d\d:\d\d:\d\d)");
  int count = 0;
  for (const std::string& line : lines) count += std::regex_search(line, date);
  return count;
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER /bin/true x"});
    host.makeHost(
        "filebase C:\\FDB\narchiver ZIP /bin/true @\narea C:\\FILES\\UP\n");
    makeDirectories(host.at("FILES/UP"));
  }
  HostFixture host;
};

TEST_F(LoadTest, TwentyThousandFilesInOneRunKeepDescriptorsAndMemoryFlat) {
  const int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "FILES/UP/F%05d.ZIP", i);
    writeFile(host.at(name), "");
  }
  int pid = host.start({HostFixture::binary("pellax"), "AREA", "1"});
  // Samples of pellax's descriptors and high-water memory while it works.
  std::vector<ProcessUsage> samples;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0) {
      // Reaped here: finish() below then finds no child; read the code now.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << readFile(host.at("run-output.txt"));
      break;
    }
    if (auto usage = usageOf(pid)) samples.push_back(*usage);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(recordLineCount(host.logLines()), kFiles);
  ASSERT_GE(samples.size(), 10u) << "the run was too short to sample";
  // From the first tenth of the run to its end nothing may grow with the
  // number of files done (a leak of one per file would pass thousands). A
  // start briefly holds a few more: its confinement's ruleset, the two ends
  // of its output pipe, the lock of its unpack ID, the write watch's
  // directory, and the archive handed to the lister.
  const ProcessUsage& early = samples[samples.size() / 10];
  const ProcessUsage& late = samples.back();
  int most = early.descriptors;
  for (size_t i = samples.size() / 10; i < samples.size(); ++i) {
    most = std::max(most, samples[i].descriptors);
  }
  EXPECT_LE(most, early.descriptors + 8);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine: the high-water mark
  // of a sanitized build says nothing about the program's own use.
  (void)late;
#else
  EXPECT_LE(late.highWaterKiB, early.highWaterKiB + 1024)
      << "VmHWM " << early.highWaterKiB << " KiB early, " << late.highWaterKiB
      << " KiB at the end";
#endif
  EXPECT_TRUE(host.entries("WORK").empty());
}

TEST_F(LoadTest, FiftyRunsBackToBack) {
  for (int i = 0; i < 5; ++i) {
    writeFile(host.at("FILES/UP/F" + std::to_string(i) + ".ZIP"), "");
  }
  for (int run = 0; run < 50; ++run) {
    RunResult result = host.runPellax({"AREA", "1"});
    ASSERT_EQ(result.exitCode, 0) << "run " << run << ": " << result.output;
  }
  EXPECT_EQ(recordLineCount(host.logLines()), 250);
  EXPECT_TRUE(host.entries("WORK").empty());
}

}  // namespace
}  // namespace pellax::testing
