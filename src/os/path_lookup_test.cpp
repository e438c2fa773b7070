#include "os/path_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "dos/dos_path.h"
#include "os/case_index.h"
#include "os/posix_system.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

System& system() { return defaultSystem(); }

using pellax::testing::TempDir;
using pellax::testing::writeFile;

TEST(DosPathTest, ParseTable) {
  struct Case {
    const char* text;
    DosPathBase base;
    int drive;
    std::vector<std::string_view> components;
  } cases[] = {
      {"C:\\FILES\\UP", DosPathBase::kDrive, 2, {"FILES", "UP"}},
      {"c:\\files", DosPathBase::kDrive, 2, {"files"}},
      {"C:WORK", DosPathBase::kDrive, 2, {"WORK"}},
      {"Z:", DosPathBase::kDrive, 25, {}},
      {"C:\\", DosPathBase::kDrive, 2, {}},
      {"\\PELLAX.CFG", DosPathBase::kCurrentRoot, kNoDrive, {"PELLAX.CFG"}},
      {"/usr/bin/zip", DosPathBase::kNative, kNoDrive, {"usr", "bin", "zip"}},
      {"WORK\\A.ZIP", DosPathBase::kRelative, kNoDrive, {"WORK", "A.ZIP"}},
      {"WORK/A.ZIP", DosPathBase::kRelative, kNoDrive, {"WORK", "A.ZIP"}},
      {"A\\\\B\\", DosPathBase::kRelative, kNoDrive, {"A", "B"}},
      {"1:\\X", DosPathBase::kRelative, kNoDrive, {"1:", "X"}},
      {"", DosPathBase::kRelative, kNoDrive, {}},
  };
  for (const Case& c : cases) {
    ParsedDosPath parsed = parseDosPath(c.text);
    EXPECT_EQ(parsed.base, c.base) << c.text;
    EXPECT_EQ(parsed.drive, c.drive) << c.text;
    EXPECT_EQ(parsed.components, c.components) << c.text;
  }
}

// A tree with mixed-case names: c/Files/Up/Foo.Zip, d/.
class DosPathMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir_.at("c/Files/Up/Foo.Zip"), "x");
    writeFile(dir_.at("d/X"), "x");
    drives_.setRoot(driveIndex('C'), dir_.at("c") + "/");
    drives_.setRoot(driveIndex('d'), dir_.at("d"));
  }
  TempDir dir_;
  DriveTable drives_;
};

