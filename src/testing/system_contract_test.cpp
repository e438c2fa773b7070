// The contract of the System seam (os/system.h), run on each implementation:
// the in-memory one must give what the real one gives, case for case, or
// the tests above it prove nothing.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/posix_system.h"
#include "os/system.h"
#include "testing/memory_system.h"
#include "testing/temp_dir.h"

namespace pellax::testing {
namespace {

using Names = std::vector<std::string>;

constexpr uint32_t kNobody = 65534;

// One implementation with a directory to work in (its current directory),
// and the means to build a tree there as a test's set-up.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual System& system() = 0;
  // The absolute native path of the test's directory.
  virtual std::string base() const = 0;
  virtual void addFile(const std::string& relative, std::string_view contents,
                       uint32_t mode = 0644) = 0;
  virtual void addDirectory(const std::string& relative,
                            uint32_t mode = 0755) = 0;
  virtual void addLink(const std::string& relative,
                       const std::string& target) = 0;
  virtual void addFifo(const std::string& relative) = 0;
  virtual void rename(const std::string& from, const std::string& to) = 0;
  // What step gives when it runs as the user nobody (uid and gid 65534),
  // so that modes bind as they bind a host's node; -2 when it could not.
  virtual int asNobody(const std::function<int()>& step) = 0;
  std::string at(const std::string& relative) const {
    return base() + "/" + relative;
  }
};

class MemorySubject : public Subject {
 public:
  MemorySubject() {
    // As the real system runs the test: this process's user and group.
    system_.tree().setUser(geteuid(), getegid());
    system_.tree().addDirectory(base());
    system_.setCurrentDirectory(base());
  }
  System& system() override { return system_; }
  std::string base() const override { return "/srv/contract"; }
  void addFile(const std::string& relative, std::string_view contents,
               uint32_t mode) override {
    system_.tree().addFile(at(relative), contents, mode);
  }
  void addDirectory(const std::string& relative, uint32_t mode) override {
    system_.tree().addDirectory(at(relative), mode);
  }
  void addLink(const std::string& relative,
               const std::string& target) override {
    system_.tree().addLink(at(relative), target);
  }
  void addFifo(const std::string& relative) override {
    system_.tree().addSpecial(at(relative), NodeKind::kFifo);
  }
  void rename(const std::string& from, const std::string& to) override {
    ASSERT_EQ(system_.tree().rename(nullptr, at(from), nullptr, at(to)), 0);
  }
  int asNobody(const std::function<int()>& step) override {
    const uint32_t user = system_.tree().user();
    const uint32_t group = system_.tree().group();
    system_.tree().setUser(kNobody, kNobody);
    int result = step();
    system_.tree().setUser(user, group);
    return result;
  }

 private:
  MemorySystem system_;
};

// The real system over a temporary directory, its current directory.
class PosixSubject : public Subject {
 public:
  PosixSubject() : base_(std::filesystem::canonical(dir_.path()).string()) {
    EXPECT_EQ(::chdir(base_.c_str()), 0);
  }
  System& system() override { return system_; }
  std::string base() const override { return base_; }
  void addFile(const std::string& relative, std::string_view contents,
               uint32_t mode) override {
    writeFile(at(relative), contents);
    EXPECT_EQ(::chmod(at(relative).c_str(), mode), 0) << relative;
  }
  void addDirectory(const std::string& relative, uint32_t mode) override {
    makeDirectories(at(relative));
    EXPECT_EQ(::chmod(at(relative).c_str(), mode), 0) << relative;
  }
  void addLink(const std::string& relative,
               const std::string& target) override {
    EXPECT_EQ(::symlink(target.c_str(), at(relative).c_str()), 0) << relative;
  }
  void addFifo(const std::string& relative) override {
    EXPECT_EQ(::mkfifo(at(relative).c_str(), 0644), 0) << relative;
  }
  void rename(const std::string& from, const std::string& to) override {
    std::filesystem::rename(at(from), at(to));
  }
  int asNobody(const std::function<int()>& step) override {
    int report[2];
    if (::pipe(report) != 0) return -2;
    pid_t pid = ::fork();
    if (pid < 0) return -2;
    if (pid == 0) {
      ::close(report[0]);
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                               ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                               ::setresuid(kNobody, kNobody, kNobody) != 0)) {
        ::_exit(1);
      }
      int result = step();
      ::_exit(::write(report[1], &result, sizeof result) == sizeof result ? 0
                                                                          : 1);
    }
    ::close(report[1]);
    int result = -2;
    if (::read(report[0], &result, sizeof result) != sizeof result) {
      result = -2;
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : -2;
  }

