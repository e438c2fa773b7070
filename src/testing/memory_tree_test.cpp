/*
 * Checks MemoryTree in two ways. A table of failing calls runs both on a MemoryTree and on the
 * kernel, over a like tree in a temporary directory, and both must give the errno in the row. The
 * fixture's tests then look at what succeeds: permissions, links, link counts, times, held
 * directories, set-ID bits and the records. The calls return an errno, 0 for success, and a null
 * first argument goes with the absolute paths while a held directory goes with relative ones.
 */
#include "testing/memory_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace pellax::testing {
namespace {

using Paths = std::vector<std::string>;
using pellax::testing::TempDir;

// A small tree: /a/f (0644, "data"), /a/sub/, /a/link -> f, /a/dead -> none,
// /a/loop -> loop, /a/up -> .., /locked/ (0700) with /locked/g.
class MemoryTreeTest : public ::testing::Test {
 protected:
  // addFile makes /a and /locked on the way with 0755. /locked gets its 0700 from the addDirectory
  // after it, which sets the mode of a directory that stands already.
  MemoryTreeTest() {
    tree_.addFile("/a/f", "data");
    tree_.addDirectory("/a/sub");
    tree_.addLink("/a/link", "f");
    tree_.addLink("/a/dead", "none");
    tree_.addLink("/a/loop", "loop");
    tree_.addLink("/a/up", "..");
    tree_.addFile("/locked/g", "g");
    tree_.addDirectory("/locked", 0700);
    tree_.clearRecords();
  }
  // The errno of opening path to read as the tree's present user, 0 when it opens. The node is
  // dropped, as the callers ask only whether the open passes.
  int openRead(std::string_view path) {
    NodeRef node;
    return tree_.open(nullptr, path, true, false, false, false, false, false, 0,
                      &node);
  }
  MemoryTree tree_;
};

// The failures, each row one call run on a MemoryTree and on the kernel
// over the same tree in a temporary directory: the fake gives the errno the
// kernel gives, or the rows show where it does not.
enum class Call {
  kOpenRead,
  kOpenNoFollow,
  kOpenWrite,
  kCreateExclusive,
  kStatFollow,
  kMakeDirectory,
  kUnlink,
  kRemoveDirectory,
  kRename,
  kLink,
  kChmodLinkItself,
};

// One row: the call, its paths as seen from the tree's root, and the one errno that both sides
// must give. callOnKernel puts the temporary directory in front of the paths.
struct FailureCase {
  const char* what;
  Call call;
  std::string path;
  std::string other;  // rename's and link's second path
  int error;
};

// Some rows rest on Linux's own choices, such as EISDIR for unlink of a directory. The long name
// has 256 bytes, one more than the 255 a name may have. "/b" is empty and a directory, so renaming
// it over "/a" can fail only because "/a" is full.
const FailureCase kFailureCases[] = {
    {"open missing", Call::kOpenRead, "/a/none", "", ENOENT},
    {"open below a file", Call::kOpenRead, "/a/f/x", "", ENOTDIR},
    {"open a dangling link", Call::kOpenRead, "/a/dead", "", ENOENT},
    {"open a loop", Call::kOpenRead, "/a/loop", "", ELOOP},
    {"open a link, no follow", Call::kOpenNoFollow, "/a/link", "", ELOOP},
    {"create exclusive over a dangling link", Call::kCreateExclusive, "/a/dead",
     "", EEXIST},
    {"open a directory to write", Call::kOpenWrite, "/a/sub", "", EISDIR},
    {"a file with a trailing slash", Call::kStatFollow, "/a/f/", "", ENOTDIR},
    {"a link to a file with a trailing slash", Call::kStatFollow, "/a/link/",
     "", ENOTDIR},
    {"mkdir over a file", Call::kMakeDirectory, "/a/f", "", EEXIST},
    {"mkdir over a dangling link", Call::kMakeDirectory, "/a/dead", "", EEXIST},
    {"mkdir in a missing directory", Call::kMakeDirectory, "/none/x", "",
     ENOENT},
    {"mkdir of a long name", Call::kMakeDirectory, "/" + std::string(256, 'n'),
     "", ENAMETOOLONG},
    {"unlink a directory", Call::kUnlink, "/a/sub", "", EISDIR},
    {"unlink missing", Call::kUnlink, "/a/none", "", ENOENT},
    {"rmdir a file", Call::kRemoveDirectory, "/a/f", "", ENOTDIR},
    {"rmdir not empty", Call::kRemoveDirectory, "/a", "", ENOTEMPTY},
    {"rmdir a link to a directory", Call::kRemoveDirectory, "/a/up", "",
     ENOTDIR},
    {"rename a directory into itself", Call::kRename, "/a", "/a/sub/a", EINVAL},
    {"rename a directory over a file", Call::kRename, "/a/sub", "/a/f",
     ENOTDIR},
    {"rename a file over a directory", Call::kRename, "/a/f", "/a/sub", EISDIR},
    {"rename over a full directory", Call::kRename, "/b", "/a", ENOTEMPTY},
    {"rename missing", Call::kRename, "/a/none", "/a/x", ENOENT},
    {"rename into a missing directory", Call::kRename, "/a/f", "/none/f",
     ENOENT},
    {"hard link of a directory", Call::kLink, "/a/sub", "/a/sub2", EPERM},
    {"hard link over a name", Call::kLink, "/a/f", "/a/dead", EEXIST},
    {"chmod of a link itself", Call::kChmodLinkItself, "/a/link", "",
     EOPNOTSUPP},
};

// /a/f, /a/sub/, /a/link -> f, /a/dead -> none, /a/loop -> loop,
// /a/up -> .., /b/ (empty).
void buildFailureTree(MemoryTree& tree) {
  // FailuresAreTheKernels builds the same entries on disk with its own calls, so a change here
  // needs the same change there, or the two sides answer for different trees.
  tree.addFile("/a/f", "data");
  tree.addDirectory("/a/sub");
  tree.addLink("/a/link", "f");
  tree.addLink("/a/dead", "none");
  tree.addLink("/a/loop", "loop");
  tree.addLink("/a/up", "..");
  tree.addDirectory("/b");
}

// Set beside callOnKernel, the flags after the path show their order: read, write, then the pair
// that creates exclusively, then no-follow. The -1 at the end is no errno, so a Call without a
// case here fails its row.
int callOnTree(MemoryTree& t, const FailureCase& c) {
  NodeRef n;
  NodeFacts facts;
  switch (c.call) {
    case Call::kOpenRead:
      return t.open(nullptr, c.path, true, false, false, false, false, false, 0,
                    &n);
    case Call::kOpenNoFollow:
      return t.open(nullptr, c.path, true, false, false, false, true, false, 0,
                    &n);
    case Call::kOpenWrite:
      return t.open(nullptr, c.path, false, true, false, false, false, false, 0,
                    &n);
    case Call::kCreateExclusive:
      return t.open(nullptr, c.path, false, true, true, true, false, false,
                    0644, &n);
    case Call::kStatFollow:
      return t.stat(nullptr, c.path, true, &facts);
    case Call::kMakeDirectory:
      return t.makeDirectory(nullptr, c.path, 0755);
    case Call::kUnlink:
      return t.unlink(nullptr, c.path);
    case Call::kRemoveDirectory:
      return t.removeDirectory(nullptr, c.path);
    case Call::kRename:
      return t.rename(nullptr, c.path, nullptr, c.other);
    case Call::kLink:
      return t.link(nullptr, c.path, nullptr, c.other);
    case Call::kChmodLinkItself:
      return t.changeMode(nullptr, c.path, 0600, false);
  }
  return -1;
}

// The errno of the call on the real system, 0 when it was done.
int callOnKernel(const std::string& root, const FailureCase& c) {
  // For a row without a second path, other is just the root; only rename and link read it.
  const std::string path = root + c.path;
  const std::string other = root + c.other;
  struct stat info;
  int fd = -1;
  int result = -1;
  switch (c.call) {
    case Call::kOpenRead:
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      break;
    case Call::kOpenNoFollow:
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      break;
    case Call::kOpenWrite:
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      break;
    case Call::kCreateExclusive:
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      break;
    case Call::kStatFollow:
      result = ::stat(path.c_str(), &info);
      break;
    case Call::kMakeDirectory:
      result = ::mkdir(path.c_str(), 0755);
      break;
    case Call::kUnlink:
      result = ::unlink(path.c_str());
      break;
    case Call::kRemoveDirectory:
      result = ::rmdir(path.c_str());
      break;
    case Call::kRename:
      result = ::rename(path.c_str(), other.c_str());
      break;
    case Call::kLink:
      // Flags 0 leave a link in the first path unfollowed, so a second name would go to the link
      // itself.
      result = ::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), 0);
      break;
    case Call::kChmodLinkItself:
      result = ::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
      break;
  }
  // Taken before the close below, which may set errno itself.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  // The opens leave result at -1 and the other calls leave fd at -1, so either a valid fd or a
  // result of 0 means the call was done. The saved errno counts only when neither holds.
  return fd >= 0 || result == 0 ? 0 : error;
}

