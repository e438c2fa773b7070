#include "os/write_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/confinement.h"
#include "os/program_start.h"
#include "os/steady_clock.h"
#include "os/unique_fd.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

namespace fs = std::filesystem;
using pellax::testing::makeDirectories;
using pellax::testing::readFile;
using pellax::testing::TempDir;
using pellax::testing::writeFile;

constexpr uint64_t kMiB = 1 << 20;

TreeMeasure measure(const std::string& root, uint64_t stopAfter = 0) {
  UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid()) << root;
  return measureTrees({fd.get()}, stopAfter);
}

// Each row adds one thing to a tree and says what that adds to the
// measure: the entries exactly, the bytes within [least, least + slack].
// A link is never followed, a second name of a file adds no bytes, a sparse
// file counts its size and a reserved block past a file's end counts too.
TEST(WriteWatchTest, MeasureCountsWhatTheDiskHoldsOnce) {
  TempDir dir;
  const std::string tree = dir.at("TREE");
  makeDirectories(tree);
  writeFile(dir.at("OUTSIDE/BIG"), std::string(kMiB, 'b'));
  struct Case {
    const char* name;
    std::function<void()> add;
    uint64_t entries;
    uint64_t least;
    uint64_t slack;
  } cases[] = {
      {"a file", [&] { writeFile(tree + "/A", std::string(100000, 'a')); }, 1,
       100000, kEntryAllowance},
      {"a second name of it",
       [&] { fs::create_hard_link(tree + "/A", tree + "/A2"); }, 1, 0, 0},
      {"a third, deeper down",
       [&] {
         makeDirectories(tree + "/D/E");
         fs::create_hard_link(tree + "/A", tree + "/D/E/A3");
       },
       3, 0, 2 * kEntryAllowance},
      {"a link to a file outside",
       [&] { fs::create_symlink(dir.at("OUTSIDE/BIG"), tree + "/L"); }, 1, 0,
       kEntryAllowance},
      {"a link to a directory outside",
       [&] { fs::create_symlink(dir.at("OUTSIDE"), tree + "/D/LD"); }, 1, 0,
       kEntryAllowance},
      {"a sparse file",
       [&] {
         UniqueFd fd(open((tree + "/SPARSE").c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
         ASSERT_EQ(ftruncate(fd.get(), 8 * kMiB), 0);
       },
       1, 8 * kMiB, kEntryAllowance},
      {"blocks reserved past the end of an empty file",
       [&] {
         UniqueFd fd(open((tree + "/RESERVED").c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
         ASSERT_EQ(fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, 2 * kMiB), 0)
             << "errno " << errno;
       },
       1, 2 * kMiB, kEntryAllowance},
      {"an empty directory and a FIFO",
       [&] {
         makeDirectories(tree + "/EMPTY");
         ASSERT_EQ(mkfifo((tree + "/EMPTY/FIFO").c_str(), 0644), 0);
       },
       2, 0, kEntryAllowance},
  };
  TreeMeasure before = measure(tree);
  EXPECT_EQ(before.entries, 0u);
  EXPECT_EQ(before.bytes, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.add();
    TreeMeasure after = measure(tree);
    EXPECT_TRUE(after.complete);
    EXPECT_FALSE(after.unreadable);
    EXPECT_EQ(after.entries - before.entries, c.entries);
    EXPECT_GE(after.bytes - before.bytes, c.least);
    EXPECT_LE(after.bytes - before.bytes, c.least + c.slack);
    before = after;
  }
  // Two roots add up; a look stops as soon as it is past its entries.
  UniqueFd one(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd two(open(dir.at("OUTSIDE").c_str(), O_RDONLY | O_DIRECTORY));
  TreeMeasure both = measureTrees({one.get(), two.get()}, 0);
  EXPECT_EQ(both.entries, before.entries + 1);
  EXPECT_GE(both.bytes, before.bytes + kMiB);
  TreeMeasure cut = measure(tree, 4);
  EXPECT_FALSE(cut.complete);
  EXPECT_FALSE(cut.unreadable);
  EXPECT_EQ(cut.entries, 5u);
}

// The bounds: a byte past the bound and its allowance stops, as does an
// entry past the entry bound; a root that is not there cannot be watched.
TEST(WriteWatchTest, LookGivesTheBoundPassed) {
  TempDir dir;
  const std::string tree = dir.at("TREE");
  writeFile(tree + "/SUB/A", std::string(3 * kMiB, 'a'));
  // A, SUB: their allowance is two blocks.
  const uint64_t held = measure(tree).bytes - 2 * kEntryAllowance;
  struct Case {
    const char* name;
    WriteBounds bounds;
    std::vector<std::string> roots;
    WatchStop stop;
  } cases[] = {
      {"within", {held, 2}, {tree}, WatchStop::kNone},
      {"a byte past", {held - 1, 2}, {tree}, WatchStop::kBytes},
      {"an entry past", {held, 1}, {tree}, WatchStop::kEntries},
      {"no bounds", {0, 0}, {tree}, WatchStop::kNone},
      {"a root that is not there",
       {held, 2},
       {tree, dir.at("MISSING")},
       WatchStop::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWatch watch(c.bounds, c.roots);
    const double now = steadySeconds();
    EXPECT_EQ(watch.secondsUntilLook(now), 0);
    EXPECT_EQ(watch.lookIfDue(now), c.stop);
    // The next look is not due yet at the same moment (kLookSeconds on,
    // but for the rounding of now + kLookSeconds - now).
    EXPECT_GE(watch.secondsUntilLook(now), kLookSeconds - 1e-9);
    EXPECT_EQ(watch.lookIfDue(now), WatchStop::kNone);
  }
}

// A start of /bin/sh -c script as an unpacker, in its own session.
ProgramStart unpacker(const std::string& script) {
  ProgramStart start;
  start.program = "/bin/sh";
  start.args = {"-c", script};
  start.ownSession = true;
  start.confined = true;
  return start;
}

// Writers that never end by themselves: only the watch ends them (TIMEOUT
// is a backstop that would show as SIGTERM's word), each with the word of
// the bound it passed, leaving no more than the bound and what one look's
// interval let through. A writer that left the program's group and session
// is ended too, and so is one that writes its temporary directory.
TEST(WriteWatchTest, StopsAnUnpackerThatWritesPastTheBound) {
  const std::string oneMiB = "head -c 1048576 /dev/zero";
  struct Case {
    const char* name;
    std::string script;
    WriteBounds bounds;
    uint16_t word;
    bool confined;
  } cases[] = {
      {"files of 1 MiB, one after another",
       "i=0; while [ $i -lt 256 ]; do " + oneMiB + " > F$i; i=$((i+1)); done",
       {8 * kMiB, 0},
       kWriteBytesWord,
       false},
      {"a sparse file",
       "truncate -s 100M SPARSE && exec sleep 600",
       {8 * kMiB, 0},
       kWriteBytesWord,
       false},
      {"empty directories",
       "i=0; while :; do mkdir D$i; i=$((i+1)); done",
       {0, 500},
       kWriteEntriesWord,
       false},
      {"a writer in a session of its own",
       "setsid sh -c 'echo $$ > ESCAPED.PID; i=0; while :; do " + oneMiB +
           " > E$i; i=$((i+1)); done' & exec sleep 600",
       {8 * kMiB, 0},
       kWriteBytesWord,
       false},
      {"its temporary directory",
       // Never anywhere but a temporary directory of the start's own, and
       // never more than 256 MiB should the watch fail.
       "case $TMPDIR in /tmp/*) ;; *) exit 99 ;; esac; i=0; "
       "while [ $i -lt 256 ]; do " +
           oneMiB + " > \"$TMPDIR/T$i\"; i=$((i+1)); done",
       {8 * kMiB, 0},
       kWriteBytesWord,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.confined && confinementAbi() == 0) continue;
    TempDir dir;
    const std::string work = dir.at("WORK");
    makeDirectories(work);
    // Unconfined, the watch looks at PELLAX's own directory, as the work
    // directory is during a run.
    ASSERT_EQ(chdir(work.c_str()), 0);
    StartLimits limits;
    limits.timeoutSeconds = 120;
    limits.unpackerWriteBounds = c.bounds;
    if (c.confined) {
      limits.confineDirectory = work;
      limits.landlock = true;
    }
    ProgramResult result = startNativeProgram(unpacker(c.script), limits);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.word, c.word);
    if (fs::exists(work + "/ESCAPED.PID")) {
      pid_t escaped = std::stoi(readFile(work + "/ESCAPED.PID"));
      EXPECT_NE(kill(escaped, 0), 0);
    }
    TreeMeasure left = measure(work);
    if (c.bounds.entries > 0) {
      EXPECT_GT(left.entries, c.bounds.entries);
    } else if (!c.confined) {
      EXPECT_GT(left.bytes, c.bounds.bytes);
    }
  }
}

// With WatchedWrites::kAdded the bounds hold for what comes on top of the
// tree as the watch found it: what lay there does not count, what is added
// does, and an entry removed frees its bytes but no allowance.
TEST(WriteWatchTest, AddedBoundsCountFromWhatLayThere) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    WriteBounds bounds;
    WatchStop stop;
  } cases[] = {
      {"nothing added", [](const std::string&) {}, {kMiB, 1}, WatchStop::kNone},
      {"a MiB added",
       [](const std::string& tree) {
         writeFile(tree + "/NEW", std::string(kMiB, 'n'));
       },
       {kMiB, 1},
       WatchStop::kNone},
      {"a byte past",
       [](const std::string& tree) {
         writeFile(tree + "/NEW", std::string(kMiB + kEntryAllowance + 1, 'n'));
       },
       {kMiB, 1},
       WatchStop::kBytes},
      {"an entry past",
       [](const std::string& tree) {
         makeDirectories(tree + "/D1");
         makeDirectories(tree + "/D2");
       },
       {kMiB, 1},
       WatchStop::kEntries},
      {"the old file replaced by a larger one",
       [](const std::string& tree) {
         fs::remove(tree + "/SUB/OLD");
         writeFile(tree + "/NEW", std::string(5 * kMiB, 'n'));
       },
       {kMiB, 1},
       WatchStop::kBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string tree = dir.at("TREE");
    // Far past the bounds already: 3 MiB and two entries.
    writeFile(tree + "/SUB/OLD", std::string(3 * kMiB, 'o'));
    WriteWatch added(c.bounds, {tree}, WatchedWrites::kAdded);
    WriteWatch all(c.bounds, {tree});
    c.change(tree);
    const double now = steadySeconds();
    EXPECT_EQ(added.lookIfDue(now), c.stop);
    EXPECT_NE(all.lookIfDue(now), WatchStop::kNone);
  }
  // A root that cannot be measured when the watch is made cannot be
  // bounded.
  TempDir dir;
  WriteWatch missing({kMiB, 1}, {dir.at("MISSING")}, WatchedWrites::kAdded);
  EXPECT_EQ(missing.lookIfDue(steadySeconds()), WatchStop::kUnreadable);
}

// An inner archive's unpacker (confinedToDirectory) beside 16 MiB that the
// levels before it left in the work directory, with 8 MiB for its own: its
// bounds are what it may add. Confined (by Landlock, and as root by its own
// ID alone) it cannot write beside its directory, and the watch looks at its
// directory and its temporary one only; unconfined it can, and the watch
// counts what it adds anywhere in the work directory.
TEST(WriteWatchTest, AnInnerUnpackersBoundsHoldForWhatItAdds) {
  struct Mode {
    const char* name;
    bool landlock;
    bool ownId;
  };
  std::vector<Mode> modes = {{"unconfined", false, false}};
  if (confinementAbi() != 0) modes.push_back({"by Landlock", true, false});
  if (geteuid() == 0) modes.push_back({"by its own ID alone", false, true});
  const std::string stay = "; exec sleep 600";
  struct Case {
    const char* name;
    std::string script;
    uint16_t word;
    const char* only;  // "confined", "unconfined", or nullptr: both
  } cases[] = {
      {"a MiB", "head -c 1048576 /dev/zero > IN.BIN", 0, nullptr},
      {"12 MiB", "head -c 12582912 /dev/zero > IN.BIN" + stay, kWriteBytesWord,
       nullptr},
      // (Only a confined start has a temporary directory of its own.)
      {"12 MiB in its temporary directory",
       "case $TMPDIR in /tmp/*) ;; *) exit 99 ;; esac; "
       "head -c 12582912 /dev/zero > \"$TMPDIR/T\"" +
           stay,
       kWriteBytesWord, "confined"},
      {"a MiB beside its directory",
       "head -c 1048576 /dev/zero > ../BESIDE.BIN; exit 0", 0, nullptr},
      {"12 MiB beside its directory",
       "head -c 12582912 /dev/zero > ../BESIDE.BIN" + stay, kWriteBytesWord,
       "unconfined"},
  };
  for (const Mode& mode : modes) {
    for (const Case& c : cases) {
      const bool confined = mode.landlock || mode.ownId;
      if (c.only != nullptr &&
          std::string(c.only) != (confined ? "confined" : "unconfined")) {
        continue;
      }
      SCOPED_TRACE(std::string(mode.name) + ": " + c.name);
      TempDir dir;
      // An unpacker's own ID must pass through to its directory.
      ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
      const std::string work = dir.at("WORK");
      writeFile(work + "/LEVEL~1/OLD.BIN", std::string(16 * kMiB, 'o'));
      makeDirectories(work + "/IN~1");
      ASSERT_EQ(chmod(work.c_str(), 0755), 0);
      ASSERT_EQ(chdir(work.c_str()), 0);
      StartLimits limits;
      limits.timeoutSeconds = 120;
      limits.unpackerWriteBounds = {8 * kMiB, 1000};
      if (confined) limits.confineDirectory = work;
      limits.landlock = mode.landlock;
      limits.unpackUsers = mode.ownId;
      ProgramStart start = unpacker(c.script);
      start.directory = work + "/IN~1";
      start.confinedToDirectory = true;
      ProgramResult result = startNativeProgram(start, limits);
      EXPECT_TRUE(result.started);
      EXPECT_FALSE(result.timedOut);
      EXPECT_EQ(result.word, c.word);
      EXPECT_EQ(fs::exists(work + "/BESIDE.BIN"),
                !confined &&
                    std::string(c.script).find("BESIDE") != std::string::npos);
    }
  }
}

}  // namespace
}  // namespace pellax
