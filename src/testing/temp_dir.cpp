/*
 * Gives tests a scratch directory on the real disk, the means to fill and inspect it, and
 * environment variables that revert by themselves. TempDir and ScopedVariable both save
 * process-wide state when built and put it back when destroyed, so they belong on the stack of the
 * test that needs them. The file helpers mostly report trouble as a test failure and carry on, so
 * a caller may go on with an empty result.
 */
#include "testing/temp_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace pellax::testing {

TempDir::TempDir() {
  startDirectory_ = fs::current_path().string();
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp() replaces the six X in this very buffer, which is
  // why it becomes path_ afterwards.
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/pellax-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
  }
  path_ = pattern;
  // Open to every user, as a host's tree is: an unpacker may run as
  // another user (RUNAS) when the tests run as root.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Every call here takes an error code, since a destructor must not throw.
  fs::current_path(startDirectory_, ec);
  // Give back write access everywhere first, so read-only test trees go too.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory() follows links, so without the second test the permissions of a link's target
    // outside the tree would change. The bits are added before the iterator steps on into the
    // directory.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      ec);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::at(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

// Both open their file close-on-exec: tests that start programs from several
// threads must not hand each other's files to the children.
void writeFile(const std::string& path, std::string_view bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, or the loop would never end.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // close() can be the first to report a failed write, so its result counts too.
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) ADD_FAILURE() << "cannot write " << path;
}

std::string readFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

void makeDirectories(const std::string& path) { fs::create_directories(path); }

bool pathExists(const std::string& path) {
  std::error_code ec;
  // Looks at the link itself, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    fs::file_status status = entry.symlink_status();
    std::string kind = fs::is_symlink(status)     ? "link"
                       : fs::is_directory(status) ? "dir"
                       : fs::is_fifo(status)      ? "fifo"
                       : fs::is_regular_file(status)
                           ? "file " + readFile(entry.path().string())
                           : "other";
    // The key is cut by text alone: with root /t/x, the entry /t/x/a/b becomes a/b.
    entries[entry.path().lexically_relative(root).string()] = kind;
  }
  return entries;
}

void makeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0644) != 0) ADD_FAILURE() << "cannot make " << path;
}

ScopedVariable::ScopedVariable(std::string name, const char* value)
    : name_(std::move(name)) {
  if (const char* old = getenv(name_.c_str())) {
    // Tells a variable that was set but empty from one that was not set, which the destructor must
    // remove again.
    hadValue_ = true;
    oldValue_ = old;
  }
  if (value) {
    setenv(name_.c_str(), value, 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedVariable::~ScopedVariable() {
  if (hadValue_) {
    setenv(name_.c_str(), oldValue_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace pellax::testing