// Both trees are built anew for each row, so a call that wrongly succeeds cannot change what the
// next row finds.
TEST(MemoryTreeFailureTest, FailuresAreTheKernels) {
  for (const FailureCase& c : kFailureCases) {
    MemoryTree tree;
    buildFailureTree(tree);
    int error = callOnTree(tree, c);
    EXPECT_EQ(error, c.error) << c.what << ": " << std::strerror(error);

    TempDir dir;
    // Making a/sub makes a as well, which the file and the links below need.
    makeDirectories(dir.at("a/sub"));
    makeDirectories(dir.at("b"));
    writeFile(dir.at("a/f"), "data");
    // The first pair fixes the element type, and the braced ones after it are converted to that
    // type. The targets are relative, so they are resolved from a/, as in the MemoryTree.
    for (auto [name, target] : {std::pair{"link", "f"},
                                {"dead", "none"},
                                {"loop", "loop"},
                                {"up", ".."}}) {
      ASSERT_EQ(::symlink(target, dir.at(std::string("a/") + name).c_str()), 0);
    }
    errno = 0;
    int kernel = callOnKernel(dir.path(), c);
    EXPECT_EQ(kernel, c.error)
        << c.what << " (kernel): " << std::strerror(kernel);
  }
}

TEST_F(MemoryTreeTest, ModesBindEveryoneButRoot) {
  EXPECT_EQ(openRead("/locked/g"), 0);  // root passes 0700
  // From here on the user owns nothing in the tree and has only the rights of others: none on
  // /locked, and read but no write on /a/f.
  tree_.setUser(1000, 1000);
  EXPECT_EQ(openRead("/locked/g"), EACCES);  // no search in /locked
  EXPECT_EQ(openRead("/a/f"), 0);
  NodeRef node;
  EXPECT_EQ(tree_.open(nullptr, "/a/f", false, true, false, false, false, false,
                       0, &node),
            EACCES);                                 // 0644, root's
  EXPECT_EQ(tree_.unlink(nullptr, "/a/f"), EACCES);  // /a is 0755, root's
  // Changing a mode or an owner is a matter of who owns the file, not of its bits, so the error is
  // EPERM where the calls above give EACCES.
  EXPECT_EQ(tree_.changeMode(nullptr, "/a/f", 0666, true), EPERM);
  EXPECT_EQ(tree_.changeOwner(nullptr, "/a/f", 1000, 1000, true), EPERM);
  // The group's bits bind a member of the group that is not the owner.
  tree_.find("/a/f")->group = 1000;
  // The user is now in the file's group, so the middle digit, 0, decides. The 4 for others would
  // let the read pass but is not consulted.
  tree_.find("/a/f")->mode = 0604;
  EXPECT_EQ(openRead("/a/f"), EACCES);
}

