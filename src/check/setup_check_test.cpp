#include "check/setup_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "config/host_records.h"
#include "dos/dos_error.h"
#include "testing/fault_env.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

using testing::FaultEnv;
using testing::ScopedVariable;
using testing::TempDir;
using testing::writeFile;

// The first program the check starts (the scanner's try, in the scratch
// directory it has just made) throws; the scratch directory's path is kept.
class ThrowingStartEnv : public FaultEnv {
 public:
  ThrowingStartEnv(Env& base, std::function<void()> fault)
      : FaultEnv(base), fault_(std::move(fault)) {}

  std::string makeScratchDirectory(std::string_view prefix) override {
    scratch = FaultEnv::makeScratchDirectory(prefix);
    return scratch;
  }
  ProgramResult startProgram(const ProgramStart&) override {
    fault_();
    return {};
  }

  std::string scratch;

 private:
  std::function<void()> fault_;
};

class SetupCheckTest : public ::testing::Test {
 protected:
  SetupCheckTest()
      : home_("PELLAX", "C:\\PELLAX"),
        ra_("RA", "C:\\RA"),
        tmpdir_("TMPDIR", tmp_.at("TMP").c_str()) {
    writeFile(tmp_.at("PELLAX/PELLAX.CFG"),
              "WORKDIR C:\\WORK\r\nLOGFILE C:\\LOGS\\PELLAX.LOG\r\n"
              "SCANNER /bin/true x\r\n");
    testing::makeDirectories(tmp_.at("WORK"));
    testing::makeDirectories(tmp_.at("LOGS"));
    testing::makeDirectories(tmp_.at("TMP"));
    HostConfigRecord config;
    config.setFileBaseDirectory("C:\\FDB");
    config.setArchiver(1, "ZIP", "/bin/true @");
    writeFile(tmp_.at("RA/config.ra"), std::string(config.bytes()));
    FileAreaRecord area;
    area.setAreaPath("C:\\UP");
    writeFile(tmp_.at("RA/files.ra"), std::string(area.bytes()));
    base_ = testing::makeTestEnv({{'C', tmp_.path()}});
  }

  TempDir tmp_;
  ScopedVariable home_, ra_, tmpdir_;
  std::unique_ptr<Env> base_;
};

// A fault of PELLAX itself in the middle of the check (an exception that is
// no RunEnd) ends it with 162 and a console line that names it, and the
// scratch directory it made goes all the same.
TEST_F(SetupCheckTest, AnExceptionEndsWith162AndRemovesTheScratchDirectory) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string line;
  };
  const Case cases[] = {
      {"runtime_error", [] { throw std::runtime_error("broken invariant"); },
       "PELLAX: error 162 (internal failure: broken invariant); the check "
       "did not finish"},
      {"bad_alloc", [] { throw std::bad_alloc(); },
       "PELLAX: error 162 (internal failure: std::bad_alloc); the check did "
       "not finish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingStartEnv env(*base_, c.fault);
    EXPECT_EQ(runSetupCheck(env), kErrDeviceFault);
    ASSERT_FALSE(env.scratch.empty()) << "no scratch directory was made";
    EXPECT_FALSE(std::filesystem::exists(env.scratch)) << env.scratch;
    ASSERT_FALSE(env.consoleLines().empty());
    EXPECT_EQ(env.consoleLines().back(), c.line);
  }
}

}  // namespace
}  // namespace pellax
