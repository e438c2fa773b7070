#include "dos/path_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "dos/case_index.h"
#include "dos/dos_path.h"
#include "os/system.h"
#include "testing/memory_system.h"

// The lookup runs on the in-memory system: each case's tree is built there,
// and what the lookup looked at can be counted.

namespace pellax {
namespace {

using pellax::testing::MemorySystem;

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

// A tree with mixed-case names under /srv/t: c/Files/Up/Foo.Zip, d/X.
class DosPathMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(at("c/Files/Up/Foo.Zip"), "x");
    writeFile(at("d/X"), "x");
    drives_.setRoot(driveIndex('C'), at("c") + "/");
    drives_.setRoot(driveIndex('d'), at("d"));
  }
  static std::string at(std::string_view relative) {
    return "/srv/t/" + std::string(relative);
  }
  void writeFile(const std::string& path, std::string_view contents) {
    system_.tree().addFile(path, contents);
  }
  MemorySystem system_;
  DriveTable drives_;
};

TEST_F(DosPathMappingTest, MappingTable) {
  const std::string c = at("c");
  const std::string d = at("d");
  system_.setCurrentDirectory(at("c/Files"));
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
    EXPECT_EQ(mapDosPath(system_, k.text, drives_, k.currentDrive), k.expected)
        << k.text << " current drive " << k.currentDrive;
    // Where the path stands as written, that is what the mapping gives.
    std::string written = writtenNativePath(k.text, drives_, k.currentDrive);
    if (!written.empty() &&
        system_.lookAt(written, Look::kNoFollow).kind != EntryKind::kNone) {
      EXPECT_EQ(written, k.expected) << k.text;
    }
  }
}

// The path as written takes no look: it may not exist, and a path that
// climbs from the current directory is not given (its limit needs a look).
TEST_F(DosPathMappingTest, WrittenPathTable) {
  const std::string c = at("c");
  const std::string d = at("d");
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
  writeFile(at("c/Files/Up/FOO.ZIP"), "y");
  writeFile(at("c/Files/Up/foo.zIp"), "z");
  const std::string up = at("c/Files/Up/");
  EXPECT_EQ(mapDosPath(system_, "C:\\FILES\\UP\\FOO.ZIP", drives_, kNoDrive),
            up + "FOO.ZIP");
  EXPECT_EQ(mapDosPath(system_, "C:\\FILES\\UP\\Foo.Zip", drives_, kNoDrive),
            up + "Foo.Zip");
  // No exact match: the least of the case-blind ones, so the answer is stable.
  EXPECT_EQ(mapDosPath(system_, "C:\\FILES\\UP\\foo.zip", drives_, kNoDrive),
            up + "FOO.ZIP");
}

// A path that stands as written is taken in one look; every other goes
// component by component. Both give what the component lookup gives.
TEST_F(DosPathMappingTest, ExistingAsWrittenAndLinksOnTheWay) {
  const std::string c = at("c");
  writeFile(at("c/Files/UP/Other.Zip"), "o");  // a second spelling of Up
  system_.tree().addLink(c + "/Linked", "Files/Up");
  system_.tree().addLink(c + "/Files/Up/Dangling", "Nowhere");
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
    EXPECT_EQ(mapDosPath(system_, k.text, drives_, kNoDrive), k.expected)
        << k.text;
  }
  // One look for a path that stands as written.
  system_.tree().clearRecords();
  mapDosPath(system_, "C:\\Files\\Up\\Foo.Zip", drives_, kNoDrive);
  EXPECT_EQ(system_.tree().looked().size(), 1u);
  EXPECT_TRUE(system_.tree().listed().empty());
}