TEST_F(MemoryTreeTest, LinksUpAndDotDotFollowTheTree) {
  NodeFacts facts;
  // /a/up leads to the root, a goes down again, and the last link leads to f, so the inode must be
  // that of /a/f.
  ASSERT_EQ(tree_.stat(nullptr, "/a/up/a/link", true, &facts), 0);
  EXPECT_EQ(facts.inode, tree_.find("/a/f")->inode);
  // ".." at the root stays at the root, "." changes nothing, and "sub/.." comes back to /a.
  ASSERT_EQ(tree_.stat(nullptr, "/../../a/./sub/..", true, &facts), 0);
  EXPECT_EQ(facts.inode, tree_.find("/a")->inode);
  ASSERT_EQ(tree_.stat(nullptr, "/a/link", false, &facts), 0);
  EXPECT_EQ(facts.kind, NodeKind::kLink);
  EXPECT_EQ(facts.size, 1u);  // the target's length, as lstat gives
}

TEST_F(MemoryTreeTest, NamesLinkCountsAndTimesFollowTheChanges) {
  NodeRef a = tree_.find("/a");
  EXPECT_EQ(tree_.factsOf(*a).links, 3u);  // ".", its name, sub's ".."
  // The nodes were made at 1 s on the tree's clock. Setting it to 5 s lets the checks below tell a
  // time that moved from one that did not.
  tree_.setClockNs(5'000'000'000);
  // The second name changes the count of f, and so its change time, and the entries of /a, and so
  // the directory's modification time.
  ASSERT_EQ(tree_.link(nullptr, "/a/f", nullptr, "/a/g"), 0);
  NodeRef f = tree_.find("/a/f");
  EXPECT_EQ(tree_.factsOf(*f).links, 2u);
  EXPECT_EQ(f->changedNs, 5'000'000'000);
  EXPECT_EQ(a->modifiedNs, 5'000'000'000);
  EXPECT_EQ(f->modifiedNs, 1'000'000'000);  // a new name is no write
  tree_.advanceClockNs(1);
  // f holds 4 bytes, so a write at 6 leaves a gap at 4 and 5 that reads as zeros, and the file
  // ends at 7 bytes. It is read back through /a/g to show that both names share one node.
  tree_.writeAt(*f, 6, "!");
  // The length is given because the text holds zero bytes; without it the string would stop after
  // "data".
  EXPECT_EQ(tree_.contents("/a/g"), std::string("data\0\0!", 7));
  EXPECT_EQ(f->modifiedNs, 5'000'000'001);
  // Takes away one name only. /a/g still leads to the node, so the count goes from 2 to 1.
  ASSERT_EQ(tree_.unlink(nullptr, "/a/f"), 0);
  EXPECT_EQ(tree_.factsOf(*f).links, 1u);
  ASSERT_EQ(tree_.makeDirectory(nullptr, "/a/sub2", 0777), 0);
  // The ".." of sub2 is one more link to /a, which had 3.
  EXPECT_EQ(tree_.factsOf(*a).links, 4u);
  EXPECT_EQ(tree_.find("/a/sub2")->mode, 0755u);  // the umask's 022 off
}

// A held directory keeps meaning the directory it held, as a descriptor
// does: renamed, it is reached still; removed, nothing is found or made in
// it.
TEST_F(MemoryTreeTest, AHeldDirectoryIsTheOneHeld) {
  NodeRef sub;
  ASSERT_EQ(tree_.openDirectory(nullptr, "/a/sub", true, &sub), 0);
  ASSERT_EQ(tree_.rename(nullptr, "/a/sub", nullptr, "/moved"), 0);
  // A new directory now stands at the old path. If the held node were looked up again by name,
  // "new" would land here and not in /moved.
  ASSERT_EQ(tree_.makeDirectory(nullptr, "/a/sub", 0755), 0);
  NodeRef made;
  ASSERT_EQ(
      tree_.open(sub, "new", false, true, true, true, true, false, 0644, &made),
      0);
  EXPECT_TRUE(tree_.find("/moved/new"));
  EXPECT_FALSE(tree_.find("/a/sub/new"));
  EXPECT_EQ(tree_.pathOf(*sub), "/moved");
  NodeFacts facts;
  // ".." follows the move: the parent was /a and is now the root.
  ASSERT_EQ(tree_.stat(sub, "..", true, &facts), 0);
  EXPECT_EQ(facts.inode, tree_.root()->inode);

  // /moved must be empty before it can be removed, or removeDirectory would give ENOTEMPTY.
  ASSERT_EQ(tree_.unlink(sub, "new"), 0);
  ASSERT_EQ(tree_.removeDirectory(nullptr, "/moved"), 0);
  // The NodeRef keeps the node alive after its name is gone, but nothing can be made in it, and
  // even ".." is not found.
  EXPECT_EQ(tree_.makeDirectory(sub, "x", 0755), ENOENT);
  EXPECT_EQ(tree_.stat(sub, "..", true, &facts), ENOENT);
  // The old element shows that list empties the vector first and does not append to it.
  std::vector<std::string> names = {"stale"};
  EXPECT_EQ(tree_.list(*sub, &names), 0);
  EXPECT_TRUE(names.empty());
}

// Root makes the change here, and the bits go even so: 04755 becomes 0755 and 02775 becomes 0775.
// In 02664 the group's digit is 6, without execute, so the 02000 stays, and a directory keeps it
// in any case.
TEST_F(MemoryTreeTest, SetIdBitsGoWithAChangeOfOwner) {
  tree_.addFile("/s/uid", "", 04755);
  tree_.addFile("/s/gid-exec", "", 02775);
  tree_.addFile("/s/gid-lock", "", 02664);
  tree_.addDirectory("/s/dir", 02775);
  for (const char* name : {"uid", "gid-exec", "gid-lock", "dir"}) {
    std::string path = std::string("/s/") + name;
    ASSERT_EQ(tree_.changeOwner(nullptr, path, 7, 7, true), 0) << path;
  }
  EXPECT_EQ(tree_.find("/s/uid")->mode, 0755u);
  EXPECT_EQ(tree_.find("/s/gid-exec")->mode, 0775u);
  // Set-group-ID without group execute marks mandatory locking: it stays.
  EXPECT_EQ(tree_.find("/s/gid-lock")->mode, 02664u);
  EXPECT_EQ(tree_.find("/s/dir")->mode, 02775u);
}

TEST_F(MemoryTreeTest, RecordsWhatWasLookedAtOpenedListedAndWritten) {
  NodeFacts facts;
  // A look is recorded under the path that was asked for, whether it fails or not, so /a/link
  // appears below and not the /a/f it leads to.
  EXPECT_EQ(tree_.stat(nullptr, "/a/none", true, &facts), ENOENT);
  EXPECT_EQ(tree_.stat(nullptr, "/a/link", true, &facts), 0);
  EXPECT_EQ(openRead("/a/f"), 0);
  std::vector<std::string> names;
  // The expected names are in order and without "." and "..". The find in this call leaves no
  // trace in looked().
  EXPECT_EQ(tree_.list(*tree_.find("/a"), &names), 0);
  EXPECT_EQ(names, (Paths{"dead", "f", "link", "loop", "sub", "up"}));
  // A rename writes both names, the old one first.
  EXPECT_EQ(tree_.rename(nullptr, "/a/f", nullptr, "/a/sub/f"), 0);
  EXPECT_EQ(tree_.looked(), (Paths{"/a/none", "/a/link"}));
  EXPECT_EQ(tree_.opened(), (Paths{"/a/f"}));
  EXPECT_EQ(tree_.listed(), (Paths{"/a"}));
  EXPECT_EQ(tree_.written(), (Paths{"/a/f", "/a/sub/f"}));
  tree_.clearRecords();
  EXPECT_TRUE(tree_.looked().empty() && tree_.written().empty());
}

}  // namespace
}  // namespace pellax::testing
