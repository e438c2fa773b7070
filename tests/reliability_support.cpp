/*
 * Builds test inputs (stub scripts, stored ARJ and ZIP archives) and observes what a run did to
 * files, disk space and processes. A test takes a snapshot of a tree before and after a run, each
 * entry reduced to one descriptive string, and compares the two maps to get a list of changed
 * paths. Waits poll against a steady-clock deadline, so a hung child cannot block a test forever.
 * Process checks read /proc and therefore need Linux. The functions share no global state, but
 * finishWithin relies on an output file inside the host fixture.
 */
#include "reliability_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "base/coding.h"
#include "base/crc32.h"
#include "base/stored_zip.h"

namespace fs = std::filesystem;

namespace pellax::testing {

namespace {

// Gives a string that is only compared for equality. Because st_mode includes the file type bits,
// a file replaced by a directory of the same name shows as a change. An entry that vanishes
// between listing and lstat becomes "gone" instead of failing the walk.
std::string describe(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "gone";
  std::ostringstream text;
  text << std::oct << st.st_mode << std::dec << " ";
  // A directory's size is the file system's own count (tmpfs counts its
  // entries): only its entries, listed apart, say what changed.
  if (!S_ISDIR(st.st_mode)) text << st.st_size << " ";
  if (S_ISLNK(st.st_mode)) {
    text << "-> " << fs::read_symlink(path).string();
  } else if (S_ISREG(st.st_mode)) {
    // Content is read for regular files only; opening a FIFO, for example, could block until a
    // writer appears.
    text << readFile(path.string());
  }
  return text.str();
}

}  // namespace

std::string writeStub(HostFixture& host, const std::string& relative,
                      const std::string& body) {
  std::string path = host.at(relative);
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  // chmod sets exactly this mode, whatever the umask is.
  chmod(path.c_str(), 0755);
  return path;
}

// ARJ layout, every number little-endian:
//   header    0x60 0xEA, basic header size (2), basic header, its CRC-32 (4),
//             first extended header size (2, here 0)
//   basic     first_hdr_size (1, 30: the fixed part), archiver version (1),
//             version to extract (1), host OS (1, 0 = DOS), flags (1),
//             method (1, 0 = stored; the main header: security version),
//             file type (1, 0 = binary; the main header: 2), reserved (1),
//             date-time (4, DOS), compressed size (4), original size (4),
//             CRC-32 of the data (4), filespec position (2), access mode (2),
//             first and last chapter (1 + 1), then the name and the comment,
//             each ending with a zero byte
//   a main header, a header and the data per entry, and a header whose
//   basic header size is 0 at the end.
namespace {

std::string arjHeader(uint8_t fileType, const std::string& name, uint32_t size,
                      uint32_t dataCrc) {
  // A DOS date holds the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day
  // below. The shift by 16 leaves the time half zero, midnight. Being constant, it makes equal
  // entries give equal bytes.
  const uint32_t dosDateTime = ((46u << 9) | (1u << 5) | 1u) << 16;
  std::string basic;
  // Counts from this byte through the two chapter bytes: 8 single bytes, 4 numbers of 4 bytes, 2
  // of 2 bytes and 2 more single bytes make 30. It must change if a fixed field is added.
  basic += static_cast<char>(30);  // first_hdr_size
  basic += static_cast<char>(11);  // archiver version
  basic += static_cast<char>(1);   // version to extract
  basic += static_cast<char>(0);   // DOS
  basic += static_cast<char>(0);   // flags
  basic += static_cast<char>(0);   // method: stored
  basic += static_cast<char>(fileType);
  basic += static_cast<char>(0);  // reserved
  putFixed32(&basic, dosDateTime);
  // The size is written twice because stored data has equal compressed and original sizes.
  putFixed32(&basic, size);
  putFixed32(&basic, size);
  putFixed32(&basic, dataCrc);
  putFixed16(&basic, 0);     // filespec position
  putFixed16(&basic, 0x20);  // access mode: archive
  basic += static_cast<char>(0);
  basic += static_cast<char>(0);
  basic += name;
  basic += '\0';
  basic += '\0';  // no comment
  std::string out = "\x60\xEA";
  // Covers the fixed part, the name and two zero bytes: a name of 5 characters gives 30 + 5 + 2 =
  // 37. The field has 16 bits, so the basic header must stay below 65536 bytes.
  putFixed16(&out, static_cast<uint16_t>(basic.size()));
  out += basic;
  putFixed32(&out, crc32(basic));
  putFixed16(&out, 0);  // no extended header
  return out;
}

}  // namespace

std::string storedArj(const std::vector<ZipEntry>& entries) {
  std::string out = arjHeader(2, "HOSTILE.ARJ", 0, 0);
  for (const ZipEntry& entry : entries) {
    out += arjHeader(0, entry.name, static_cast<uint32_t>(entry.data.size()),
                     crc32(entry.data));
    out += entry.data;
  }
  out += "\x60\xEA";
  putFixed16(&out, 0);
  return out;
}

std::string storedZip(const std::vector<ZipEntry>& entries) {
  std::vector<StoredZipEntry> stored;
  for (const ZipEntry& entry : entries) {
    // The upper octal digits give the Unix file type: 0120000 is a symbolic link, 0100000 a
    // regular file.
    stored.push_back(
        {entry.name, entry.data, entry.link ? 0120777u : 0100644u});
  }
  return pellax::storedZip(stored);
}

std::map<std::string, std::string> snapshotTree(
    const std::string& root, const std::vector<std::string>& skipped) {
  std::map<std::string, std::string> snapshot;
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(
      root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string relative = fs::relative(it->path(), root).string();
    bool skip = false;
    for (const std::string& prefix : skipped) {
      // The added slash keeps the match on whole path components: the prefix "data" skips "data/x"
      // but not "database".
      if (relative == prefix || relative.rfind(prefix + "/", 0) == 0) {
        skip = true;
      }
    }
    if (skip) {
      // Stops the walk from descending into a skipped directory. An error set here does not end
      // the loop, since the increment after continue sets ec anew.
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        it.disable_recursion_pending();
      }
      continue;
    }
    snapshot[relative] = describe(it->path());
  }
  return snapshot;
}