TEST_F(DosPathMappingTest, DriveHoldingIsTheLongestRoot) {
  DriveTable drives;
  drives.setRoot(0, "/srv/t");
  drives.setRoot(1, at("c"));
  drives.setRoot(2, at("c/Files"));
  drives.setRoot(3, at("missing"));
  EXPECT_EQ(driveHolding(system_, drives, at("c/Files/Up")), 2);
  EXPECT_EQ(driveHolding(system_, drives, at("c/Files")), 2);
  EXPECT_EQ(driveHolding(system_, drives, at("c")), 1);
  EXPECT_EQ(driveHolding(system_, drives, at("d")), 0);
  EXPECT_EQ(driveHolding(system_, drives, "/"), kNoDrive);
  // A root is not a prefix of a longer name: c is not cx's drive.
  writeFile(at("cx/A"), "");
  EXPECT_EQ(driveHolding(system_, drives, at("cx")), 0);
}

// The table is read from the system's variables, never from the process's.
TEST(DriveTableTest, FromEnvironmentEitherCase) {
  MemorySystem system;
  system.setVariable("PELLAX_DRIVE_C", "/srv/c/");
  system.setVariable("PELLAX_DRIVE_q", "/srv/q");
  system.setVariable("PELLAX_DRIVE_E", "");
  DriveTable drives = drivesFromEnvironment(system);
  EXPECT_EQ(drives.root(driveIndex('c')), "/srv/c");
  EXPECT_EQ(drives.root(driveIndex('Q')), "/srv/q");
  EXPECT_EQ(drives.root(driveIndex('E')), "");
  EXPECT_EQ(drives.root(kNoDrive), "");
}

TEST(DriveTableTest, ARelativeRootIsTakenFromTheStartDirectoryOnce) {
  MemorySystem system;
  const std::string start = "/home/bbs";
  system.tree().addFile(start + "/srv/bbs/LOGS/A.LOG", "x");
  // The start directory is reached through a link: its real path counts.
  system.tree().addLink("/bbs", "home/bbs");
  system.setCurrentDirectory("/bbs");
  system.setVariable("PELLAX_DRIVE_C", "srv/bbs");
  system.setVariable("PELLAX_DRIVE_D", ".");
  DriveTable drives = drivesFromEnvironment(system);
  EXPECT_EQ(drives.root(driveIndex('C')), start + "/srv/bbs");
  EXPECT_EQ(drives.root(driveIndex('D')), start + "/.");
  // Another current directory later does not move the drive.
  system.setCurrentDirectory(start + "/srv");
  EXPECT_EQ(mapDosPath(system, "C:\\LOGS\\A.LOG", drives, kNoDrive),
            start + "/srv/bbs/LOGS/A.LOG");
}

}  // namespace
}  // namespace pellax

namespace pellax {
namespace {

// A large directory is scanned once and then answered from memory; the
// answers must stay those of a fresh scan when the directory changes.
TEST(CaseIndexTest, LargeDirectoryAnswersFollowChanges) {
  testing::MemorySystem system;
  const std::string dir = "/srv/big";
  for (int i = 0; i < 300; ++i) {
    system.tree().addFile(dir + "/f" + std::to_string(i) + ".zip", "");
  }
  auto listings = [&] {
    const auto& listed = system.tree().listed();
    return std::count(listed.begin(), listed.end(), dir);
  };
  EXPECT_EQ(findIgnoringCase(system, dir, "F7.ZIP"), "f7.zip");
  EXPECT_EQ(findIgnoringCase(system, dir, "F299.ZIP"), "f299.zip");
  // The second answer came from memory: the directory was listed once.
  EXPECT_EQ(listings(), 1);
  EXPECT_EQ(findIgnoringCase(system, dir, "NONE.ZIP"), "");
  // Added after the scan: found by the fresh scan that a miss makes.
  system.tree().addFile(dir + "/new.zip", "");
  EXPECT_EQ(findIgnoringCase(system, dir, "NEW.ZIP"), "new.zip");
  // Removed after the scan: the remembered name is checked before use.
  ASSERT_EQ(system.tree().unlink(nullptr, dir + "/f7.zip"), 0);
  EXPECT_EQ(findIgnoringCase(system, dir, "F7.ZIP"), "");
}

}  // namespace
}  // namespace pellax
