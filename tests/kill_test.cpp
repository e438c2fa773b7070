// End to end: runs killed at random moments. SIGKILL in the middle of an
// import never leaves the database unsound; SIGINT ends the run with 255
// through the handler, with no child left running and no descriptor of
// PELLAX handed to the programs it starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

constexpr int kThreads = 4;

unsigned seedOfThisRun() {
  unsigned seed = static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  std::printf("kill_test seed %u\n", seed);
  return seed;
}

// A host whose unpacker writes a 200 KiB FILE_ID.DIZ for NEW.ZIP, which
// area 1 has a record for.
std::unique_ptr<HostFixture> importHost(
    const std::function<std::string(HostFixture&)>& makeScanner) {
  auto host = std::make_unique<HostFixture>();
  std::string scanner = makeScanner(*host);
  std::string diz;
  for (int i = 0; diz.size() < 200 * 1024; ++i) {
    diz +=
        "description line " + std::to_string(i) + std::string(40, '.') + "\r\n";
  }
  writeFile(host->at("BIG.DIZ"), diz);
  std::string unpacker = writeStub(
      *host, "unpack.sh", "cat '" + host->at("BIG.DIZ") + "' > FILE_ID.DIZ");
  host->writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                       "SCANNER " + scanner + " x"});
  host->makeHost("filebase C:\\FDB\narchiver ZIP " + unpacker +
                 " @\narea C:\\FILES\\UP\nfile 1 NEW.ZIP first text\n");
  writeFile(host->at("FILES/UP/NEW.ZIP"), "");
  return host;
}

// Runs body(thread, host, rng) `runs` times spread over kThreads threads, one
// host per thread; gives the failure messages.
template <typename Body>
std::vector<std::string> runInThreads(
    std::vector<std::unique_ptr<HostFixture>>& hosts, int runs, unsigned seed,
    Body body) {
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(seed + static_cast<unsigned>(t));
      for (int i = t; i < runs; i += kThreads) {
        std::string failure = body(*hosts[t], rng);
        if (!failure.empty()) {
          std::lock_guard<std::mutex> lock(mutex);
          failures.push_back("run " + std::to_string(i) + ": " + failure);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failures;
}

TEST(KillTest, SigkillDuringAnImportNeverLeavesAnUnsoundDatabase) {
  unsigned seed = seedOfThisRun();
  std::vector<std::unique_ptr<HostFixture>> hosts;
  for (int t = 0; t < kThreads; ++t)
    hosts.push_back(
        importHost([](HostFixture&) { return std::string("/bin/true"); }));
  std::vector<std::string> failures = runInThreads(
      hosts, 200, seed,
      [](HostFixture& host, std::mt19937& rng) -> std::string {
        std::uniform_int_distribution<int> delay(0, 30000);
        int pid = host.start(
            {HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        kill(pid, SIGKILL);
        host.finish(pid);
        RunResult check = checkDatabase(host, 1);
        if (check.exitCode != 0) return "check: " + check.output;
        return std::string();
      });
  EXPECT_TRUE(failures.empty()) << "seed " << seed << "\n"
                                << ::testing::PrintToString(failures);
}

// The targets of the descriptors this test process hands to its children
// (those without close-on-exec): not PELLAX's doing when a child has them.
std::set<std::string> inheritedTargets() {
  std::set<std::string> targets;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    int flags = fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) {
      std::error_code ec;
      targets.insert(fs::read_symlink(entry.path(), ec).string());
    }
  }
  return targets;
}

// The descriptors above 2 in a listing of `ls -l /proc/self/fd` that are
// neither the listing's own nor inherited from the test process.
std::vector<std::string> leakedDescriptors(
    const std::string& listing, const std::set<std::string>& inherited) {
  static const std::regex line(R"( (\d+) -> (.*)$)");
  std::vector<std::string> leaked;
  std::istringstream in(listing);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    std::string target = m[2];
    if (std::stoi(m[1]) <= 2 || inherited.count(target) ||
        std::regex_match(target, std::regex(R"(/proc/\d+/fd)"))) {
      continue;
    }
    leaked.push_back(text);
  }
  return leaked;
}

// Waits until the process catches SIGINT (its SigCgt mask in /proc), so the
// interrupt lands in the session and not in the program's loading, before
// any handler can exist. Read close-on-exec: the other threads start
// programs meanwhile.
void waitUntilCatchingInterrupts(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  for (int i = 0; i < 2000; ++i) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // already gone
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    std::string status(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    size_t at = status.find("SigCgt:");
    if (at != std::string::npos) {
      unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
      if (mask & (1ull << (SIGINT - 1))) return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(KillTest, SigintEndsWith255ClosesTheLogAndLeavesNoChild) {
  unsigned seed = seedOfThisRun();
  const std::string unique = "pellax-slowscan-" + std::to_string(getpid());
  std::vector<std::unique_ptr<HostFixture>> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.push_back(importHost([&](HostFixture& host) {
      std::string sleeper = host.at(unique);
      fs::create_symlink("/bin/sleep", sleeper);
      return writeStub(host, "scan.sh",
                       "ls -l /proc/self/fd >> '" + host.at("FDS.TXT") +
                           "'\nexec '" + sleeper + "' 0.15");
    }));
  }
  const std::set<std::string> inherited = inheritedTargets();
  std::vector<std::string> failures = runInThreads(
      hosts, 50, seed, [](HostFixture& host, std::mt19937& rng) -> std::string {
        std::uniform_int_distribution<int> delay(0, 250000);
        fs::remove(host.at("LOGS/PELLAX.LOG"));
        int pid = host.start(
            {HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
        waitUntilCatchingInterrupts(pid);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        kill(pid, SIGINT);
        RunResult run = host.finish(pid);
        std::string log = host.log();
        std::string closing = std::string(kEnd) + "\r\n\r\n\r\n";
        if (run.exitCode == 0) {
          if (!log.ends_with(closing)) return "0 without the closing block";
        } else if (run.exitCode == 255) {
          if (!fs::exists(host.at("LOGS/PELLAX.LOG"))) {
            return std::string();  // interrupted before the log was opened
          }
          if (!log.ends_with(closing + kErrorLine + "NEW.ZIP\r\n") &&
              !log.ends_with(closing + kErrorLine + "\r\n")) {
            return "255 without the closing block and error line:\n" + log;
          }
        } else {
          return "exit " + std::to_string(run.exitCode) + ": " + run.output;
        }
        RunResult check = checkDatabase(host, 1);
        if (check.exitCode != 0) return "check: " + check.output;
        return std::string();
      });
  EXPECT_TRUE(failures.empty()) << "seed " << seed << "\n"
                                << ::testing::PrintToString(failures);
  EXPECT_TRUE(processesWithCommandLine(unique).empty())
      << "a scanner is still running";
  for (auto& host : hosts) {
    if (!fs::exists(host->at("FDS.TXT"))) continue;
    std::string listing = readFile(host->at("FDS.TXT"));
    EXPECT_EQ(leakedDescriptors(listing, inherited), std::vector<std::string>{})
        << listing;
  }
}

}  // namespace
}  // namespace pellax::testing
