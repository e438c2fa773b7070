// In-process runs of a whole session over a small host tree, with faults
// injected through the Env: the handler's own failures, a full disk under
// the log, read errors in the host's files.
#include "run/session.h"

#include <gtest/gtest.h>

#include "config/host_records.h"
#include "platform/dos_error.h"
#include "testing/fault_env.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

using testing::FaultEnv;
using testing::readFile;
using testing::ScopedVariable;
using testing::TempDir;
using testing::writeFile;

const char kEnd[] = " PELLAX v2.00 session ends here. ";
const char kErrorLine[] = " Error occured while processing this file-----";

class SessionRunTest : public ::testing::Test {
 protected:
  SessionRunTest()
      : drive_("PELLAX_DRIVE_C", tmp_.path().c_str()),
        home_("PELLAX", "C:\\PELLAX"),
        ra_("RA", "C:\\RA"),
        comspec_("COMSPEC", nullptr) {
    writeFile(tmp_.at("PELLAX/PELLAX.CFG"),
              "WORKDIR C:\\WORK\r\nLOGFILE C:\\LOGS\\PELLAX.LOG\r\n"
              "SCANNER /bin/true x\r\n");
    testing::makeDirectories(tmp_.at("WORK"));
    testing::makeDirectories(tmp_.at("LOGS"));
    HostConfigRecord config;
    config.setFileBaseDirectory("C:\\FDB");
    config.setArchiver(1, "ZIP", "/bin/true @");
    writeFile(tmp_.at("RA/config.ra"), std::string(config.bytes()));
    FileAreaRecord area;
    area.setAreaPath("C:\\UP");
    writeFile(tmp_.at("RA/files.ra"), std::string(area.bytes()));
    writeFile(tmp_.at("UP/A.ZIP"), "zip");
    base_ = makePosixEnv();
    env_ = std::make_unique<FaultEnv>(*base_);
  }

  int run(std::vector<std::string> args) {
    return runPellax(*env_, CommandLine(std::move(args)));
  }
  std::string log() const { return readFile(tmp_.at("LOGS/PELLAX.LOG")); }

  TempDir tmp_;
  ScopedVariable drive_, home_, ra_, comspec_;
  std::unique_ptr<Env> base_;
  std::unique_ptr<FaultEnv> env_;
};

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(SessionRunTest, NormalEndWritesTheClosingBlockWithoutErrorLine) {
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), 0);
  EXPECT_TRUE(endsWith(log(), std::string(kEnd) + "\r\n\r\n\r\n")) << log();
}

TEST_F(SessionRunTest, FailureInsideTheHandlerStillClosesTheLog) {
  env_->failChangeDirectory("PELLAX", kErrPathNotFound);
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), kErrPathNotFound);
  std::string text = log();
  EXPECT_NE(text.find("A.ZIP     PASS"), std::string::npos) << text;
  EXPECT_TRUE(endsWith(
      text, std::string(kEnd) + "\r\n\r\n\r\n" + kErrorLine + "A.ZIP\r\n"))
      << text;
}

TEST_F(SessionRunTest, ReadErrorInTheHostFilesEndsWithItsNumber) {
  env_->failReads("config.ra", kErrDeviceFault);
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), kErrDeviceFault);
  // No file was taken up yet: the error line ends with the hyphens.
  EXPECT_TRUE(endsWith(log(), std::string(kErrorLine) + "\r\n")) << log();
  EXPECT_EQ(env_->consoleLines().size(), 1u);
}

TEST_F(SessionRunTest, FullDiskUnderTheLogEndsWith101AndKeepsWhatFitted) {
  env_->failWritesAfter("PELLAX.LOG", 200, kErrDiskFull);
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), kErrDiskFull);
  EXPECT_EQ(log().size(), 200u);
}

TEST_F(SessionRunTest, UnpackerThatCannotStartEndsTheRunNamingIt) {
  env_->setProgramResult("/bin/true", {false, kErrAccessDenied, 0});
  EXPECT_EQ(run({"C:\\UP\\A.ZIP"}), kErrAccessDenied);
  ASSERT_FALSE(env_->consoleLines().empty());
  EXPECT_NE(env_->consoleLines()[0].find("/bin/true"), std::string::npos);
  EXPECT_TRUE(endsWith(log(), std::string(kErrorLine) + "A.ZIP\r\n"));
}

}  // namespace
}  // namespace pellax
