/*
 * Builds a throwaway native tree that stands for a drive C:, runs pellax and its helper programs
 * against it, and hands back exit codes, output and logs for tests to check. The constructor makes
 * the directories, a test then writes the settings, host files and archives it needs, and a run
 * comes last. Runs without a terminal go through startWithInput and finish, which share one output
 * file in the root, so they must not overlap in one tree; runPellaxOnTerminal reads a
 * pseudoterminal instead. TestClamd starts a private clamd and owns its process until that is
 * reaped.
 */
#include "host_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/coding.h"

extern char** environ;

namespace fs = std::filesystem;

namespace pellax::testing {

namespace {

// Splits at CR LF and drops the separators. A closing CR LF adds no empty line, and a last line
// without one is kept: "a\r\n\r\nb" gives "a", "" and "b". A lone LF stays inside its line.
std::vector<std::string> splitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Runs argv (a full program path first) in directory with the test's own
// environment; gives its exit status, -1 when it did not end normally.
int runIn(const std::string& directory, std::vector<std::string> argv) {
  std::vector<char*> cargs;
  // The pointers lead into the by-value argv, so they stay good until the spawn returns; the array
  // must end in a null pointer.
  for (std::string& s : argv) cargs.push_back(s.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The change of directory happens in the child, so the test's own working directory stays as it
  // was.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid;
  int rc =
      posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without a child, pid was never set, so nothing may be waited for.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts argv in directory with the test's environment, standard input
// /dev/null and standard output and error into outPath; gives its pid, -1
// when it cannot be started.
pid_t spawnWithOutput(const std::string& directory,
                      std::vector<std::string> argv,
                      const std::string& outPath) {
  std::vector<char*> cargs;
  for (std::string& s : argv) cargs.push_back(s.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Descriptor 2 must be copied after 1 has been opened. Both then share one file offset, so
  // output and errors follow each other instead of overwriting.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid;
  int rc =
      posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// As spawnWithOutput, waited for: its exit status, -1 when it did not end
// normally.
int runWithOutput(const std::string& directory, std::vector<std::string> argv,
                  const std::string& outPath) {
  pid_t pid = spawnWithOutput(directory, std::move(argv), outPath);
  if (pid < 0) return -1;
  int status = 0;
  // A signal can interrupt the wait before the child ends; the wait is then taken up again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when a clamd listens on the socket and answers PING.
bool answersPing(const std::string& socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // Copies the path with a closing NUL and cuts one that is too long for sun_path.
  snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // A clamd that accepts the connection but stays silent ends the read after five seconds, so the
  // caller's polling loop can go on to its own checks.
  timeval wait = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string reply;
  // The leading z asks clamd for the form in which command and reply end with a NUL. The six bytes
  // are the five letters and the literal's own NUL.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, "zPING", 6) == 6) {
    char buffer[64];
    ssize_t got;
    // The reply may come in pieces, so reading goes on until clamd closes the connection, an error
    // or the timeout.
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
      reply.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  // The length 5 takes in the NUL after the four letters; a plain "PONG" would compare unequal.
  return reply == std::string("PONG", 5);
}

}  // namespace

// Keeps the lines that open with a date and time and cuts that stamp off. The pattern matches
// exactly 17 characters, as in " 05-Mar  12:34:56" (7 for the day and month, 2 blanks, 8 for the
// time), which is why substr(17) starts right behind it. Other lines are left out.
std::vector<std::string> logRecords(const std::vector<std::string>& lines) {
  static const std::regex date(R"(^ \d\d-[A-Z][a-z][a-z]  \d\d:\d\d:\d\d)");
  std::vector<std::string> records;
  for (const std::string& line : lines) {
    if (std::regex_search(line, date)) records.push_back(line.substr(17));
  }
  return records;
}

// Gives the text a log record should have after its stamp: area right-aligned in 3 columns, name
// right-aligned in 12, then rest from column 26 on (3 + 3 + 3 + 12 + 5). The name "NEW.ZIP" thus
// gets five more blanks in front. A wider name shifts rest to the right.
std::string recordCells(int area, const std::string& name,
                        const std::string& rest) {
  char head[64];
  snprintf(head, sizeof head, "   %3d   %12s     ", area, name.c_str());
  return head + rest;
}

bool haveProgram(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

// Binds to port 0, so the kernel picks an unused loopback port, and getsockname reads back which.
// The socket is closed before the return, so the port is not held for the caller.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  close(fd);
  return ntohs(address.sin_port);
}

std::string HostFixture::binary(const std::string& name) {
  return std::string(PELLAX_BINARY_DIR) + "/" + name;
}

// Gives a command line that runs script in a mount namespace of its own. The mount that holds the
// root is made private first, so what the script mounts below it does not spread back to the
// machine. Status 97 tells that this preparation failed. With sh -c the first of args becomes $0
// and the next $1. The root stands in single quotes, so its path must hold none.
std::vector<std::string> HostFixture::inMountNamespace(
    const std::string& script, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {
      "/usr/bin/unshare",
      "--mount",
      "--propagation",
      "unchanged",
      "/bin/sh",
      "-c",
      "m=$(findmnt -n -o TARGET -T '" + root() +
          "') && mount --make-rprivate \"$m\" || exit 97\n" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

HostFixture::HostFixture() {
  for (const char* dir : {"PELLAX", "WORK", "RA", "FDB/HDR", "FDB/IDX",
                          "FDB/TXT", "LOGS", "FILES"}) {
    makeDirectories(at(dir));
  }
}

void HostFixture::writeSettings(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  writeFile(at("PELLAX/PELLAX.CFG"), text);
}

// The extra lines follow the three standard ones. The first call also makes the signature file,
// which needs sigtool.
void HostFixture::writeStandardSettings(const std::vector<std::string>& extra) {
  std::vector<std::string> lines = {
      "WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
      "SCANNER /usr/bin/clamscan --no-summary -r --alert-exceeds-max "
      "--disable-cache -d " +
          signatureFile()};
  lines.insert(lines.end(), extra.begin(), extra.end());
  writeSettings(lines);
}

// Has pellax-host build the host's files from the description. A failed ASSERT leaves just this
// method, so a calling test goes on unless it checks for the failure itself.
void HostFixture::makeHost(const std::string& description) {
  writeFile(at("host.txt"), description);
  RunResult made = run({binary("pellax-host"), "make", at("host.txt")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

// An empty path writes an area line without a directory: {"C:\\FILES\\UP", ""} gives "area
// C:\FILES\UP" and then "area". The extra lines come after the areas.
void HostFixture::makeStandardHost(const std::vector<std::string>& areaPaths,
                                   const std::string& extraLines) {
  std::string text =
      "filebase C:\\FDB\n"
      "archiver ZIP /usr/bin/unzip -o -qq @\n";
  for (const std::string& path : areaPaths) {
    text += path.empty() ? "area\n" : "area " + path + "\n";
  }
  text += extraLines;
  makeHost(text);
}

RunResult HostFixture::runPellax(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 const std::string& fixedTime) {
  std::vector<std::string> argv;
  std::map<std::string, std::string> vars = env;
  if (!fixedTime.empty()) {
    // faketime's library for pellax alone: preloaded by a path relative to
    // the tree's root, where pellax starts. Its programs start in the work
    // directory, where the path names nothing, so the loader leaves them
    // with the real clock (a confined unpacker could not open faketime's
    // shared clock in /dev/shm anyway).
    std::string library = at("FAKETIME.SO");
    // A second run in the same tree finds the link already there, and create_symlink would throw
    // on it.
    if (!fs::is_symlink(library)) {
      fs::create_symlink("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                         library);
    }
    vars["LD_PRELOAD"] = "./FAKETIME.SO";
    // The @ lets the clock start at fixedTime and run on; without it faketime would hold the time
    // still.
    vars["FAKETIME"] = "@" + fixedTime;
    // The library comes ahead of a sanitized build's runtime.
    const char* asan = getenv("ASAN_OPTIONS");
    // Options of the test's own environment are kept in front, so "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". A value the caller passed in env stays as it is,
    // since emplace does not replace.
    vars.emplace("ASAN_OPTIONS",
                 std::string(asan && *asan ? std::string(asan) + ":" : "") +
                     "verify_asan_link_order=0");
  }
  argv.push_back(binary("pellax"));
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, vars);
}

// Runs pellax with output and errors on a new pseudoterminal of 24 rows and the given width, and
// standard input from /dev/null. The result holds the bytes read from the master side;
// run-output.txt is not used.
RunResult HostFixture::runPellaxOnTerminal(
    const std::vector<std::string>& args,
    const std::map<std::string, std::string>& env, int columns) {
  RunResult result;
  int master = -1, slave = -1;
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << strerror(errno);
    return result;
  }
  struct termios mode;
  tcgetattr(slave, &mode);
  // With output processing on, the terminal would turn each LF into CR LF; off, the test sees the
  // bytes as pellax wrote them.
  mode.c_oflag &= ~OPOST;
  tcsetattr(slave, TCSANOW, &mode);
  // The child must not inherit the master side, or it would hold its own terminal open from the
  // other end.
  fcntl(master, F_SETFD, FD_CLOEXEC);

  std::map<std::string, std::string> vars = env;
  std::vector<std::string> strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // Variables from the shell that started the tests must not steer pellax, so these are dropped
    // and set anew below.
    if (name.rfind("PELLAX", 0) == 0 || name == "RA" || name == "COMSPEC") {
      continue;
    }
    // A name the caller gives is left out here, so it appears once in the environment, or not at
    // all when its value is "<unset>".
    if (!vars.count(name)) strings.push_back(entry);
  }
  // emplace leaves a value from the caller alone, so these three are defaults.
  vars.emplace("PELLAX", "C:\\PELLAX");
  vars.emplace("RA", "C:\\RA");
  vars.emplace("PELLAX_DRIVE_C", root());
  for (const auto& [name, value] : vars) {
    if (value != "<unset>") strings.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& text : strings) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {binary("pellax")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (std::string& text : argv) cargs.push_back(text.data());
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, slave);
  posix_spawn_file_actions_addchdir_np(&actions, root().c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own cuts the child off from the test's controlling terminal. The
  // pseudoterminal is handed over as a copied descriptor, not opened in the child, so this does
  // not make it the controlling one.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid;
  int rc = posix_spawn(&pid, cargs[0], &actions, &attributes, cargs.data(),
                       envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the test itself held the slave side, the read below would never see the end.
  close(slave);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start pellax";
    close(master);
    return result;
  }
  // Read until every writer of the terminal has gone (EIO on Linux).
  char buffer[4096];
  // The reading comes before waitpid: a child that filled the terminal's buffer would block in its
  // write, and a test already waiting for it would never return.
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is put above the exit statuses, which end at 255: SIGKILL, 9, gives 1009.
  result.exitCode =
      WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return result;
}

RunResult HostFixture::run(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
  return finish(start(argv, env));
}

// Starts without a terminal and with /dev/null as input; the pid must go to finish, which reaps
// the process and collects its output.
int HostFixture::start(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env) {
  return startWithInput(argv, "", false, env);
}

// Starts argv in the root and returns its pid, or -1 with a test failure recorded. An empty input
// means /dev/null; otherwise it is a path the child opens. With terminal set, that path is meant
// to name a terminal, which becomes the child's controlling one.
int HostFixture::startWithInput(const std::vector<std::string>& argv,
                                const std::string& input, bool terminal,
                                const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (name.rfind("PELLAX", 0) == 0 || name == "RA" || name == "COMSPEC") {
      continue;
    }
    vars[name] = entry.substr(eq + 1);
  }
  vars["PELLAX"] = "C:\\PELLAX";
  vars["RA"] = "C:\\RA";
  vars["PELLAX_DRIVE_C"] = root();
  // The caller's values come last and so win over the test's environment and the three defaults;
  // the value "<unset>" removes the variable altogether.
  for (const auto& [name, value] : env) vars[name] = value;

  std::vector<std::string> envStrings;
  for (const auto& [name, value] : vars) {
    if (value != "<unset>") envStrings.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (std::string& s : args) cargs.push_back(s.data());
  cargs.push_back(nullptr);

  std::string outPath = at("run-output.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // posix_spawn makes the new session before it carries out the file actions. The child is then a
  // session leader without a terminal when it opens input, and on Linux that open gives it the
  // terminal as its controlling one.
  if (terminal) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, root().c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, cargs[0], &actions, &attributes, cargs.data(),
                       envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return -1;
  }
  return pid;
}

// Waits for the process, then reads its output and removes the file, so that a later look at the
// root does not find it. For the -1 of a failed start it returns an untouched RunResult. Programs
// the process left running are not waited for.
RunResult HostFixture::finish(int pid) {
  RunResult result;
  if (pid < 0) return result;
  std::string outPath = at("run-output.txt");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode =
      WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  result.output = readFile(outPath);
  fs::remove(outPath);
  return result;
}

// Lets pellax take the configured work directory without giving it an upload: the pattern names
// files the fixture does not create. The settings must be written before. Afterwards the directory
// is in the record of used ones, so a later run accepts it even when it holds files.
void HostFixture::useWorkDirectory() {
  RunResult run = runPellax({"C:\\PELLAX\\NOTHING*.ZIP"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
}

std::string HostFixture::log() const { return readFile(at("LOGS/PELLAX.LOG")); }

std::vector<std::string> HostFixture::logLines() const {
  return splitCrLf(log());
}

// Lists the names directly inside a directory, subdirectories included, in byte order, so capitals
// come before small letters. A directory that is missing or cannot be opened gives an empty list
// too, so an empty result does not prove that it exists.
std::vector<std::string> HostFixture::entries(
    const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(at(relative), ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Writes the files into a staging directory and zips them from there, so the entries carry the
// bare names given, in the map's order. zip adds to an archive that already exists, so a new one
// needs an unused path.
void HostFixture::makeZip(const std::string& relative,
                          const std::map<std::string, std::string>& files) {
  std::string staging = at("zip-staging");
  // A failed zip leaves this method before the last remove_all; clearing here keeps its files from
  // lingering into the next call.
  fs::remove_all(staging);
  makeDirectories(staging);
  std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-X", at(relative)};
  for (const auto& [name, content] : files) {
    writeFile(staging + "/" + name, content);
    argv.push_back(name);
  }
  // zip does not create the directory of its archive.
  makeDirectories(fs::path(at(relative)).parent_path().string());
  ASSERT_EQ(runIn(staging, argv), 0) << "zip failed for " << relative;
  fs::remove_all(staging);
}

std::string HostFixture::zipBytes(
    const std::map<std::string, std::string>& files) {
  makeZip("staging.zip", files);
  std::string bytes = readFile(at("staging.zip"));
  // Removed so that the next call starts a new archive instead of adding to this one.
  fs::remove(at("staging.zip"));
  return bytes;
}

// The check subtracts rather than computing offset + 4, which could wrap for a huge offset. With
// 10 bytes, offset 6 is the last one accepted; 7 leaves three bytes and throws.
int32_t int32At(const std::string& bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4)
    throw std::out_of_range("int32At: no four bytes at offset " +
                            std::to_string(offset));
  return decodeFixedSigned32(bytes.data() + offset);
}

// Zips files that already lie in the tree, named relative to sourceDir. With -y a symbolic link is
// stored as a link, not as the file it points to. Without -r a directory's name adds its own entry
// but not its contents.
void HostFixture::makeZipOf(const std::string& relative,
                            const std::string& sourceDir,
                            const std::vector<std::string>& names) {
  makeDirectories(fs::path(at(relative)).parent_path().string());
  std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-X", "-y",
                                   at(relative)};
  argv.insert(argv.end(), names.begin(), names.end());
  ASSERT_EQ(runIn(at(sourceDir), argv), 0) << "zip failed for " << relative;
}

std::string HostFixture::makeScript(const std::string& relative,
                                    const std::string& body) {
  std::string path = at(relative);
  writeFile(path, body);
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> HostFixture::records() const {
  return logRecords(logLines());
}

// The standard EICAR test string, 68 characters; the doubled backslash is one character in the
// result. The signatures are made from exactly these bytes, so an added line end would no longer
// match them.
std::string HostFixture::eicar() {
  return "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+"
         "H*";
}

// Made at the first call and remembered, so one fixture runs sigtool once.
std::string HostFixture::signatureFile() {
  if (signatures_.empty()) signatures_ = makeEicarSignatures(root());
  return signatures_;
}

// sigtool prints a signature with the sample's MD5 and size, and runWithOutput catches that in
// eicar.hdb. Such a signature matches a whole file, not the string inside a larger one. The sample
// is deleted afterwards, so the directory keeps the signatures alone.
std::string makeEicarSignatures(const std::string& directory) {
  std::string sample = directory + "/eicar-sample/EICAR.COM";
  writeFile(sample, HostFixture::eicar());
  std::string signatures = directory + "/eicar.hdb";
  int made = runWithOutput(directory, {"/usr/bin/sigtool", "--md5", sample},
                           signatures);
  EXPECT_EQ(made, 0) << "sigtool --md5 failed";
  fs::remove_all(directory + "/eicar-sample");
  return signatures;
}

// Writes a database and a configuration into directory, starts clamd and returns once it answers.
// A null result means that a test failure has already been recorded, so the caller has to check
// before use. extraConfig is appended as it stands and needs its own line ends.
std::unique_ptr<TestClamd> TestClamd::start(
    const std::string& directory, const std::string& extraConfig,
    const std::map<std::string, std::string>& databases) {
  const std::string program = "/usr/sbin/clamd";
  if (!haveProgram(program)) {
    ADD_FAILURE() << "clamd is not installed (scripts/deps test)";
    return nullptr;
  }
  std::unique_ptr<TestClamd> clamd(new TestClamd);
  std::string database = directory + "/db";
  makeDirectories(database);
  // Overwriting lets a test start clamd again in the same directory.
  fs::copy_file(makeEicarSignatures(directory), database + "/eicar.hdb",
                fs::copy_options::overwrite_existing);
  for (const auto& [name, content] : databases) {
    writeFile(database + "/" + name, content);
  }
  clamd->socket_ = directory + "/clamd.sock";
  clamd->config_ = directory + "/clamd.conf";
  // Foreground keeps clamd from forking away, so pid_ stays the process to signal and to wait for.
  writeFile(clamd->config_, "LocalSocket " + clamd->socket_ +
                                "\nDatabaseDirectory " + database +
                                "\nForeground yes\nPidFile " + directory +
                                "/clamd.pid\n" + extraConfig);
  std::string output = directory + "/clamd.out";
  std::vector<std::string> argv = {program, "--config-file=" + clamd->config_};
  clamd->pid_ = spawnWithOutput(directory, argv, output);
  if (clamd->pid_ < 0) {
    ADD_FAILURE() << "cannot start " << program;
    return nullptr;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // clamd needs time to load its database, so it is asked repeatedly. In between, WNOHANG notices
  // one that has ended, which saves waiting out the deadline.
  while (!answersPing(clamd->socket_)) {
    int status = 0;
    if (waitpid(clamd->pid_, &status, WNOHANG) == clamd->pid_) {
      // This process is already reaped; the destructor must not signal a number the system may
      // have given to another.
      clamd->pid_ = -1;
      ADD_FAILURE() << "clamd ended at start:\n" << readFile(output);
      return nullptr;
    }
    // On this return the unique_ptr destroys the object, and its destructor ends the clamd that is
    // still running.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "clamd did not answer within 60 s:\n"
                    << readFile(output);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return clamd;
}

TestClamd::~TestClamd() {
  if (pid_ > 0) {
    kill(pid_, SIGCONT);  // a stopped clamd cannot act on SIGTERM
    signal(SIGTERM);
  }
}

// SIGKILL and SIGTERM are taken as the end: the call waits until clamd is gone and clears pid_, so
// later calls and the destructor do nothing. After another signal, such as SIGSTOP, it returns at
// once and the process stays owned.
void TestClamd::signal(int signo) {
  if (pid_ <= 0) return;
  kill(pid_, signo);
  if (signo == SIGKILL || signo == SIGTERM) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

}  // namespace pellax::testing