 private:
  TempDir dir_;
  std::string base_;
  PosixSystem system_;
};

struct SubjectMaker {
  const char* name;
  std::function<std::unique_ptr<Subject>()> make;
};

void PrintTo(const SubjectMaker& maker, std::ostream* out) {
  *out << maker.name;
}

const SubjectMaker kSubjects[] = {
    {"Memory", [] { return std::make_unique<MemorySubject>(); }},
    {"Posix", [] { return std::make_unique<PosixSubject>(); }},
};

class SystemContractTest : public ::testing::TestWithParam<SubjectMaker> {
 protected:
  SystemContractTest() : subject_(GetParam().make()) {}
  System& system() { return subject_->system(); }
  Subject& subject() { return *subject_; }
  std::string at(const std::string& relative) const {
    return subject_->at(relative);
  }
  // The SystemError that call throws; kind kErrno and error -1 when it
  // throws none.
  static SystemError failureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const SystemError& failure) {
      return failure;
    }
    SystemError none;
    none.error = -1;
    return none;
  }
  // A tree every case may use: f (0644, "0123456789"), sub/ with sub/inner,
  // link -> f, dead -> none, dirlink -> sub, fifo.
  void buildTree() {
    subject().addFile("f", "0123456789");
    subject().addDirectory("sub");
    subject().addFile("sub/inner", "in");
    subject().addLink("link", "f");
    subject().addLink("dead", "none");
    subject().addLink("dirlink", "sub");
    subject().addFifo("fifo");
  }
  std::unique_ptr<Subject> subject_;
};

using Kind = SystemError::Kind;

TEST_P(SystemContractTest, OpenKeepsRegularFilesOnlyAndSaysWhy) {
  buildTree();
  struct Case {
    const char* path;
    OpenMode mode;
    Kind kind;
    int error;  // checked for kErrno only
  } cases[] = {
      {"none", OpenMode::kRead, Kind::kErrno, ENOENT},
      {"nodir/none", OpenMode::kRead, Kind::kMissingDirectory, 0},
      {"nodir/none", OpenMode::kCreate, Kind::kMissingDirectory, 0},
      {"f/x", OpenMode::kRead, Kind::kErrno, ENOTDIR},
      {"sub", OpenMode::kRead, Kind::kRefused, 0},
      // Opened to write, a directory fails in the open, as EISDIR.
      {"sub", OpenMode::kAppendOrCreate, Kind::kErrno, EISDIR},
      {"sub", OpenMode::kReadWrite, Kind::kErrno, EISDIR},
      {"dirlink", OpenMode::kRead, Kind::kRefused, 0},
      {"fifo", OpenMode::kRead, Kind::kRefused, 0},
      {"fifo", OpenMode::kAppendOrCreate, Kind::kRefused, 0},
      {"link", OpenMode::kAppendOrCreateNoFollow, Kind::kRefused, 0},
      {"dead", OpenMode::kAppendOrCreateNoFollow, Kind::kRefused, 0},
      {"f", OpenMode::kCreateNew, Kind::kErrno, EEXIST},
      {"link", OpenMode::kCreateNew, Kind::kErrno, EEXIST},
      {"dead", OpenMode::kCreateNew, Kind::kErrno, EEXIST},
      {"sub", OpenMode::kCreateNew, Kind::kErrno, EEXIST},
      {"none", OpenMode::kAppend, Kind::kErrno, ENOENT},
      {"none", OpenMode::kReadWrite, Kind::kErrno, ENOENT},
  };
  for (const Case& c : cases) {
    SystemError failure =
        failureOf([&] { system().openFile(at(c.path), c.mode); });
    EXPECT_EQ(failure.kind, c.kind) << c.path;
    if (c.kind == Kind::kErrno) {
      EXPECT_EQ(failure.error, c.error) << c.path;
    }
    if (failure.error != -1) {
      EXPECT_EQ(failure.nativePath, at(c.path)) << c.path;
      EXPECT_FALSE(failure.operation.empty()) << c.path;
    }
  }
  // What the refusals left: nothing made, nothing cut.
  EXPECT_EQ(system().lookAt(at("none"), Look::kNoFollow).kind,
            EntryKind::kNone);
  EXPECT_EQ(system().lookAt(at("f"), Look::kFollow).size, 10u);
}

