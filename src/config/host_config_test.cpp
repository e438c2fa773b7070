#include "config/host_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "testing/fault_env.h"
#include "testing/file_changes.h"
#include "testing/run_checks.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

TEST(ReadAreaArgumentTest, Table) {
  struct Case {
    std::string in;
    uint16_t want;
  };
  const std::vector<Case> cases = {
      {"7", 7},
      {"0", 0},
      {"65535", 65535},
      {"65536", 0},  // low 16 bits
      {"65537", 1},
      {"X", 0},
      {"12X", 0},
      {"7 ", 0},  // trailing blank: not wholly a number
      {"-1", 65535},
      {"+5", 5},
      {"  5", 5},
      {"- 5", 0},
      {"--5", 0},
      {"$1F", 31},
      {"$1f", 31},
      {"-$1", 65535},
      {"$-1", 0},
      {"$", 0},
      {"-", 0},
      {"", 0},
      {"   ", 0},
      {"$G", 0},
      {"1F", 0},
      {"2147483647", 65535},
      {"2147483648", 0},   // outside the signed 32-bit range
      {"-2147483648", 0},  // inside, and its low 16 bits are 0
      {"-2147483647", 1},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"$FFFFFFFF", 65535},
      {"$0000000012", 18},
      {"$100000000", 0},  // more than 32 bits
      {"$12345", 0x2345},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readAreaArgument(c.in), c.want) << '"' << c.in << '"';
  }
}

std::string areasFile(const std::vector<std::string>& paths) {
  std::string bytes;
  for (const std::string& path : paths) {
    FileAreaRecord record;
    // Host bytes around the field, so only areaPath can decide.
    for (size_t i = 0; i < FileAreaRecord::kSize; ++i) {
      record.data()[i] = static_cast<char>(0xA0 + i % 16);
    }
    record.setAreaPath(path);
    bytes.append(record.bytes());
  }
  return bytes;
}

// A drive C: mapped to a temporary directory, RA naming C:\RA in it.
class HostConfigTest : public ::testing::Test {
 protected:
  HostConfigTest() : ra_("RA", "C:\\RA") {
    record_.setFileBaseDirectory("C:\\RA\\FDB");
    record_.setArchiver(1, "ARJ", "UNARJ.EXE e @");
    record_.setArchiver(2, "ZIP", "UNPACK.EXE -x @");
    record_.setArchiver(10, "", "OTHER.EXE @");
    // A byte of the host's own, outside every named field.
    record_.data()[100] = 'H';
    writeConfig(record_.bytes());
  }

  void writeConfig(std::string_view bytes) {
    testing::writeFile(tmp_.at("RA/config.ra"), bytes);
  }
  void writeAreas(std::string_view bytes) {
    testing::writeFile(tmp_.at("RA/files.ra"), bytes);
  }

  // startDirectory: where the run starts; empty: where the process is.
  HostConfiguration load(std::vector<std::string> args,
                         std::string_view extension, std::string_view directory,
                         const std::string& startDirectory = "") {
    auto env = testing::makeTestEnv({{'C', tmp_.path()}}, startDirectory);
    HostConfiguration out;
    loadHostConfiguration(*env, CommandLine(std::move(args)), extension,
                          "C:\\UP\\NEW.ZIP", directory, &out);
    return out;
  }

  uint16_t areaOf(const std::vector<std::string>& paths,
                  std::string_view directory) {
    writeAreas(areasFile(paths));
    return load({"C:\\UP\\NEW.ZIP"}, "ZIP", directory).areaNumber;
  }

  testing::TempDir tmp_;
  testing::ScopedVariable ra_;
  HostConfigRecord record_;
};

