#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/posix_system.h"
#include "testing/run_checks.h"
#include "testing/system_checks.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace pellax {
namespace {

using pellax::testing::failureKind;
using pellax::testing::openDescriptors;
using testing::makeDirectories;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;

// The names of every entry of the held directory, sorted; "!" when it
// cannot be read.
std::vector<std::string> listed(NativeHeldDirectory& held) {
  std::vector<DirectoryEntry> entries;
  if (!held.list(&entries)) return {"!"};
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// dir/c/WORK is current and held; dir/c/OUTSIDE must never change.
class HeldDirectoryTest : public ::testing::Test {
 protected:
  HeldDirectoryTest() {
    makeDirectories(work());
    writeFile(dir_.at("c/OUTSIDE/SECRET.TXT"), "secret");
    EXPECT_EQ(chdir(work().c_str()), 0);
  }
  ~HeldDirectoryTest() override {
    EXPECT_EQ(
        treeOf(dir_.at("c/OUTSIDE")),
        (std::map<std::string, std::string>{{"SECRET.TXT", "file secret"}}))
        << "outside changed";
  }

  std::string work() const { return dir_.at("c/WORK"); }
  std::string at(const std::string& relative) const {
    return work() + "/" + relative;
  }
  std::unique_ptr<NativeHeldDirectory> hold() {
    return system_.holdCurrentDirectory(ShownPath{"WORK", '/'});
  }

  TempDir dir_;
  PosixSystem system_;
};

// Another node, an unpacker or an attacker renames the work directory and
// puts another in its place while a run works in it: everything the run
// does there still reaches the directory its programs work in (the one
// held, which stays PELLAX's current directory), never the newcomer.
TEST_F(HeldDirectoryTest, ReachesTheDirectoryItHeldWhateverTookItsName) {
  std::unique_ptr<NativeHeldDirectory> held = hold();
  writeFile(at("A.ZIP"), "a");
  fs::create_symlink(dir_.at("c/OUTSIDE"), at("OUT.LNK"));
  fs::rename(work(), dir_.at("c/WORK.OLD"));
  writeFile(at("NEWCOMER.ZIP"), "n");
  fs::create_symlink(dir_.at("c/OUTSIDE"), at("ITS.LNK"));

  EXPECT_EQ(listed(*held), (std::vector<std::string>{"A.ZIP", "OUT.LNK"}));
  EXPECT_EQ(held->removeLinksAndSpecialFiles(),
            std::vector<std::string>{"A.ZIP"});
  EXPECT_EQ(treeOf(dir_.at("c/WORK.OLD")),
            (std::map<std::string, std::string>{{"A.ZIP", "file a"}}));
  held->empty({});
  EXPECT_TRUE(treeOf(dir_.at("c/WORK.OLD")).empty());
  EXPECT_EQ(treeOf(work()), (std::map<std::string, std::string>{
                                {"ITS.LNK", "link"},
                                {"NEWCOMER.ZIP", "file n"},
                            }));
}

// A tree with links and FIFOs at every depth, swept, listed and emptied
// again and again through the one descriptor: nothing leaks, nothing
// outside is followed, and the deep walks need no more than a few
// descriptors.
TEST_F(HeldDirectoryTest, SweepsListsAndEmptiesThroughOneDescriptor) {
  std::unique_ptr<NativeHeldDirectory> held = hold();
  const int kept = openDescriptors();
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    writeFile(at("B.ZIP"), "b");
    writeFile(at("a.zip"), "a");
    writeFile(at("long name.txt"), "l");
    writeFile(at("SUB/C.TXT"), "c");
    writeFile(at("SUB/DEEPER/D.TXT"), "d");
    fs::create_symlink(dir_.at("c/OUTSIDE"), at("TOP.LNK"));
    fs::create_symlink(dir_.at("c/OUTSIDE/SECRET.TXT"), at("SUB/FILE.LNK"));
    fs::create_symlink("../../../OUTSIDE", at("SUB/DEEPER/UP.LNK"));
    ASSERT_EQ(mkfifo(at("SUB/DEEPER/FIFO").c_str(), 0644), 0);
    // A chain deeper than the descriptor limit below allows to hold open.
    int fd = open(at("SUB").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < 200; ++level) {
      ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
      int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      ASSERT_GE(next, 0);
      fd = next;
    }
    ASSERT_EQ(symlinkat("/", fd, "ROOT"), 0);
    close(fd);

    EXPECT_EQ(listed(*held),
              (std::vector<std::string>{"B.ZIP", "SUB", "TOP.LNK", "a.zip",
                                        "long name.txt"}));
    struct rlimit few = old;
    few.rlim_cur = static_cast<rlim_t>(kept + 4);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<std::string> leftAtTop;
    std::string swept =
        failureKind([&] { leftAtTop = held->removeLinksAndSpecialFiles(); });
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(swept, "none");
    EXPECT_EQ(sorted(leftAtTop),
              (std::vector<std::string>{"B.ZIP", "a.zip", "long name.txt"}));
    std::map<std::string, std::string> left = treeOf(work());
    EXPECT_EQ(left.count("TOP.LNK") + left.count("SUB/FILE.LNK") +
                  left.count("SUB/DEEPER/UP.LNK") +
                  left.count("SUB/DEEPER/FIFO"),
              0u);
    EXPECT_EQ(left["SUB/DEEPER/D.TXT"], "file d");
    EXPECT_EQ(left.size(), 3u + 4u + 200u);  // the files, SUB's, the chain
    EXPECT_EQ(openDescriptors(), kept);

    // The emptying keeps the deepest eight levels open.
    few.rlim_cur = static_cast<rlim_t>(kept + 10);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::string emptied = failureKind([&] { held->empty({}); });
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(emptied, "none");
    EXPECT_TRUE(treeOf(work()).empty());
    EXPECT_EQ(openDescriptors(), kept);
  }
}

// A survey sweeps only beneath its subdirectory and gives each regular file
// there once, by its path below the held directory, with its size and first
// bytes; a FIFO is removed, never waited on. Its count of entries takes
// every kind it met there: files, directories (empty ones too), and the
// links and FIFOs it removed.
TEST_F(HeldDirectoryTest, SurveysBeneathASubdirectoryOnly) {
  std::unique_ptr<NativeHeldDirectory> held = hold();
  writeFile(at("A.ZIP~1/IN.ZIP"), "PK\x03\x04rest");
  writeFile(at("A.ZIP~1/SUB/long name.txt"), "short");
  writeFile(at("A.ZIP~1/SUB/EMPTY"), "");
  fs::create_symlink(dir_.at("c/OUTSIDE/SECRET.TXT"), at("A.ZIP~1/S.LNK"));
  ASSERT_EQ(mkfifo(at("A.ZIP~1/SUB/FIFO").c_str(), 0644), 0);
  fs::create_directories(at("A.ZIP~1/SUB/EMPTY.DIR/EMPTIER"));
  fs::create_symlink(dir_.at("c/OUTSIDE"), at("TOP.LNK"));  // not beneath
  const int kept = openDescriptors();
  uint64_t entries = 99;
  std::vector<SurveyedFile> files = held->surveyFiles("A.ZIP~1", 4, &entries);
  EXPECT_EQ(openDescriptors(), kept);
  // IN.ZIP, SUB, S.LNK; SUB's two files, FIFO, EMPTY.DIR; EMPTIER.
  EXPECT_EQ(entries, 8u);
  std::map<std::string, std::pair<uint64_t, std::string>> got;
  for (const SurveyedFile& file : files) {
    EXPECT_TRUE(got.emplace(file.path, std::pair(file.size, file.head)).second)
        << file.path;
  }
  EXPECT_EQ(got, (std::map<std::string, std::pair<uint64_t, std::string>>{
                     {"A.ZIP~1/IN.ZIP", {8, "PK\x03\x04"}},
                     {"A.ZIP~1/SUB/EMPTY", {0, ""}},
                     {"A.ZIP~1/SUB/long name.txt", {5, "shor"}}}));
  EXPECT_TRUE(fs::is_symlink(at("TOP.LNK")));
  // As before, with A.ZIP~1 itself and TOP.LNK, less what went.
  EXPECT_EQ(held->surveyFiles("", 0, &entries).size(), 3u);
  EXPECT_EQ(entries, 1u + 6u + 1u);
  EXPECT_EQ(held->surveyFiles("", 0, nullptr).size(), 3u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("TOP.LNK"))));
  // A subdirectory that is a link is never entered.
  fs::create_symlink(dir_.at("c/OUTSIDE"), at("LINKED"));
  EXPECT_NE(failureKind([&] { held->surveyFiles("LINKED", 4, nullptr); }),
            "none");
  fs::remove(at("LINKED"));
  held->empty({});
}