TEST_P(SystemContractTest, FilesReadWriteAppendAndFollowALinkByName) {
  buildTree();
  auto file = system().openFile(at("new"), OpenMode::kCreate);
  file->write("hello", 5);
  file->writeAt(0, "J", 1);
  EXPECT_EQ(file->size(), 5u);
  EXPECT_EQ(file->path(), at("new"));
  file->close();
  SystemError closed = failureOf([&] { file->write("x", 1); });
  EXPECT_EQ(closed.kind, Kind::kNotOpenForOutput);

  file = system().openFile(at("new"), OpenMode::kAppend);
  file->write(" world", 6);
  file->close();
  file = system().openFile(at("new"), OpenMode::kRead);
  char buffer[32] = {};
  EXPECT_EQ(file->read(buffer, sizeof buffer), 11u);
  EXPECT_EQ(std::string(buffer, 11), "Jello world");
  EXPECT_EQ(file->read(buffer, sizeof buffer), 0u);
  file->readRecord(6, buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(failureOf([&] { file->readRecord(8, buffer, 5); }).kind,
            Kind::kReadPastEnd);
  SystemError readOnly = failureOf([&] { file->write("x", 1); });
  EXPECT_NE(readOnly.error, -1);
  file.reset();

  // Through a link by name: the file it names is what is written.
  file = system().openFile(at("link"), OpenMode::kAppendOrCreate);
  file->write("!", 1);
  file->close();
  EXPECT_EQ(system().lookAt(at("f"), Look::kFollow).size, 11u);
  // kCreate cuts; kAppendOrCreate never does.
  system().openFile(at("f"), OpenMode::kAppendOrCreate)->close();
  EXPECT_EQ(system().lookAt(at("f"), Look::kFollow).size, 11u);
  system().openFile(at("f"), OpenMode::kCreate)->close();
  EXPECT_EQ(system().lookAt(at("f"), Look::kFollow).size, 0u);
}

TEST_P(SystemContractTest, AStampTellsOneStateFromAnother) {
  buildTree();
  FileStamp before = system().openFile(at("f"), OpenMode::kRead)->stamp();
  FileStamp again = system().openFile(at("f"), OpenMode::kRead)->stamp();
  EXPECT_TRUE(before.sameStateAs(again));
  EXPECT_EQ(before.size, 10u);
  EXPECT_EQ(before.identity, system().lookAt(at("f"), Look::kFollow).identity);
  // A second name is the same file, so the same identity.
  ASSERT_TRUE(system().makeLink(at("f"), at("second")));
  EXPECT_EQ(system().lookAt(at("second"), Look::kNoFollow).identity,
            before.identity);
  EXPECT_EQ(system().lookAt(at("f"), Look::kNoFollow).links, 2u);
  auto file = system().openFile(at("f"), OpenMode::kAppend);
  file->write("more", 4);
  file->close();
  EXPECT_FALSE(
      before.sameStateAs(system().openFile(at("f"), OpenMode::kRead)->stamp()));
}

TEST_P(SystemContractTest, LooksFollowOrNotAsAsked) {
  buildTree();
  struct Case {
    const char* path;
    Look look;
    EntryKind kind;
  } cases[] = {
      {"f", Look::kFollow, EntryKind::kRegular},
      {"link", Look::kFollow, EntryKind::kRegular},
      {"link", Look::kNoFollow, EntryKind::kLink},
      {"link", Look::kFresh, EntryKind::kRegular},
      {"dead", Look::kFollow, EntryKind::kNone},
      {"dead", Look::kNoFollow, EntryKind::kLink},
      {"dirlink", Look::kFollow, EntryKind::kDirectory},
      {"sub", Look::kNoFollow, EntryKind::kDirectory},
      {"fifo", Look::kFollow, EntryKind::kOther},
      {"none", Look::kFollow, EntryKind::kNone},
      {"f/x", Look::kFollow, EntryKind::kNone},
  };
  for (const Case& c : cases) {
    EntryLook look = system().lookAt(at(c.path), c.look);
    EXPECT_EQ(look.kind, c.kind) << c.path;
    EXPECT_EQ(look.identity.valid, c.kind != EntryKind::kNone) << c.path;
    if (c.kind == EntryKind::kNone) {
      EXPECT_NE(look.error, 0) << c.path;
    }
  }
  EXPECT_EQ(system().lookAt(at("none"), Look::kFollow).error, ENOENT);
  EXPECT_EQ(system().lookAt(at("f/x"), Look::kFollow).error, ENOTDIR);
  EntryLook f = system().lookAt(at("f"), Look::kFollow);
  EXPECT_EQ(f.size, 10u);
  EXPECT_EQ(f.mode, 0644u);
  EXPECT_EQ(f.links, 1u);
  EXPECT_EQ(f.owner, geteuid());
  EXPECT_EQ(system().lookAt(at("sub"), Look::kFollow).links, 2u);
  // Relative paths are taken from the current directory.
  EXPECT_EQ(system().lookAt("f", Look::kFollow).identity, f.identity);
}

TEST_P(SystemContractTest, ListsEveryEntryWithItsOwnKind) {
  buildTree();
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(system().listDirectory(subject().base(), &entries));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  Names names;
  std::vector<EntryKind> kinds;
  for (const DirectoryEntry& entry : entries) {
    names.push_back(entry.name);
    kinds.push_back(entry.kind);
  }
  EXPECT_EQ(names, (Names{"dead", "dirlink", "f", "fifo", "link", "sub"}));
  EXPECT_EQ(kinds,
            (std::vector<EntryKind>{EntryKind::kLink, EntryKind::kLink,
                                    EntryKind::kRegular, EntryKind::kOther,
                                    EntryKind::kLink, EntryKind::kDirectory}));
  ASSERT_TRUE(system().listDirectory(at("dirlink"), &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "inner");
  EXPECT_FALSE(system().listDirectory(at("none"), &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(system().listDirectory(at("f"), &entries));
}

TEST_P(SystemContractTest, MakesDirectoriesAndLinksWhereNothingStands) {
  buildTree();
  EXPECT_TRUE(system().makeDirectory(at("made"), 0777, Umask::kIgnored));
  EXPECT_EQ(system().lookAt(at("made"), Look::kFollow).mode, 0777u);
  ::umask(022);
  EXPECT_TRUE(system().makeDirectory(at("masked"), 0777, Umask::kApplied));
  EXPECT_EQ(system().lookAt(at("masked"), Look::kFollow).mode, 0755u);
  for (const char* taken : {"f", "dead", "sub", "made"}) {
    EXPECT_FALSE(system().makeDirectory(at(taken), 0700, Umask::kApplied))
        << taken;
    EXPECT_FALSE(system().makeLink(at("f"), at(taken))) << taken;
  }
  EXPECT_EQ(system().lookAt(at("dead"), Look::kNoFollow).kind,
            EntryKind::kLink);
  EXPECT_EQ(failureOf([&] {
              system().makeDirectory(at("nodir/x"), 0700, Umask::kApplied);
            }).kind,
            Kind::kMissingDirectory);
  // A link's second name is the link itself, never what it names.
  ASSERT_TRUE(system().makeLink(at("dead"), at("dead2")));
  EXPECT_EQ(system().lookAt(at("dead2"), Look::kNoFollow).kind,
            EntryKind::kLink);
  SystemError ofDirectory =
      failureOf([&] { system().makeLink(at("sub"), at("sub2")); });
  EXPECT_EQ(ofDirectory.kind, Kind::kErrno);
  EXPECT_EQ(ofDirectory.error, EPERM);
}

TEST_P(SystemContractTest, RemovesEntriesButNoDirectory) {
  buildTree();
  system().removeEntry(at("link"));
  system().removeEntry(at("fifo"));
  EXPECT_EQ(system().lookAt(at("link"), Look::kNoFollow).kind,
            EntryKind::kNone);
  EXPECT_EQ(system().lookAt(at("f"), Look::kNoFollow).kind,
            EntryKind::kRegular);
  struct Case {
    const char* path;
    Kind kind;
    int error;
  } cases[] = {
      {"sub", Kind::kErrno, EISDIR},
      {"none", Kind::kErrno, ENOENT},
      {"nodir/none", Kind::kMissingDirectory, 0},
  };
  for (const Case& c : cases) {
    SystemError failure = failureOf([&] { system().removeEntry(at(c.path)); });
    EXPECT_EQ(failure.kind, c.kind) << c.path;
    if (c.kind == Kind::kErrno) {
      EXPECT_EQ(failure.error, c.error) << c.path;
    }
  }
}

TEST_P(SystemContractTest, RealPathResolvesEveryLink) {
  buildTree();
  const std::string base = system().realPath(subject().base());
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(system().realPath(at("link")), base + "/f");
  EXPECT_EQ(system().realPath(at("dirlink/inner")), base + "/sub/inner");
  EXPECT_EQ(system().realPath(at("sub/../f")), base + "/f");
  EXPECT_EQ(system().realPath("."), base);
  EXPECT_EQ(system().realPath(at("dead")), "");
  EXPECT_EQ(system().realPath(at("none")), "");
}

TEST_P(SystemContractTest, ChangesDirectoryAndRefusesALinkWhenAsked) {
  buildTree();
  system().changeDirectory(at("dirlink"), Look::kFollow);
  EXPECT_EQ(system().lookAt("inner", Look::kFollow).kind, EntryKind::kRegular);
  system().changeDirectory("..", Look::kNoFollow);
  EXPECT_EQ(system().lookAt("f", Look::kFollow).kind, EntryKind::kRegular);
  struct Case {
    const char* path;
    Look look;
    Kind kind;
  } cases[] = {
      {"dirlink", Look::kNoFollow, Kind::kRefused},
      {"f", Look::kNoFollow, Kind::kRefused},
      {"none", Look::kFollow, Kind::kMissingDirectory},
      {"none", Look::kNoFollow, Kind::kMissingDirectory},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        failureOf([&] { system().changeDirectory(at(c.path), c.look); }).kind,
        c.kind)
        << c.path;
  }
  EXPECT_EQ(system().realPath("."), system().realPath(subject().base()));
}

// The tree operations never follow a link: what a link names outside is
// left whole.
TEST_P(SystemContractTest, TreeOperationsNeverFollowALink) {
  buildTree();
  subject().addDirectory("outside");
  subject().addFile("outside/keep", "k");
  subject().addDirectory("tree/deep/deeper", 0500);
  subject().addFile("tree/a", "a");
  subject().addFile("tree/deep/b", "b");
  subject().addLink("tree/out", "../outside");
  subject().addLink("tree/deep/keep", "../../outside/keep");
  subject().addFifo("tree/deep/fifo");
  system().removeLinksAndSpecialFiles(at("tree"), ShownPath{"T:\\TREE", '\\'});
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(system().listDirectory(at("tree/deep"), &entries));
  Names names;
  for (const auto& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"b", "deeper"}));
  EXPECT_EQ(system().lookAt(at("tree/out"), Look::kNoFollow).kind,
            EntryKind::kNone);
  EXPECT_EQ(system().lookAt(at("tree/deep/deeper"), Look::kFollow).mode & 0700,
            0700u);
  EXPECT_EQ(system().lookAt(at("outside/keep"), Look::kFollow).size, 1u);

  subject().addLink("tree/out", "../outside");
  system().removeTree(at("tree"), ShownPath{"T:\\TREE", '\\'});
  EXPECT_EQ(system().lookAt(at("tree"), Look::kNoFollow).kind,
            EntryKind::kNone);
  EXPECT_EQ(system().lookAt(at("outside/keep"), Look::kFollow).size, 1u);
  // A link is removed as itself; nothing there is no failure.
  system().removeTree(at("dirlink"), ShownPath{});
  EXPECT_EQ(system().lookAt(at("sub/inner"), Look::kFollow).kind,
            EntryKind::kRegular);
  system().removeTree(at("none"), ShownPath{});
  // A directory missing on the way is a failure, as its errno.
  SystemError missing =
      failureOf([&] { system().removeTree(at("nodir/none"), ShownPath{}); });
  EXPECT_EQ(missing.kind, Kind::kErrno);
  EXPECT_EQ(missing.error, ENOENT);
}

TEST_P(SystemContractTest, EmptyingSparesWhatItIsToldAndWhatHoldsIt) {
  subject().addDirectory("work/keep/deep");
  subject().addFile("work/keep/deep/kept", "k");
  subject().addFile("work/keep/gone", "g");
  subject().addFile("work/top", "t");
  subject().addDirectory("work/locked", 0);
  subject().addFile("outside", "o");
  subject().addLink("work/link", "../outside");
  system().changeDirectory(at("work"), Look::kFollow);
  FileIdentity kept =
      system().lookAt("keep/deep/kept", Look::kNoFollow).identity;
  system().emptyCurrentDirectory({kept}, ShownPath{"W:\\", '\\'});
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(system().listDirectory(".", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "keep");
  ASSERT_TRUE(system().listDirectory("keep", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "deep");
  EXPECT_EQ(system().lookAt(at("outside"), Look::kFollow).size, 1u);
  system().emptyCurrentDirectory({}, ShownPath{"W:\\", '\\'});
  ASSERT_TRUE(system().listDirectory(".", &entries));
  EXPECT_TRUE(entries.empty());
}

// A held directory is the one that was held, whatever took its name since.
TEST_P(SystemContractTest, AHeldDirectoryIsTheOneHeld) {
  subject().addDirectory("work");
  subject().addFile("work/A.ZIP", "PK\x03\x04 and more");
  subject().addDirectory("work/sub");
  subject().addFile("work/sub/B.TXT", "bee");
  subject().addLink("work/sub/link", "../A.ZIP");
  system().changeDirectory(at("work"), Look::kFollow);
  auto held = system().holdCurrentDirectory(ShownPath{"C:\\WORK", '\\'});
  const std::string heldPath = held->nativePath();
  EXPECT_EQ(heldPath, system().realPath(at("work")));
  subject().rename("work", "moved");
  subject().addDirectory("work");
  subject().addFile("work/OTHER", "o");

  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(held->list(&entries));
  Names names;
  for (const auto& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"A.ZIP", "sub"}));
  EXPECT_EQ(held->removeLinksAndSpecialFiles(), (Names{"A.ZIP"}));
  uint64_t met = 0;
  std::vector<SurveyedFile> files = held->surveyFiles("", 4, &met);
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "A.ZIP");
  EXPECT_EQ(files[0].size, 13u);
  EXPECT_EQ(files[0].head, "PK\x03\x04");
  EXPECT_EQ(files[1].path, "sub/B.TXT");
  EXPECT_EQ(files[1].head, "bee");
  EXPECT_EQ(met, 3u);  // the link went with the first sweep
  EXPECT_EQ(held->surveyFiles("sub", 1, &met).size(), 1u);
  EXPECT_EQ(met, 1u);
  EXPECT_NE(failureOf([&] { held->surveyFiles("none", 1, nullptr); }).error,
            -1);
  EXPECT_FALSE(held->anyEntry().empty());
  held->empty({});
  EXPECT_EQ(held->anyEntry(), "");
  EXPECT_EQ(system().lookAt(at("work/OTHER"), Look::kFollow).size, 1u);
}

