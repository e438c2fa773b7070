// The shared fixture of the end-to-end tests: a sample BBS in a temporary
// directory, and runs of the built programs over it.
//
// Layout of the temporary tree (drive C: maps to root()):
//   PELLAX\PELLAX.CFG     the home directory (environment PELLAX=C:\PELLAX)
//   WORK\                 the work directory
//   RA\                   config.ra, files.ra (environment RA=C:\RA)
//   FDB\HDR|IDX|TXT\      the file database
//   LOGS\PELLAX.LOG       the activity log
//   PELLAX\PELLAX.WRK     the work directories runs have used
//   FILES\...             the areas' directories, as the host file says
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace pellax::testing {

struct RunResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

class HostFixture {
 public:
  HostFixture();

  // The native root of drive C:.
  const std::string& root() const { return tmp_.path(); }
  // root() + "/" + relative.
  std::string at(const std::string& relative) const {
    return tmp_.at(relative);
  }

  // Writes C:\PELLAX\PELLAX.CFG; lines joined with CR LF.
  void writeSettings(const std::vector<std::string>& lines);
  // The usual settings: WORKDIR C:\WORK, LOGFILE C:\LOGS\PELLAX.LOG and the
  // real clamscan with the EICAR signature file, plus extra lines.
  void writeStandardSettings(const std::vector<std::string>& extra = {});

  // Writes the host description and runs `pellax-host make` over it; fails
  // the test when that does not exit 0.
  void makeHost(const std::string& description);
  // The standard host: file base C:\FDB, ZIP unpacked by the real unzip, and
  // the given areas (one "area" line each, "" for an empty record).
  void makeStandardHost(const std::vector<std::string>& areaPaths,
                        const std::string& extraLines = "");

  // Runs build/pellax with args in the tree's environment (PELLAX, RA,
  // PELLAX_DRIVE_C, COMSPEC unset unless given), from the tree's root.
  // fixedTime, when not empty, runs it under faketime at that local time
  // ("2026-03-05 09:07:03").
  RunResult runPellax(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      const std::string& fixedTime = "");
  // As runPellax, with standard output and standard error a pseudo-terminal
  // of the given width (output post-processing off, so the bytes are those
  // PELLAX and its programs wrote) and standard input /dev/null; output is
  // everything read from the terminal until PELLAX has ended.
  RunResult runPellaxOnTerminal(
      const std::vector<std::string>& args,
      const std::map<std::string, std::string>& env = {}, int columns = 200);
  // Runs any program with the tree's environment.
  RunResult run(const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env = {});
  // Starts a program like run() without waiting; finish() waits for it.
  int start(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& env = {});
  RunResult finish(int pid);
  // As start, with standard input from the native path instead of /dev/null
  // (opened for reading and writing, so that a FIFO opens at once); with
  // terminal, in a session of its own whose controlling terminal the input
  // becomes (a pseudo-terminal's slave).
  int startWithInput(const std::vector<std::string>& argv,
                     const std::string& input, bool terminal,
                     const std::map<std::string, std::string>& env = {});

  // The record of the work directories runs have used, relative to root():
  // the one file outside WORK and LOGS that a run writes (the first run in
  // a work directory adds it a line).
  static constexpr char kUseRecord[] = "PELLAX/PELLAX.WRK";
  // Runs pellax once over a pattern that matches nothing, so that the work
  // directory (empty) becomes one a run has used, as it is on a host after
  // its first upload; fails the test unless that ends with 0.
  void useWorkDirectory();

  std::string log() const;                    // the activity log's bytes
  std::vector<std::string> logLines() const;  // split at CR LF
  // The names in a native directory, sorted ("" entries none).
  std::vector<std::string> entries(const std::string& relative) const;

  // Makes a ZIP at the native path with the real zip, from name → content.
  void makeZip(const std::string& relative,
               const std::map<std::string, std::string>& files);
  // The bytes of a ZIP of the files made by makeZip (staged in the tree
  // and removed again).
  std::string zipBytes(const std::map<std::string, std::string>& files);
  // Makes a ZIP with the real zip from the files and symbolic links already
  // in the native directory sourceDir (relative to root()), storing links as
  // links (zip -y); names are taken as given, in order.
  void makeZipOf(const std::string& relative, const std::string& sourceDir,
                 const std::vector<std::string>& names);
  // Writes an executable script (mode 0755) at the native relative path and
  // gives its native path.
  std::string makeScript(const std::string& relative, const std::string& body);
  // The record lines of the activity log, as logRecords() gives them.
  std::vector<std::string> records() const;

  // The EICAR test file's content.
  static std::string eicar();
  // The signature file for clamscan, made at first use with sigtool.
  std::string signatureFile();

  static std::string binary(const std::string& name);

  // The command line that runs script with /bin/sh in a mount namespace of
  // its own, args as its $0 and $@, after the mount that holds the tree is
  // made private there: what script mounts never reaches the machine's
  // namespace. (unshare's own propagation change needs / to be a mount
  // point, which it is not in a chroot.) Exits with 97, mounting nothing,
  // where that mount cannot be made private.
  std::vector<std::string> inMountNamespace(
      const std::string& script, const std::vector<std::string>& args) const;

 private:
  TempDir tmp_;
  std::string signatures_;
};

// Writes the EICAR signature file for ClamAV into directory (made with
// sigtool from the EICAR test file, so its signature is named
// "EICAR.COM") and gives its path; fails the test when sigtool fails.
std::string makeEicarSignatures(const std::string& directory);

// A clamd of the test's own in a directory of its own (its configuration,
// a database holding only the EICAR signature, its socket and its output),
// stopped with SIGTERM and waited for when the object goes.
class TestClamd {
 public:
  // Starts /usr/sbin/clamd in directory (created) and waits up to 60 s for
  // it to answer PING on its socket; nullptr, with a test failure naming
  // why, when it is not installed or does not answer. extraConfig: lines
  // added to its configuration; databases: more signature files for its
  // database, by file name ("body.ndb") and content.
  static std::unique_ptr<TestClamd> start(
      const std::string& directory, const std::string& extraConfig = "",
      const std::map<std::string, std::string>& databases = {});
  ~TestClamd();
  TestClamd(const TestClamd&) = delete;
  TestClamd& operator=(const TestClamd&) = delete;

  const std::string& socket() const { return socket_; }
  // The configuration file, also for clamdscan --config-file.
  const std::string& config() const { return config_; }
  int pid() const { return pid_; }
  // Sends the signal; SIGKILL and SIGTERM are waited for.
  void signal(int signo);

 private:
  TestClamd() = default;
  int pid_ = -1;
  std::string socket_;
  std::string config_;
};

// The record lines of a log (those that begin with a date), without their
// date and time columns.
std::vector<std::string> logRecords(const std::vector<std::string>& lines);
// A record line's columns after the time: the area, the name and the cells
// from the ARCHIVE column on.
std::string recordCells(int area, const std::string& name,
                        const std::string& rest);
// The cells of a file that was unpacked, scanned clean, given no description
// and no comment.
inline constexpr char kCleanFileCells[] =
    "PASS     YES     NO      NO     PASS ";

// How many times part stands in text (a run's output, a log), no two of
// them overlapping.
inline size_t countOf(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The signed 32-bit little-endian value at offset of bytes (a record file
// read whole); out_of_range past the end.
int32_t int32At(const std::string& bytes, size_t offset);

// A loopback port that nothing listens on now: one the system gave to a
// socket that is closed again.
int freePort();

// True when the program is on this machine; tests that need it skip
// otherwise, with a message naming it.
bool haveProgram(const std::string& path);

}  // namespace pellax::testing
