// End to end: the bounds of one upload hold while the unpacker writes, not
// only once it has ended. The built pellax with the real unzip and clamscan
// over a temporary host: ZIP bombs made at test time under MAXBYTES, with
// the work directory on a small tmpfs of the test's own, so that a disk
// filled past the bound fails loudly (unzip: "disk full"); trees of empty
// directories and links under MAXFILES; and pellax under a hard file-size
// limit lower than MAXBYTES.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

class BoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.makeStandardHost({"C:\\FILES\\UP"});
    makeDirectories(host.at("FILES/UP"));
  }

  // Runs the shell script in the host's root; fails the test unless it
  // ends with 0.
  void shell(const std::string& script) {
    RunResult made =
        host.run({"/bin/sh", "-c", "cd '" + host.root() + "' && " + script});
    ASSERT_EQ(made.exitCode, 0) << script << "\n" << made.output;
  }

  // Makes FILES/UP/name, a ZIP of the tree the script makes in the
  // directory "made" (zip -r -y over its entries, links stored as links).
  void zipOf(const std::string& name, const std::string& script) {
    shell("rm -rf made && mkdir made && cd made && " + script +
          " && zip -q -r -y ../FILES/UP/" + name +
          " . && cd .. && rm -rf made");
  }

  // Runs pellax over FILES/UP/name with the work directory on a tmpfs of
  // mib MiB, mounted for this run alone (a mount namespace of its own).
  RunResult runOnSmallDisk(const std::string& name, int mib) {
    return host.run(host.inMountNamespace(
        "mount -t tmpfs -o size=" + std::to_string(mib) + "m pellax-test '" +
            host.at("WORK") + "' && cd '" + host.root() +
            "' && exec \"$0\" \"$@\"",
        {HostFixture::binary("pellax"), "C:\\FILES\\UP\\" + name}));
  }

  static bool says(const RunResult& run, const std::string& part) {
    return run.output.find(part) != std::string::npos;
  }

  HostFixture host;
};

// Several entries of zeros, each below MAXBYTES so that no file-size limit
// stops them: only the bound on the disk can, for the whole work directory
// (a level above that already holds 12 MiB leaves the level below 4 MiB).
// The work directory's tmpfs holds 48 MiB: a bound looked at only after
// the unpack would fill it (unzip says "disk full").
TEST_F(BoundsTest, MaxBytesHoldsWhileAZipBombIsUnpacked) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  host.writeStandardSettings({"MAXBYTES 16"});
  const std::string zeros =
      "for i in $(seq 10 29); do truncate -s 10M ZEROS$i.BIN; done";
  struct Case {
    const char* name;
    std::string upload;
    std::string make;
    std::string at;
  } cases[] = {
      {"a bomb", "BOMB.ZIP", zeros, "BOMB.ZIP"},
      {"a bomb one level down", "OUTER.ZIP",
       "mkdir in && cd in && " + zeros +
           " && zip -q ../INNER.ZIP * && cd .. && rm -r in && "
           "head -c 12582912 /dev/urandom > NOISE.BIN",
       "INNER.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zipOf(c.upload, c.make);
    ASSERT_LT(fs::file_size(host.at("FILES/UP/" + c.upload)), 16u << 20);
    RunResult run = runOnSmallDisk(c.upload, 48);
    EXPECT_EQ(run.exitCode, 120) << run.output;
    EXPECT_TRUE(says(run, c.upload +
                              " is not checked to the end: MAXBYTES (16 MiB "
                              "on the disk while it wrote, at " +
                              c.at + ")"))
        << run.output;
    EXPECT_FALSE(says(run, "disk full")) << run.output;
    EXPECT_TRUE(host.entries("WORK").empty());
    fs::remove(host.at("FILES/UP/" + c.upload));
  }
}