TEST_P(SystemContractTest, AWalkGivesRegularFilesInOrderAndNeverALink) {
  subject().addDirectory("walk");
  subject().addFile("walk/b", "2");
  subject().addFile("walk/a", "1");
  subject().addFile("walk/z/c", "3");
  subject().addFile("walk/m/d", "4");
  subject().addFile("outside", "o");
  subject().addLink("walk/link", "../outside");
  subject().addLink("walk/dirlink", "z");
  subject().addFifo("walk/fifo");
  auto walk = system().walkRegularFiles(at("walk"), ShownPath{"C:\\W", '\\'});
  Names shown;
  std::string bytes;
  while (auto file = walk->next()) {
    shown.push_back(file->shownAs());
    char c = 0;
    std::string failure;
    EXPECT_EQ(file->readAt(0, &c, 1, &failure), 1);
    bytes += c;
  }
  EXPECT_EQ(walk->failure(), "");
  EXPECT_EQ(shown,
            (Names{"C:\\W\\a", "C:\\W\\b", "C:\\W\\m\\d", "C:\\W\\z\\c"}));
  EXPECT_EQ(bytes, "1243");

  auto missing =
      system().walkRegularFiles(at("none"), ShownPath{"C:\\N", '\\'});
  EXPECT_EQ(missing->next(), nullptr);
  EXPECT_NE(missing->failure(), "");

  std::string failure;
  EXPECT_NE(system().openPassableFile(at("walk/a"), "A", &failure), nullptr);
  for (const char* refused : {"walk/link", "walk/fifo", "walk/z", "none"}) {
    failure.clear();
    EXPECT_EQ(system().openPassableFile(at(refused), "X", &failure), nullptr)
        << refused;
    EXPECT_NE(failure, "") << refused;
  }
}