TEST_F(DosPathMappingTest, MappingTable) {
  const std::string c = dir_.at("c");
  const std::string d = dir_.at("d");
  ASSERT_EQ(chdir(dir_.at("c/Files").c_str()), 0);
  struct Case {
    const char* text;
    int currentDrive;
    std::string expected;
  } cases[] = {
      {"C:\\FILES\\UP\\FOO.ZIP", kNoDrive, c + "/Files/Up/Foo.Zip"},
      {"c:\\files\\up\\foo.zip", kNoDrive, c + "/Files/Up/Foo.Zip"},
      {"C:/Files/Up/Foo.Zip", kNoDrive, c + "/Files/Up/Foo.Zip"},
      {"C:FILES", kNoDrive, c + "/Files"},
      {"C:\\", kNoDrive, c},
      {"C:", kNoDrive, c},
      {"d:\\x", kNoDrive, d + "/X"},
      {"\\FILES\\UP", 2, c + "/Files/Up"},
      {"\\FILES\\UP", 3, d + "/FILES/UP"},
      {"\\tmp", kNoDrive, "/tmp"},
      {"/NATIVE/Path", kNoDrive, "/NATIVE/Path"},
      {"UP\\FOO.ZIP", kNoDrive, "Up/Foo.Zip"},
      {"", kNoDrive, "."},
      // Missing names are kept as written, and so is all after them.
      {"C:\\FILES\\UP\\NEW.TXT", kNoDrive, c + "/Files/Up/NEW.TXT"},
      {"C:\\NEW\\FILES\\UP", kNoDrive, c + "/NEW/FILES/UP"},
      {"C:\\Files\\Up\\Foo.Zip\\more", kNoDrive, c + "/Files/Up/Foo.Zip/more"},
      {"E:\\X", kNoDrive, ""},
      {"E:", 2, ""},
      // "." goes, ".." takes the component before it, and at a drive's root
      // it stays at the root, as on DOS.
      {"C:\\FILES\\.\\UP\\..\\UP\\FOO.ZIP", kNoDrive, c + "/Files/Up/Foo.Zip"},
      {"C:\\..\\VICTIM", kNoDrive, c + "/VICTIM"},
      {"C:\\FILES\\..\\..\\..\\VICTIM", kNoDrive, c + "/VICTIM"},
      {"C:..\\FILES", kNoDrive, c + "/Files"},
      {"C:/../../Files/Up", kNoDrive, c + "/Files/Up"},
      {"C:\\FILES\\UP\\.\\..", kNoDrive, c + "/Files"},
      {"C:\\..", kNoDrive, c},
      {"\\..\\..\\X", 3, d + "/X"},
      // A relative path climbs no higher than the current drive's root (the
      // current directory is c/Files)...
      {"..\\Files\\Up", 2, "../Files/Up"},
      {"..\\..\\..\\Files", 2, "../Files"},
      {"Up\\..\\..\\..\\Files\\Up", 2, "../Files/Up"},
      // ... and climbs freely where no current drive holds the directory.
      {"..\\..\\x", kNoDrive, "../../x"},
      {"..\\..\\x", 3, "../../x"},
      // Native paths are left as they are.
      {"/srv/../etc", kNoDrive, "/srv/../etc"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(mapDosPath(system(), k.text, drives_, k.currentDrive), k.expected)
        << k.text << " current drive " << k.currentDrive;
    // Where the path stands as written, that is what the mapping gives.
    std::string written = writtenNativePath(k.text, drives_, k.currentDrive);
    struct stat info;
    if (!written.empty() && lstat(written.c_str(), &info) == 0) {
      EXPECT_EQ(written, k.expected) << k.text;
    }
  }
}

// The path as written takes no look: it may not exist, and a path that
// climbs from the current directory is not given (its limit needs a look).
TEST_F(DosPathMappingTest, WrittenPathTable) {
  const std::string c = dir_.at("c");
  const std::string d = dir_.at("d");
  struct Case {
    const char* text;
    int currentDrive;
    std::string expected;
  } cases[] = {
      {"c:\\files\\up\\foo.zip", kNoDrive, c + "/files/up/foo.zip"},
      {"C:\\FILES\\.\\UP\\..\\UP", kNoDrive, c + "/FILES/UP"},
      {"C:\\..\\VICTIM", kNoDrive, c + "/VICTIM"},
      {"C:", kNoDrive, c},
      {"\\FILES\\UP", 3, d + "/FILES/UP"},
      {"\\tmp", kNoDrive, "/tmp"},
      {"UP\\FOO.ZIP", kNoDrive, "UP/FOO.ZIP"},
      {"UP\\..", kNoDrive, "."},
      {"", kNoDrive, "."},
      {"/srv/../etc", kNoDrive, "/srv/../etc"},
      {"E:\\X", kNoDrive, ""},
      {"..\\Files\\Up", 2, ""},
      {"..\\x", kNoDrive, ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(writtenNativePath(k.text, drives_, k.currentDrive), k.expected)
        << k.text << " current drive " << k.currentDrive;
  }
}

TEST_F(DosPathMappingTest, ExactNameWinsOverCaseBlindOne) {
  writeFile(dir_.at("c/Files/Up/FOO.ZIP"), "y");
  writeFile(dir_.at("c/Files/Up/foo.zIp"), "z");
  const std::string up = dir_.at("c/Files/Up/");
  EXPECT_EQ(mapDosPath(system(), "C:\\FILES\\UP\\FOO.ZIP", drives_, kNoDrive),
            up + "FOO.ZIP");
  EXPECT_EQ(mapDosPath(system(), "C:\\FILES\\UP\\Foo.Zip", drives_, kNoDrive),
            up + "Foo.Zip");
  // No exact match: the least of the case-blind ones, so the answer is stable.
  EXPECT_EQ(mapDosPath(system(), "C:\\FILES\\UP\\foo.zip", drives_, kNoDrive),
            up + "FOO.ZIP");
}

// A path that stands as written is taken in one look; every other goes
// component by component. Both give what the component lookup gives.
TEST_F(DosPathMappingTest, ExistingAsWrittenAndLinksOnTheWay) {
  const std::string c = dir_.at("c");
  writeFile(dir_.at("c/Files/UP/Other.Zip"), "o");  // a second spelling of Up
  std::filesystem::create_symlink("Files/Up", c + "/Linked");
  std::filesystem::create_symlink("Nowhere", c + "/Files/Up/Dangling");
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"C:\\Files\\Up\\Foo.Zip", c + "/Files/Up/Foo.Zip"},
      {"C:\\Files\\UP\\Other.Zip", c + "/Files/UP/Other.Zip"},
      // Up exists exactly, so the lookup stays in it and finds no Other.Zip.
      {"C:\\Files\\Up\\OTHER.ZIP", c + "/Files/Up/OTHER.ZIP"},
      {"C:\\FILES\\UP\\OTHER.ZIP", c + "/Files/UP/Other.Zip"},
      {"C:\\Linked\\Foo.Zip", c + "/Linked/Foo.Zip"},
      {"C:\\LINKED\\FOO.ZIP", c + "/Linked/Foo.Zip"},
      {"C:\\Linked\\Dangling", c + "/Linked/Dangling"},
      {"C:\\Files\\Up\\Dangling\\X", c + "/Files/Up/Dangling/X"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(mapDosPath(system(), k.text, drives_, kNoDrive), k.expected)
        << k.text;
  }
}

TEST_F(DosPathMappingTest, DriveHoldingIsTheLongestRoot) {
  DriveTable drives;
  drives.setRoot(0, dir_.path());
  drives.setRoot(1, dir_.at("c"));
  drives.setRoot(2, dir_.at("c/Files"));
  drives.setRoot(3, dir_.at("missing"));
  EXPECT_EQ(driveHolding(system(), drives, dir_.at("c/Files/Up")), 2);
  EXPECT_EQ(driveHolding(system(), drives, dir_.at("c/Files")), 2);
  EXPECT_EQ(driveHolding(system(), drives, dir_.at("c")), 1);
  EXPECT_EQ(driveHolding(system(), drives, dir_.at("d")), 0);
  EXPECT_EQ(driveHolding(system(), drives, "/"), kNoDrive);
  // A root is not a prefix of a longer name: c is not cx's drive.
  writeFile(dir_.at("cx/A"), "");
  EXPECT_EQ(driveHolding(system(), drives, dir_.at("cx")), 0);
}

TEST(DriveTableTest, FromEnvironmentEitherCase) {
  pellax::testing::ScopedVariable upper("PELLAX_DRIVE_C", "/srv/c/");
  pellax::testing::ScopedVariable lower("PELLAX_DRIVE_q", "/srv/q");
  pellax::testing::ScopedVariable empty("PELLAX_DRIVE_E", "");
  DriveTable drives = drivesFromEnvironment(system());
  EXPECT_EQ(drives.root(driveIndex('c')), "/srv/c");
  EXPECT_EQ(drives.root(driveIndex('Q')), "/srv/q");
  EXPECT_EQ(drives.root(driveIndex('E')), "");
  EXPECT_EQ(drives.root(kNoDrive), "");
}

TEST(DriveTableTest, ARelativeRootIsTakenFromTheStartDirectoryOnce) {
  TempDir tmp;
  writeFile(tmp.at("srv/bbs/LOGS/A.LOG"), "x");
  std::string start = std::filesystem::canonical(tmp.path()).string();
  ASSERT_EQ(chdir(start.c_str()), 0);
  pellax::testing::ScopedVariable relative("PELLAX_DRIVE_C", "srv/bbs");
  pellax::testing::ScopedVariable dot("PELLAX_DRIVE_D", ".");
  DriveTable drives = drivesFromEnvironment(system());
  EXPECT_EQ(drives.root(driveIndex('C')), start + "/srv/bbs");
  EXPECT_EQ(drives.root(driveIndex('D')), start + "/.");
  // Another current directory later does not move the drive.
  ASSERT_EQ(chdir(tmp.at("srv").c_str()), 0);
  EXPECT_EQ(mapDosPath(system(), "C:\\LOGS\\A.LOG", drives, kNoDrive),
            start + "/srv/bbs/LOGS/A.LOG");
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
}  // namespace pellax

namespace pellax {
namespace {

// A large directory is scanned once and then answered from memory; the
// answers must stay those of a fresh scan when the directory changes.
TEST(CaseIndexTest, LargeDirectoryAnswersFollowChanges) {
  testing::TempDir tmp;
  std::string dir = tmp.at("big");
  testing::makeDirectories(dir);
  for (int i = 0; i < 300; ++i) {
    testing::writeFile(dir + "/f" + std::to_string(i) + ".zip", "");
  }
  EXPECT_EQ(findIgnoringCase(system(), dir, "F7.ZIP"), "f7.zip");
  EXPECT_EQ(findIgnoringCase(system(), dir, "F299.ZIP"), "f299.zip");
  EXPECT_EQ(findIgnoringCase(system(), dir, "NONE.ZIP"), "");
  // Added after the scan: found by the fresh scan that a miss makes.
  testing::writeFile(dir + "/new.zip", "");
  EXPECT_EQ(findIgnoringCase(system(), dir, "NEW.ZIP"), "new.zip");
  // Removed after the scan: the remembered name is checked before use.
  std::filesystem::remove(dir + "/f7.zip");
  EXPECT_EQ(findIgnoringCase(system(), dir, "F7.ZIP"), "");
}

}  // namespace
}  // namespace pellax