// Every entry an unpack made counts toward MAXFILES: directories (empty
// ones too) and links, which are removed afterwards, as well as files. Past
// twice the bound the unpacker is stopped while it makes them.
TEST_F(BoundsTest, MaxFilesCountsDirectoriesAndLinks) {
  host.writeStandardSettings({"MAXFILES 1000"});
  const std::string dirs = "seq -f D%05g 1 ";
  struct Case {
    const char* name;
    std::string make;
    int exitCode;
    std::string note;  // "": any MAXFILES note
  } cases[] = {
      {"1,000 empty directories", dirs + "1000 | xargs mkdir", 0, ""},
      {"1,001 empty directories", dirs + "1001 | xargs mkdir", 120,
       "MAXFILES (1000 files, directories and links, at DIRS.ZIP)"},
      {"1,000 directories and a link",
       dirs + "1000 | xargs mkdir && ln -s D00001 LINK", 120,
       "MAXFILES (1000 files, directories and links, at DIRS.ZIP)"},
      {"999 directories and a file", dirs + "999 | xargs mkdir && echo x > F",
       0, ""},
      {"20,000 empty directories", dirs + "20000 | xargs mkdir", 120,
       "MAXFILES (1000 files, directories and links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zipOf("DIRS.ZIP", c.make);
    RunResult run = host.runPellax({"C:\\FILES\\UP\\DIRS.ZIP"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (c.exitCode != 0) {
      EXPECT_TRUE(says(run, "DIRS.ZIP is not checked to the end: " + c.note))
          << run.output;
    }
    EXPECT_TRUE(host.entries("WORK").empty());
    fs::remove(host.at("FILES/UP/DIRS.ZIP"));
  }
}

// A hard file-size limit below MAXBYTES that pellax was started under
// (prlimit, as ulimit -f or a service's setting would give it): uploads are
// unpacked under that limit, never refused for it, and a file past it is
// the MAXBYTES bound (as root, the limit is not raised past the sysop's).
TEST_F(BoundsTest, AnInheritedFileSizeLimitBelowMaxBytesHolds) {
  host.writeStandardSettings();
  struct Case {
    const char* name;
    std::string make;
    int exitCode;
  } cases[] = {
      {"a small file", "echo clean > A.TXT", 0},
      {"a file past the limit", "head -c 4194304 /dev/zero > ZEROS.BIN", 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zipOf("UP.ZIP", c.make);
    RunResult run =
        host.run({"/usr/bin/prlimit", "--fsize=1048576:1048576", "--",
                  HostFixture::binary("pellax"), "C:\\FILES\\UP\\UP.ZIP"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_FALSE(says(run, "error 5")) << run.output;
    if (c.exitCode == 120) {
      EXPECT_TRUE(says(run, "UP.ZIP is not checked to the end: MAXBYTES"))
          << run.output;
    }
    EXPECT_TRUE(host.entries("WORK").empty());
    fs::remove(host.at("FILES/UP/UP.ZIP"));
  }
}

// Inner archives that are each within MAXBYTES or MAXFILES but together
// pass it: each unpack is stopped while it writes once what it adds passes
// what the upload's earlier unpacks, on its own level and the levels above,
// left of the bound. LAST.ZIP's unpacker writes and then stays: only the
// watch can end it (TIMEOUT, a backstop, would show as a time-out), and it
// must end it at the bound left, not at the whole of it in LAST.ZIP's own
// directory. Every other archive is unpacked by the real unzip.
TEST_F(BoundsTest, InnerArchivesShareTheBoundsWhileTheyWrite) {
  const std::string zeros(3 << 19, '\0');  // 1.5 MiB
  std::map<std::string, std::string> sixty;
  for (int i = 10; i < 70; ++i) sixty["F" + std::to_string(i) + ".TXT"] = "f";
  const std::string last = host.zipBytes({{"LAST.TXT", "l"}});
  struct Case {
    const char* name;
    std::string setting;
    std::map<std::string, std::string> upload;
    std::string write;  // what LAST.ZIP's unpacker writes before it stays
    std::string note;
  } cases[] = {
      {"bytes, beside two others",
       "MAXBYTES 4",
       {{"A.ZIP", host.zipBytes({{"A.BIN", zeros}})},
        {"B.ZIP", host.zipBytes({{"B.BIN", zeros}})},
        {"LAST.ZIP", last}},
       "head -c 1572864 /dev/zero > OUT.BIN",
       "MAXBYTES (4 MiB on the disk while it wrote, at LAST.ZIP)"},
      {"bytes, below a level that holds 3 MiB",
       "MAXBYTES 4",
       {{"NOISE.BIN", zeros + zeros},
        {"IN.ZIP", host.zipBytes({{"LAST.ZIP", last}})}},
       "head -c 1572864 /dev/zero > OUT.BIN",
       "MAXBYTES (4 MiB on the disk while it wrote, at IN.ZIP~1/LAST.ZIP)"},
      {"entries, beside 60 files",
       "MAXFILES 100",
       {{"A.ZIP", host.zipBytes(sixty)}, {"LAST.ZIP", last}},
       "mkdir $(seq -f D%03g 1 150)",
       "MAXFILES (100 files, directories and links on the disk while it "
       "wrote, at LAST.ZIP)"},
  };
  const std::string unpacker = host.makeScript(
      "UNPACK.SH",
      "#!/bin/sh\ncase \"$1\" in\n  *LAST.ZIP) eval \"$WRITE\"; exec sleep 600 "
      ";;\nesac\nexec /usr/bin/unzip -o -qq \"$1\"\n");
  host.makeHost("filebase C:\\FDB\narchiver ZIP " + unpacker +
                " @\narea C:\\FILES\\UP\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.writeStandardSettings({c.setting, "TIMEOUT 60"});
    host.makeZip("FILES/UP/UP.ZIP", c.upload);
    RunResult run =
        host.runPellax({"C:\\FILES\\UP\\UP.ZIP"}, {{"WRITE", c.write}});
    EXPECT_EQ(run.exitCode, 120) << run.output;
    EXPECT_TRUE(says(run, "UP.ZIP is not checked to the end: " + c.note))
        << run.output;
    EXPECT_TRUE(host.entries("WORK").empty());
    fs::remove(host.at("FILES/UP/UP.ZIP"));
  }
}

}  // namespace
}  // namespace pellax::testing