TEST_P(SystemContractTest, SharedLocksCoexistAndALockNeedsItsAccess) {
  buildTree();
  auto first = system().openFile(at("f"), OpenMode::kRead);
  auto second = system().openFile(at("f"), OpenMode::kRead);
  first->lockWhole(LockMode::kShared, LockWait{});
  bool waited = false;
  second->lockWhole(LockMode::kShared, LockWait{0, [&] { waited = true; }});
  EXPECT_FALSE(waited);
  EXPECT_EQ(failureOf([&] {
              first->lockWhole(LockMode::kExclusive, LockWait{});
            }).kind,
            Kind::kRefused);
  first->unlock();
  second->close();
  auto writer = system().openFile(at("f"), OpenMode::kReadWrite);
  writer->lockWhole(LockMode::kExclusive, LockWait{});
  writer->syncData();
  writer->unlock();
  auto lock = system().lockDirectory(at("sub"), [&] { waited = true; });
  EXPECT_NE(lock, nullptr);
  EXPECT_FALSE(waited);
  EXPECT_EQ(failureOf([&] { system().lockDirectory(at("none"), {}); }).kind,
            Kind::kMissingDirectory);
}

TEST_P(SystemContractTest, MayAccessAsTheModesSay) {
  buildTree();
  subject().addFile("run", "#!/bin/sh\n", 0755);
  subject().addFile("norun", "", 0644);
  EXPECT_TRUE(system().mayAccess(at("run"), Access::kExecute));
  EXPECT_FALSE(system().mayAccess(at("norun"), Access::kExecute));
  EXPECT_FALSE(system().mayAccess(at("none"), Access::kExecute));
  EXPECT_TRUE(system().mayAccess(at("f"), Access::kRead));
  EXPECT_TRUE(system().mayAccess(at("sub"), Access::kChangeEntries));
  EXPECT_TRUE(system().mayAccess(at("dirlink"), Access::kChangeEntries));
  EXPECT_FALSE(system().mayAccess(at("f"), Access::kChangeEntries));
  EXPECT_FALSE(system().mayAccess(at("none"), Access::kChangeEntries));
}