TEST_F(HostConfigTest, HostFilePath) {
  auto env = testing::makeTestEnv({{'C', tmp_.path()}});
  EXPECT_EQ(hostFilePath(*env, "config.ra"), "C:\\RA\\config.ra");
  std::string longRa = "C:\\" + std::string(70, 'R');
  testing::ScopedVariable ra("RA", longRa.c_str());
  EXPECT_EQ(hostFilePath(*env, "files.ra"), longRa + "\\files");
  testing::ScopedVariable unset("RA", nullptr);
  EXPECT_EQ(hostFilePath(*env, "files.ra"), "\\files.ra");
}

TEST_F(HostConfigTest, FillsEveryOutput) {
  writeAreas(areasFile({"C:\\A", "C:\\B", "C:\\UP", "C:\\UP", "C:\\Z"}));
  // A config.ra longer than its record: only the first 6331 bytes count.
  writeConfig(std::string(record_.bytes()) + "TRAILING HOST BYTES");
  HostConfiguration got = load({"C:\\UP\\NEW.ZIP", "DIZ"}, "ZIP", "C:\\UP");
  EXPECT_EQ(got.unpackProgram, "UNPACK.EXE");
  EXPECT_EQ(got.unpackTail, " -x C:\\UP\\NEW.ZIP");
  EXPECT_EQ(got.fileBaseDirectory, "C:\\RA\\FDB");
  EXPECT_EQ(got.areaNumber, 3);
  EXPECT_EQ(got.record.bytes(), record_.bytes());
}

TEST_F(HostConfigTest, UnlistedExtensionTakesEntryTen) {
  writeAreas(areasFile({"C:\\UP"}));
  HostConfiguration got = load({"C:\\UP\\NEW.GZ"}, "GZ", "C:\\UP");
  EXPECT_EQ(got.unpackProgram, "OTHER.EXE");
  EXPECT_EQ(got.unpackTail, " C:\\UP\\NEW.ZIP");

  record_.setArchiver(10, "", "");
  writeConfig(record_.bytes());
  got = load({"C:\\UP\\NEW.GZ"}, "GZ", "C:\\UP");
  EXPECT_EQ(got.unpackProgram, "");
  EXPECT_EQ(got.unpackTail, "C:\\UP\\NEW.ZIP");
}

TEST_F(HostConfigTest, AreaLookupTable) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::string directory;
    uint16_t want;
  };
  const std::vector<Case> cases = {
      {"first match", {"C:\\A", "C:\\UP", "C:\\B"}, "C:\\UP", 2},
      {"first of two equal",
       {"C:\\A", "C:\\UP", "C:\\UP", "C:\\B"},
       "C:\\UP",
       2},
      {"match in record 1", {"C:\\UP", "C:\\B"}, "C:\\UP", 1},
      {"trailing backslash never matches",
       {"C:\\A", "C:\\UP\\", "C:\\B"},
       "C:\\UP",
       3},
      {"host case is not folded", {"c:\\up", "C:\\B"}, "C:\\UP", 2},
      {"only the last record matches",
       {"C:\\A", "C:\\B", "C:\\UP"},
       "C:\\UP",
       3},
      {"no match gives the last", {"C:\\A", "C:\\B", "C:\\C"}, "C:\\UP", 3},
      {"single record", {"C:\\A"}, "C:\\UP", 1},
      {"empty directory matches an empty areaPath",
       {"C:\\A", "", "C:\\B"},
       "",
       2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(areaOf(c.paths, c.directory), c.want) << c.name;
  }
}

TEST_F(HostConfigTest, AreasPastThe255thAreFound) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 300; ++i)
    paths.push_back("C:\\AREA" + std::to_string(i));
  EXPECT_EQ(areaOf(paths, "C:\\AREA260"), 260);
  EXPECT_EQ(areaOf(paths, "C:\\AREA256"), 256);
  EXPECT_EQ(areaOf(paths, "C:\\NONE"), 300);
}