// Removals and changes come first in path order, then additions. From {a:1, b:2} to {b:3, c:4} the
// result is "- a", "~ b", "+ c".
std::vector<std::string> treeChanges(
    const std::map<std::string, std::string>& before,
    const std::map<std::string, std::string>& after) {
  std::vector<std::string> changes;
  for (const auto& [path, what] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      changes.push_back("- " + path);
    } else if (found->second != what) {
      changes.push_back("~ " + path);
    }
  }
  for (const auto& [path, what] : after) {
    if (!before.count(path)) changes.push_back("+ " + path);
  }
  return changes;
}

TmpfsMount::TmpfsMount(std::string directory, uint64_t bytes)
    : directory_(std::move(directory)) {
  if (geteuid() != 0) {
    why_ = "mounting a size-limited tmpfs needs root";
    return;
  }
  std::string options = "size=" + std::to_string(bytes);
  if (mount("tmpfs", directory_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = std::string("cannot mount a tmpfs here: ") + strerror(errno);
    return;
  }
  // Set only after mount succeeds, so the destructor never unmounts something this object did not
  // mount.
  mounted_ = true;
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH takes the mount out of the tree at once, even if a process still holds a file open
  // there; a plain unmount would fail as busy.
  if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
}

uint64_t freeBytesByFilling(const std::string& directory) {
  std::string path = directory + "/filler";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  uint64_t total = 0;
  char block[512] = {};
  while (true) {
    ssize_t n = write(fd, block, sizeof block);
    if (n <= 0) break;
    // Adds what write reports, not the block size, because the last write before the disk is full
    // may be short.
    total += static_cast<uint64_t>(n);
  }
  close(fd);
  unlink(path.c_str());
  return total;
}

std::optional<int> finishWithin(HostFixture& host, pid_t pid, double seconds,
                                std::string* output) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (true) {
    // Polled before the deadline is checked, so a child that has already ended is collected even
    // when the time is up.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie remains. On this path *output is left untouched.
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string outPath = host.at("run-output.txt");
  if (output) *output = readFile(outPath);
  fs::remove(outPath);
  // Exit codes end at 255, so 1000 plus the signal number cannot collide with one: death by
  // SIGKILL (9) gives 1009.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

bool waitForText(const std::string& path, const std::string& text,
                 double seconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // The file may not exist yet while the writer starts up, which counts as not found so far. The
    // whole file is read again on each round, so text written in pieces is still found.
    if (fs::exists(path) && readFile(path).find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

RunResult checkDatabase(HostFixture& host, int area) {
  return host.run(
      {HostFixture::binary("pellax-host"), "check", std::to_string(area)});
}

// The kernel separates arguments with zero bytes, so the text should lie within one argument:
// "check 3" does not match the arguments "check" and "3".
std::vector<pid_t> processesWithCommandLine(const std::string& text) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    // Skips entries of /proc that are not processes, such as "self", where strtol stops before the
    // end of the name.
    if (*end != '\0' || pid <= 0) continue;
    // A process may end while it is read (ESRCH): it has no command line.
    std::string cmdline;
    int fd =
        ::open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(),
               O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[4096];
    ssize_t got;
    // Reads to the end before searching, so a match across two buffers is not missed.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
      cmdline.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (cmdline.find(text) != std::string::npos) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return found;
}

std::optional<ProcessUsage> usageOf(pid_t pid) {
  std::string base = "/proc/" + std::to_string(pid);
  ProcessUsage usage;
  std::error_code ec;
  for (auto it = fs::directory_iterator(base + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++usage.descriptors;
  }
  if (ec) return std::nullopt;
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The offset 6 is the length of "VmHWM:"; atol skips the blanks after it and stops at the
    // unit.
    if (line.rfind("VmHWM:", 0) == 0)
      usage.highWaterKiB = atol(line.c_str() + 6);
  }
  // A zombie still has a /proc entry but no VmHWM line, so it is treated as gone.
  if (usage.highWaterKiB == 0) return std::nullopt;
  return usage;
}

}  // namespace pellax::testing