// As another user, the modes bind: each row is a call as nobody in a tree
// of root's (or of this process's user when it is not root).
TEST_P(SystemContractTest, ModesBindAnotherUser) {
  subject().addFile("private", "p", 0600);
  subject().addFile("public", "p", 0644);
  subject().addDirectory("closed", 0700);
  subject().addFile("closed/inside", "i");
  subject().addDirectory("open", 0755);
  // The test's directory itself must let nobody through.
  subject().addDirectory("", 0755);
  auto errorOf = [&](const std::function<void()>& call) {
    return [&, call] {
      try {
        call();
      } catch (const SystemError& failure) {
        return failure.error;
      }
      return 0;
    };
  };
  struct Case {
    const char* what;
    std::function<int()> step;
    int expected;
  } cases[] = {
      {"read a private file",
       errorOf([&] { system().openFile(at("private"), OpenMode::kRead); }),
       EACCES},
      {"read a public file",
       errorOf([&] { system().openFile(at("public"), OpenMode::kRead); }), 0},
      {"write a public file",
       errorOf([&] { system().openFile(at("public"), OpenMode::kAppend); }),
       EACCES},
      {"create in a closed directory",
       errorOf([&] { system().openFile(at("open/new"), OpenMode::kCreate); }),
       EACCES},
      {"open beneath a closed directory", errorOf([&] {
         system().openFile(at("closed/inside"), OpenMode::kRead);
       }),
       EACCES},
      {"make a directory in another's", errorOf([&] {
         system().makeDirectory(at("open/d"), 0700, Umask::kApplied);
       }),
       EACCES},
      {"remove from another's directory",
       errorOf([&] { system().removeEntry(at("public")); }), EACCES},
      {"enter a closed directory",
       errorOf([&] { system().changeDirectory(at("closed"), Look::kFollow); }),
       EACCES},
      {"look beneath a closed directory",
       [&] {
         return system().lookAt(at("closed/inside"), Look::kFollow).error;
       },
       EACCES},
      {"list a closed directory",
       [&] {
         std::vector<DirectoryEntry> entries;
         return system().listDirectory(at("closed"), &entries) ? 0 : 1;
       },
       1},
      {"may change entries in another's",
       [&] {
         return system().mayAccess(at("open"), Access::kChangeEntries) ? 1 : 0;
       },
       0},
      {"may read a private file",
       [&] { return system().mayAccess(at("private"), Access::kRead) ? 1 : 0; },
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subject().asNobody(c.step), c.expected) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Both, SystemContractTest, ::testing::ValuesIn(kSubjects),
    [](const ::testing::TestParamInfo<SubjectMaker>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace pellax::testing