TEST_F(HostConfigTest, LookupAcrossReadBlocks) {
  // More records than one block holds: matches on both sides of a boundary.
  std::vector<std::string> paths;
  for (int i = 1; i <= 1000; ++i) paths.push_back("C:\\A" + std::to_string(i));
  for (int want : {389, 390, 391, 781, 999}) {
    EXPECT_EQ(areaOf(paths, "C:\\A" + std::to_string(want)), want);
  }
  EXPECT_EQ(areaOf(paths, "C:\\A1000"), 1000);
}

TEST_F(HostConfigTest, AreaFormNeverOpensFilesRa) {
  // No files.ra at all: the AREA form must not need it.
  struct Case {
    std::vector<std::string> args;
    uint16_t want;
  };
  const std::vector<Case> cases = {
      {{"AREA", "7"}, 7},      {{"area", "7"}, 7}, {{"ArEa", "$1F"}, 31},
      {{"AREA"}, 0},           {{"AREA", "X"}, 0}, {{"AREA", "12X"}, 0},
      {{"AREA", "-1"}, 65535},
  };
  for (const Case& c : cases) {
    HostConfiguration got = load(c.args, "ZIP", "C:\\UP");
    EXPECT_EQ(got.areaNumber, c.want) << c.args[0];
    EXPECT_EQ(got.unpackProgram, "UNPACK.EXE");
  }
  // "AREAS" is not the word: the lookup runs and misses files.ra.
  EXPECT_EQ(testing::endCode([&] {
              load({"AREAS", "7"}, "ZIP", "C:\\UP");
            }),
            2);
}

TEST_F(HostConfigTest, RaUnsetReadsTheRootOfTheCurrentDrive) {
  testing::ScopedVariable unset("RA", nullptr);
  HostConfigRecord root;
  root.setArchiver(2, "ZIP", "ROOT.EXE @");
  testing::writeFile(tmp_.at("config.ra"), root.bytes());
  testing::writeFile(tmp_.at("files.ra"), areasFile({"C:\\A", "C:\\UP"}));
  testing::makeDirectories(tmp_.at("SUB"));
  HostConfiguration got =
      load({"C:\\UP\\NEW.ZIP"}, "ZIP", "C:\\A", tmp_.at("SUB"));
  EXPECT_EQ(got.unpackProgram, "ROOT.EXE");
  EXPECT_EQ(got.areaNumber, 1);
}

TEST_F(HostConfigTest, FailuresEndTheRun) {
  auto run = [&] { load({"C:\\UP\\NEW.ZIP"}, "ZIP", "C:\\UP"); };
  const std::string two = areasFile({"C:\\A", "C:\\B"});

  // files.ra missing.
  EXPECT_EQ(testing::endCode(run), 2);

  // Empty files.ra: record 1 cannot be read.
  writeAreas("");
  EXPECT_EQ(testing::endCode(run), 100);

  // A partial last record that the lookup reaches.
  writeAreas(two + std::string(50, 'P'));
  EXPECT_EQ(testing::endCode(run), 100);
  // A file shorter than one record.
  writeAreas(std::string(167, 'P'));
  EXPECT_EQ(testing::endCode(run), 100);
  // ... but not when an earlier record matches.
  writeAreas(areasFile({"C:\\A", "C:\\UP"}) + std::string(50, 'P'));
  EXPECT_EQ(load({"C:\\UP\\NEW.ZIP"}, "ZIP", "C:\\UP").areaNumber, 2);

  writeAreas(two);
  // config.ra one byte short of its record.
  writeConfig(record_.bytes().substr(0, HostConfigRecord::kSize - 1));
  EXPECT_EQ(testing::endCode(run), 100);
  // config.ra missing, also for the AREA form.
  ASSERT_EQ(unlink(tmp_.at("RA/config.ra").c_str()), 0);
  EXPECT_EQ(testing::endCode(run), 2);
  EXPECT_EQ(testing::endCode([&] { load({"AREA", "1"}, "ZIP", ""); }), 2);
}