// The listing the sweep gives is the listing after it, from the same read.
// Whatever an entry is and however it is named, the directory is not
// empty; the one held is looked at, not what took its name.
TEST_F(HeldDirectoryTest, AnyEntryFindsEveryKindOfEntry) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // given the entry's path
  };
  const Case cases[] = {
      {"FILE.TXT", [](const std::string& p) { writeFile(p, "x"); }},
      {".hidden", [](const std::string& p) { writeFile(p, ""); }},
      {"long name.txt", [](const std::string& p) { writeFile(p, "x"); }},
      {"SUB", [](const std::string& p) { makeDirectories(p); }},
      {"LINK", [](const std::string& p) { fs::create_symlink("/nowhere", p); }},
      {"FIFO",
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  std::unique_ptr<NativeHeldDirectory> held = hold();
  EXPECT_EQ(held->anyEntry(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(at(c.name));
    EXPECT_EQ(held->anyEntry(), c.name);
    EXPECT_EQ(hold()->anyEntry(), c.name);
    fs::remove(at(c.name));
  }
  // The name now holds a new directory with a file; the held one is empty.
  fs::rename(work(), dir_.at("c/WORK.OLD"));
  writeFile(at("NEWCOMER.TXT"), "n");
  EXPECT_EQ(held->anyEntry(), "");
}

// The held directory lists what the listing by its path lists, every kind
// of entry under its stored name; the sweep gives its regular files.
TEST_F(HeldDirectoryTest, ListsAsTheListingByPathDoes) {
  writeFile(at("B.ZIP"), "b");
  writeFile(at("b.zip"), "b");
  writeFile(at("A.TXT"), "a");
  writeFile(at(".HIDDEN"), "h");
  writeFile(at("TOOLONGNAME.ZIP"), "t");
  writeFile(at("with blank.zip"), "w");
  writeFile(at("DIR.ZIP/X"), "x");
  fs::create_symlink(at("A.TXT"), at("LINK.ZIP"));
  ASSERT_EQ(mkfifo(at("FIFO.ZIP").c_str(), 0644), 0);
  std::unique_ptr<NativeHeldDirectory> held = hold();
  std::vector<DirectoryEntry> byPath;
  ASSERT_TRUE(system_.listDirectory(".", &byPath));
  std::vector<DirectoryEntry> byHeld;
  ASSERT_TRUE(held->list(&byHeld));
  auto byName = [](const DirectoryEntry& a, const DirectoryEntry& b) {
    return a.name < b.name;
  };
  std::sort(byPath.begin(), byPath.end(), byName);
  std::sort(byHeld.begin(), byHeld.end(), byName);
  ASSERT_EQ(byHeld.size(), byPath.size());
  for (size_t i = 0; i < byHeld.size(); ++i) {
    EXPECT_EQ(byHeld[i].name, byPath[i].name);
    EXPECT_EQ(byHeld[i].kind, byPath[i].kind) << byHeld[i].name;
  }
  EXPECT_EQ(listed(*held),
            (std::vector<std::string>{".HIDDEN", "A.TXT", "B.ZIP", "DIR.ZIP",
                                      "FIFO.ZIP", "LINK.ZIP", "TOOLONGNAME.ZIP",
                                      "b.zip", "with blank.zip"}));
  EXPECT_EQ(
      sorted(held->removeLinksAndSpecialFiles()),
      (std::vector<std::string>{".HIDDEN", "A.TXT", "B.ZIP", "TOOLONGNAME.ZIP",
                                "b.zip", "with blank.zip"}));
  EXPECT_FALSE(fs::is_symlink(at("LINK.ZIP")));
  EXPECT_FALSE(fs::exists(at("FIFO.ZIP")));
}

TEST_F(HeldDirectoryTest, AHeldDirectoryThatWasRemovedIsNeverEmptied) {
  std::unique_ptr<NativeHeldDirectory> held = hold();
  ASSERT_EQ(rmdir(work().c_str()), 0);
  std::vector<DirectoryEntry> entries = {{"STALE", EntryKind::kRegular}};
  held->list(&entries);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(failureKind([&] { held->empty({}); }), "missing directory");
}

}  // namespace
}  // namespace pellax
