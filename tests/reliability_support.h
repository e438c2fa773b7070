// Helpers of the fault, kill, hostile-input and load tests: stub programs,
// a ZIP writer that can put any name and any link into an archive, a
// snapshot of a directory tree, size-limited tmpfs mounts and waits with a
// deadline.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace pellax::testing {

// Writes an executable /bin/sh script at host.at(relative) with the body
// after the "#!/bin/sh" line; gives its native path.
std::string writeStub(HostFixture& host, const std::string& relative,
                      const std::string& body);

// One entry of a stored (uncompressed) ZIP. A link entry carries the link
// target as its data and the Unix mode of a symbolic link, which unzip
// restores as a link.
struct ZipEntry {
  std::string name;
  std::string data;
  bool link = false;
};

// The bytes of a ZIP archive holding the entries as written, names byte for
// byte (no check of any kind), with CRC-32 and sizes filled in.
std::string storedZip(const std::vector<ZipEntry>& entries);

// The bytes of an ARJ archive holding the entries (links not supported) as
// stored files, names byte for byte, with every header's CRC-32 filled in.
std::string storedArj(const std::vector<ZipEntry>& entries);

// Every entry under root (relative path → type, mode, size, content or link
// target), links never followed. Paths under one of the skipped relative
// prefixes are left out.
std::map<std::string, std::string> snapshotTree(
    const std::string& root, const std::vector<std::string>& skipped = {});

// The differences of two snapshots, one line per path ("+ p", "- p",
// "~ p"); empty when equal.
std::vector<std::string> treeChanges(
    const std::map<std::string, std::string>& before,
    const std::map<std::string, std::string>& after);

// A tmpfs of `bytes` mounted on an existing directory for the object's
// life. ok() is false when this process cannot mount (not root, or no
// permission in this container); why() then says so.
class TmpfsMount {
 public:
  TmpfsMount(std::string directory, uint64_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string directory_;
  bool mounted_ = false;
  std::string why_;
};

// Fills the file system that holds directory with a file until a write
// fails; gives the number of bytes that fitted and removes the file.
uint64_t freeBytesByFilling(const std::string& directory);

// Waits for a child started by HostFixture::start for at most seconds; on
// time-out kills it with SIGKILL and gives nullopt. Otherwise its exit code
// as HostFixture::finish gives it, and its output through *output.
std::optional<int> finishWithin(HostFixture& host, pid_t pid, double seconds,
                                std::string* output = nullptr);

// Waits, for at most seconds, until the native file holds the text; true
// when it came.
bool waitForText(const std::string& path, const std::string& text,
                 double seconds);

// pellax-host check N over the host's database.
RunResult checkDatabase(HostFixture& host, int area);

// Ids of running processes whose command line holds the text.
std::vector<pid_t> processesWithCommandLine(const std::string& text);

// The number of open descriptors of a process and its VmHWM in KiB, read
// from /proc; nullopt when the process is gone.
struct ProcessUsage {
  int descriptors = 0;
  long highWaterKiB = 0;
};
std::optional<ProcessUsage> usageOf(pid_t pid);

}  // namespace pellax::testing