// A run keeps config.ra's record between two files and reads the file again
// only when it changed. The rule vouches at once for a file here (settle
// time 0): every case changes the file's stamp for certain.
TEST_F(HostConfigTest, AKeptRecordIsReadAgainOnlyWhenConfigRaChanged) {
  HostConfigRecord changed = record_;
  changed.setArchiver(2, "ZIP", "UNPACX.EXE -x @");
  const std::string path = tmp_.at("RA/config.ra");
  auto real = testing::makeTestEnv({{'C', tmp_.path()}});
  for (const testing::FileChange& c : testing::fileChanges(
           std::string(changed.bytes()),
           std::string(changed.bytes()) + "TRAILING HOST BYTES")) {
    SCOPED_TRACE(c.name);
    testing::putAsBefore(path, std::string(record_.bytes()));
    testing::FaultEnv env(*real);
    env.countReads("config.ra");
    HostRecordCache cache{RereadRule(0), {}};
    HostConfiguration got;
    auto loadKept = [&] {
      loadHostConfiguration(env, CommandLine({"AREA", "1"}), "ZIP",
                            "C:\\UP\\NEW.ZIP", "", &got, &cache);
    };
    loadKept();
    EXPECT_EQ(got.unpackProgram, "UNPACK.EXE");
    ASSERT_EQ(env.readsOf("config.ra"), 1u);

    c.apply(path);
    got = {};
    EXPECT_EQ(testing::endCode(loadKept), c.exitCode != 0 ? c.exitCode : -1);
    EXPECT_EQ(env.readsOf("config.ra"), c.read && c.exitCode == 0 ? 2u : 1u);
    if (c.exitCode == 0) {
      EXPECT_EQ(got.unpackProgram, c.seesNew ? "UNPACX.EXE" : "UNPACK.EXE");
      EXPECT_EQ(got.record.bytes(), (c.seesNew ? changed : record_).bytes());
      EXPECT_EQ(got.fileBaseDirectory, "C:\\RA\\FDB");
    }
  }
}

TEST_F(HostConfigTest,
       AConfigRaChangedLessThanTheSettleTimeAgoIsReadEveryTime) {
  // Written just now: a write in the same clock tick could leave its stamp
  // as it is, so no read vouches for it yet.
  writeConfig(record_.bytes());
  auto real = testing::makeTestEnv({{'C', tmp_.path()}});
  testing::FaultEnv env(*real);
  env.countReads("config.ra");
  HostRecordCache cache;
  HostConfiguration got;
  for (int i = 0; i < 3; ++i) {
    loadHostConfiguration(env, CommandLine({"AREA"}), "ZIP", "A.ZIP", "", &got,
                          &cache);
  }
  EXPECT_EQ(env.readsOf("config.ra"), 3u);
  EXPECT_EQ(got.unpackProgram, "UNPACK.EXE");
}

TEST_F(HostConfigTest, ARecordWhoseReadFailedIsNeverKept) {
  testing::putAsBefore(tmp_.at("RA/config.ra"), std::string(record_.bytes()));
  auto real = testing::makeTestEnv({{'C', tmp_.path()}});
  HostRecordCache cache{RereadRule(0), {}};
  HostConfiguration got;
  testing::FaultEnv failing(*real);
  failing.failReads("config.ra", kErrDeviceFault);
  EXPECT_EQ(testing::endCode([&] {
              loadHostConfiguration(failing, CommandLine({"AREA"}), "ZIP",
                                    "A.ZIP", "", &got, &cache);
            }),
            kErrDeviceFault);
  // The same file, unchanged, is read again: nothing half-read stands in for
  // it.
  testing::FaultEnv env(*real);
  env.countReads("config.ra");
  loadHostConfiguration(env, CommandLine({"AREA"}), "ZIP", "A.ZIP", "", &got,
                        &cache);
  EXPECT_EQ(env.readsOf("config.ra"), 1u);
  EXPECT_EQ(got.unpackProgram, "UNPACK.EXE");
}

}  // namespace
}  // namespace pellax
