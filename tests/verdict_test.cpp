// End to end: what a run says of each file. A scanner that could not judge
// (clamscan without signatures, clamdscan without clamd, clamd: with nothing
// listening or an ERROR answer, a scanner past TIMEOUT) fails the file with
// 122 and a log line of its own, never as a virus; the per-file report
// (--report, REPORT) holds one JSON line for every file worked, whatever its
// verdict; DIZ says why it imported nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellax::testing {
namespace {

// A scanner that sleeps until it is ended, known by its argument: a
// scanner may write nothing outside its own temporary directory, so it
// cannot leave a mark for the test.
const std::string kSlowArgument = "30." + std::to_string(getpid());
// The exec replaces the shell, so the scanner process itself carries the command line that
// waitForTheSlowScanner looks for. With a test process of pid 4242 it is "sleep 30.4242": long
// enough to be caught under way, and the pid keeps it apart from the same scanner started by
// another test process.
std::string slowScanner(HostFixture& host) {
  return host.makeScript("SLOW.SH",
                         "#!/bin/sh\nexec sleep " + kSlowArgument + "\n");
}
// Looks up to 3000 times with 10 ms between, so it gives up after some 30 seconds. It does not
// report giving up: the caller then sends its signal anyway, and the checks on verdict and exit
// code have to show that the scanner never ran.
void waitForTheSlowScanner() {
  for (int i = 0; i < 3000 && processesWithCommandLine(kSlowArgument).empty();
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A Unix stream socket bound at path: listening, or (listen false) closed at
// once, so that its file stays with nothing behind it (a killed clamd).
int bindSocket(const std::string& path, bool listen) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array (108 bytes on Linux). snprintf cuts a longer path and still
  // ends it with a NUL, so the path has to fit for the socket to lie under the name the settings
  // give.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // EXPECT and not ASSERT, since ASSERT can only return from a void function. The path must not
  // exist yet: bind makes the file and fails when one is there.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor does not remove the socket's file. A connect to it is then refused,
  // while a path that was never bound fails as not found; the STALE.SOCK and NONE.SOCK rows try
  // one each.
  if (!listen) {
    close(fd);
    return -1;
  }
  // The leading :: is needed because the parameter listen hides the function of that name.
  EXPECT_EQ(::listen(fd, 4), 0);
  return fd;
}

// A clamd stand-in that answers every request of its first session with an
// ERROR, as clamd does for a file it cannot read.
class ErrorClamd {
 public:
  // The socket is already listening before the thread starts, so a client that connects before
  // accept is reached waits in the backlog instead of being refused.
  explicit ErrorClamd(const std::string& path) : fd_(bindSocket(path, true)) {
    thread_ = std::thread([this] {
      // Accepts once, so one object serves one session. It returns an error when the destructor
      // shuts the socket down with no client ever come, and the thread ends there.
      int peer = accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      // Every zFILDES answered as it comes, until zEND or the close.
      std::string received;
      // The whole session is kept in received and its requests are counted afresh after each read,
      // because a command may be split between two reads. If the first read ends in "zFIL", that
      // request is not counted; once "DES" arrives the count rises by one, and answered keeps the
      // earlier requests from being answered again.
      unsigned answered = 0;
      char buffer[256];
      for (;;) {
        // A plain recv drops descriptors passed along with the data, which is enough here: the
        // answer does not depend on the file.
        ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
        unsigned requests = 0;
        for (size_t at = received.find("zFILDES"); at != std::string::npos;
             at = received.find("zFILDES", at + 1)) {
          ++requests;
        }
        while (answered < requests) {
          // Answers are numbered from 1 in the order of the requests, as in a clamd session, so
          // that the client can match each to its file.
          std::string answer = std::to_string(++answered) +
                               ": fd[9]: lstat() failed: Permission denied. "
                               "ERROR";
          // The extra byte sends the string's closing NUL, which ends an answer to a command with
          // the z prefix. MSG_NOSIGNAL turns a client that has gone into a failed send; otherwise
          // SIGPIPE would end the whole test program.
          send(peer, answer.c_str(), answer.size() + 1, MSG_NOSIGNAL);
        }
        // Looked for only after the answers are sent, so requests that arrive in the same read as
        // zEND still get theirs.
        if (received.find("zEND") != std::string::npos) break;
      }
      close(peer);
    });
  }
  // The shutdown comes first because it wakes an accept that still waits; without it the join
  // could hang. A session under way is not cut off by this: the join waits until the client sends
  // zEND or closes.
  ~ErrorClamd() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }

 private:
  // The listening socket, owned by this object. The thread uses it only for accept, and the
  // descriptor of the session is closed by the thread itself.
  int fd_;
  // Its function captures this, so it must be joined before the object goes; destroying a thread
  // that is still joinable would end the program.
  std::thread thread_;
};

// GoogleTest builds a new fixture for each test, so the host, its log and its reports are not
// shared between tests. Rows of a table within one test do share them, which is why the loops
// clear files between runs.
class VerdictTest : public ::testing::Test {
 protected:
  VerdictTest() {
    // Area 1 knows both files, but only OTHER.ZIP has a description; NEW.ZIP has a record with
    // none, ready for an import.
    host.makeStandardHost({"C:\\FILES\\UP"},
                          "file 1 OTHER.ZIP Uploaded by a caller\n"
                          "file 1 NEW.ZIP\n");
    makeDirectories(host.at("FILES/UP"));
    // Stays empty: a signature directory with nothing in it is what makes clamscan fail.
    makeDirectories(host.at("EMPTYDB"));
    makeDirectories(host.at("RUN"));
  }

  // The report's lines, each parsed.
  std::vector<json> reportLines(const std::string& relative) {
    std::vector<json> lines;
    std::istringstream text(readFile(host.at(relative)));
    for (std::string line; std::getline(text, line);) {
      // parse throws on anything that is not one whole JSON value, an empty line included, and
      // GoogleTest turns the exception into a failure. The newline that ends the last line adds no
      // empty line.
      lines.push_back(json::parse(line));
    }
    return lines;
  }

  HostFixture host;
};

// Runs the same archive against one scanner setup per row and checks the verdict in three places:
// exit code, log and console.
TEST_F(VerdictTest, AScannerThatCouldNotJudgeIsNotAVirus) {
  // A plain 30 does here, since nothing has to find this process: TIMEOUT 1 in its row ends it.
  std::string slow = host.makeScript("SLOW.SH", "#!/bin/sh\nexec sleep 30\n");
  std::string one = host.makeScript("ONE.SH", "#!/bin/sh\nexit 1\n");
  writeFile(host.at("CLAMD.CONF"),
            "LocalSocket " + host.at("RUN/NONE.SOCK") + "\n");
  bindSocket(host.at("RUN/STALE.SOCK"), false);
  // Serves a single session, so only one row may use it. It has to live until the loop is over,
  // and its destructor joins the thread at the end of the test.
  ErrorClamd errorClamd(host.at("RUN/ERROR.SOCK"));
  const std::string notScanned = "NEW.ZIP could not be scanned. Errorlevel ";
  const std::string alarm = "NEW.ZIP may contain a virus. Errorlevel ";
  // logLine has to equal a whole line of the log, while console need only occur somewhere in the
  // output, so it may be a part of the line.
  struct Case {
    std::string name;
    std::vector<std::string> settings;  // after WORKDIR and LOGFILE
    int code;
    std::string logLine;
    std::string console;  // the verdict line
  };
  // The first two rows differ only in SCANERROR 2: the same errorlevel 2 gives 122 with it and 121
  // without. The clamd: rows and the TIMEOUT row reach 122 with no SCANERROR at all, and the last
  // row shows that a list holding 2 does not cover errorlevel 1.
  const Case cases[] = {
      {"clamscan without signatures",
       {"SCANNER /usr/bin/clamscan --no-summary -r -d C:\\EMPTYDB",
        "SCANERROR 2"},
       122,
       notScanned + "2 returned by scanner.",
       "PELLAX: NEW.ZIP not scanned: errorlevel 2 from the scanner "
       "/usr/bin/clamscan (scanner error, not a virus)"},
      {"clamscan without signatures, no SCANERROR: an alarm as before",
       {"SCANNER /usr/bin/clamscan --no-summary -r -d C:\\EMPTYDB"},
       121,
       alarm + "2 returned by scanner.",
       "PELLAX: NEW.ZIP infected: errorlevel 2 from the scanner "
       "/usr/bin/clamscan (scanner error, not a virus)"},
      {"clamdscan without clamd",
       {"SCANNER /usr/bin/clamdscan --no-summary --fdpass "
        "--config-file=C:\\CLAMD.CONF",
        "SCANERROR 2"},
       122,
       notScanned + "2 returned by scanner.",
       "PELLAX: NEW.ZIP not scanned: errorlevel 2 from the scanner "
       "/usr/bin/clamdscan"},
      {"clamd: with no socket at the path",
       {"SCANNER clamd:C:\\RUN\\NONE.SOCK"},
       122,
       notScanned + "2 returned by scanner.",
       "PELLAX: NEW.ZIP not scanned: errorlevel 2 from the scanner "
       "clamd:C:\\RUN\\NONE.SOCK (scanner error, not a virus)"},
      {"clamd: stopped, its socket left behind",
       {"SCANNER clamd:" + host.at("RUN/STALE.SOCK")},
       122,
       notScanned + "2 returned by scanner.",
       "not scanned: errorlevel 2"},
      {"clamd: answers ERROR",
       {"SCANNER clamd:" + host.at("RUN/ERROR.SOCK")},
       122,
       notScanned + "2 returned by scanner.",
       "not scanned: errorlevel 2"},
      {"a scanner past TIMEOUT",
       {"SCANNER " + slow, "TIMEOUT 1"},
       122,
       notScanned + "527 returned by scanner.",
       "not scanned: errorlevel 527 from the scanner " + slow +
           " (ended by signal 15 (SIGTERM), ran past TIMEOUT)"},
      {"a code not listed in SCANERROR stays an alarm",
       {"SCANNER " + one, "SCANERROR 2"},
       121,
       alarm + "1 returned by scanner.",
       "infected: errorlevel 1 from the scanner " + one},
  };
  // Made once for all rows, so the test also relies on a run that ends in 121 or 122 leaving the
  // upload in place.
  host.makeZip("FILES/UP/NEW.ZIP", {{"HELLO.TXT", "hello"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A line left by an earlier row could satisfy the search below, as several rows expect the
    // same text. Removing a log that does not exist yet is no error.
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG"};
    lines.insert(lines.end(), c.settings.begin(), c.settings.end());
    host.writeSettings(lines);
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
    EXPECT_EQ(run.exitCode, c.code) << run.output;
    std::vector<std::string> log = host.logLines();
    EXPECT_NE(std::find(log.begin(), log.end(), c.logLine), log.end())
        << host.log();
    EXPECT_TRUE(contains(run.output, c.console)) << run.output;
    // Expected of the alarms as well as of the failed scans: no records, and a work directory left
    // empty.
    EXPECT_TRUE(host.records().empty()) << host.log();
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

TEST_F(VerdictTest, ANostopSweepCountsNotScannedApart) {
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER clamd:C:\\RUN\\NONE.SOCK"});
  host.makeZip("FILES/UP/A.ZIP", {{"HELLO.TXT", "hello"}});
  // The first four bytes are the signature of a ZIP member, so the file looks like an archive but
  // cannot be unpacked. The space after \x04 matters: a c directly behind it would be read as a
  // further hex digit.
  writeFile(host.at("FILES/UP/B.ZIP"), "PK\x03\x04 cut short");
  host.makeZip("FILES/UP/C.ZIP", {{"HELLO.TXT", "hello"}});
  RunResult run = host.runPellax({"AREA", "1", "NOSTOP"});
  // A.ZIP and C.ZIP get no judgement and B.ZIP is damaged. The sweep ends with 122 and not with
  // the 120 that a damaged file gives alone.
  EXPECT_EQ(run.exitCode, 122) << run.output;
  EXPECT_TRUE(run.output.ends_with(
      "PELLAX: 3 files worked: 0 passed, 1 damaged, 0 infected, 2 not "
      "scanned; 0 imported, 0 commented; 0 passed over for their names; exit "
      "code 122\n"))
      << run.output;
}

// Every verdict and every description result, each row a run of its own
// with --report; each line parsed as JSON.
TEST_F(VerdictTest, TheReportHasALineForEveryFileWorked) {
  std::string slow = slowScanner(host);
  // The archives are kept outside the upload directories and copied in for each row, so whatever a
  // run does to its upload does not reach the next row.
  host.makeZip("DESC.ZIP", {{"FILE_ID.DIZ", "A tool\r\n"}, {"A.TXT", "a"}});
  host.makeZip("PLAIN.ZIP", {{"A.TXT", "a"}});
  host.makeZip("VIRUS.ZIP", {{"EICAR.COM", HostFixture::eicar()}});
  writeFile(host.at("BROKEN.ZIP"), "PK\x03\x04 cut short");
  const std::string standard = "standard";
  struct Case {
    std::string name;
    std::string settings;  // "standard", or a SCANNER line
    std::string archive;   // copied into FILES/UP/NEW.ZIP (or where)
    std::string where;     // the upload's directory, "FILES/UP"
    std::vector<std::string> switches;
    bool interrupt;
    int code;
    std::string verdict;
    std::string description;
    std::vector<std::string> signatures;
    std::string console;  // a line the run says, "" for none
  };
  // A description is looked for only in a file that passed: the damaged row gives DIZ and still
  // expects "not-asked".
  const Case cases[] = {
      {"clean, imported",
       standard,
       "DESC.ZIP",
       "FILES/UP",
       {"DIZ"},
       false,
       0,
       "clean",
       "imported",
       {},
       ""},
      {"clean, no DIZ asked",
       standard,
       "DESC.ZIP",
       "FILES/UP",
       {},
       false,
       0,
       "clean",
       "not-asked",
       {},
       ""},
      {"no description in the archive",
       standard,
       "PLAIN.ZIP",
       "FILES/UP",
       {"DIZ"},
       false,
       0,
       "clean",
       "no-file",
       {},
       "PELLAX: NEW.ZIP: no description imported: the archive holds no "
       "FILE_ID.DIZ, DESC.SDN or DESC.SDI"},
      {"no record in the database",
       standard,
       "DESC.ZIP",
       "FILES/UP2",
       {"DIZ"},
       false,
       0,
       "clean",
       "no-record",
       {},
       "PELLAX: NEW.ZIP: no description imported: the area's database FDB2 "
       "has no record of it"},
      {"an empty text file",
       standard,
       "DESC.ZIP",
       "FILES/UP3",
       {"DIZ"},
       false,
       0,
       "clean",
       "empty-text",
       {},
       "PELLAX: NEW.ZIP: no description imported: FDB3.TXT is empty"},
      {"a directory no area lists",
       standard,
       "DESC.ZIP",
       "ELSEWHERE",
       {"DIZ"},
       false,
       0,
       "clean",
       "not-listed-area",
       {},
       ""},
      {"NOSCAN",
       standard,
       "DESC.ZIP",
       "FILES/UP",
       {"NOSCAN"},
       false,
       0,
       "unscanned",
       "not-asked",
       {},
       ""},
      {"damaged",
       standard,
       "BROKEN.ZIP",
       "FILES/UP",
       {"DIZ"},
       false,
       120,
       "damaged",
       "not-asked",
       {},
       "PELLAX: NEW.ZIP damaged: errorlevel 9"},
      {"infected",
       standard,
       "VIRUS.ZIP",
       "FILES/UP",
       {},
       false,
       121,
       "infected",
       "not-asked",
       {"EICAR.COM.UNOFFICIAL"},
       "signatures: EICAR.COM.UNOFFICIAL"},
      {"not scanned",
       "SCANNER clamd:C:\\RUN\\NONE.SOCK",
       "DESC.ZIP",
       "FILES/UP",
       {},
       false,
       122,
       "not-scanned",
       "not-asked",
       {},
       ""},
      {"a failed file operation",
       "SCANNER /usr/bin/no-such-scanner",
       "DESC.ZIP",
       "FILES/UP",
       {},
       false,
       2,
       "error",
       "not-asked",
       {},
       ""},
      {"interrupted",
       "SCANNER " + slow,
       "DESC.ZIP",
       "FILES/UP",
       {},
       true,
       255,
       "interrupted",
       "not-asked",
       {},
       ""},
  };
  // Each area stands for one result of DIZ. Area 1 has a record of NEW.ZIP without text, so the
  // import works; area 2 knows only OTHER.ZIP, which gives "no-record"; area 3 has the record but
  // an empty text file, which gives "empty-text". ELSEWHERE belongs to none.
  host.makeStandardHost({"C:\\FILES\\UP", "C:\\FILES\\UP2", "C:\\FILES\\UP3"},
                        "file 1 OTHER.ZIP Uploaded by a caller\n"
                        "file 1 NEW.ZIP\n"
                        "file 2 OTHER.ZIP Uploaded by a caller\n"
                        "file 3 NEW.ZIP\n");
  // The "empty-text" row means nothing unless this file is really empty, so the test stops here if
  // it is not.
  ASSERT_EQ(fs::file_size(host.at("FDB/TXT/FDB3.TXT")), 0u);
  std::set<std::string> runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.settings == standard) {
      host.writeStandardSettings();
    } else {
      host.writeSettings(
          {"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG", c.settings});
    }
    // Reports are appended to, so without this the second row would find two lines where one is
    // expected.
    fs::remove(host.at("REPORT.JSONL"));
    makeDirectories(host.at(c.where));
    fs::copy_file(host.at(c.archive), host.at(c.where + "/NEW.ZIP"),
                  fs::copy_options::overwrite_existing);
    // PELLAX is given the DOS form of the path: FILES/UP2 becomes C:\FILES\UP2\NEW.ZIP once the
    // slashes are turned.
    std::string upload = "C:\\" + c.where + "\\NEW.ZIP";
    std::replace(upload.begin(), upload.end(), '/', '\\');
    std::vector<std::string> args = {HostFixture::binary("pellax"), "--report",
                                     host.at("REPORT.JSONL"), upload};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    // Started in the background, because the interrupted row needs the pid while the run is still
    // going.
    pid_t pid = host.start(args);
    if (c.interrupt) {
      // The signal must come while the scanner works. Sent earlier, it would interrupt the run
      // before there is a file under way to report.
      waitForTheSlowScanner();
      kill(pid, SIGINT);
    }
    std::string output;
    std::optional<int> code = finishWithin(host, pid, 60, &output);
    // Without an exit code there is nothing to compare, and reading the empty optional below would
    // be undefined.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code) << output;
    if (!c.console.empty()) {
      EXPECT_TRUE(contains(output, c.console)) << output;
    }
    std::vector<json> lines = reportLines("REPORT.JSONL");
    // ASSERT, since lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), 1u);
    const json& line = lines[0];
    EXPECT_EQ(line["verdict"], c.verdict) << line;
    EXPECT_EQ(line["exit"], c.code) << line;
    EXPECT_EQ(line["name"], "NEW.ZIP") << line;
    // The report gives the path on the host, although the upload was named in its DOS form.
    EXPECT_EQ(line["path"], host.at(c.where + "/NEW.ZIP")) << line;
    EXPECT_EQ(line["description"], c.description) << line;
    // An empty list has to appear as [], not as null or a missing key.
    EXPECT_EQ(line["signatures"], json(c.signatures)) << line;
    EXPECT_EQ(line["comment"], false) << line;
    EXPECT_EQ(line["inner"], 0) << line;
    EXPECT_TRUE(line["ms"].is_number_integer()) << line;
    // The offset from UTC must be written with its colon, as in +02:00; a Z or fractions of a
    // second would not match.
    EXPECT_TRUE(std::regex_match(
        line["time"].get<std::string>(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << line;
    EXPECT_TRUE(std::regex_match(line["run"].get<std::string>(),
                                 std::regex("[0-9a-f]{16}")))
        << line;
    runs.insert(line["run"].get<std::string>());
    // Areas count from 1 in the order given to makeStandardHost; 0 stands for a directory no area
    // lists.
    int area = c.where == "FILES/UP"    ? 1
               : c.where == "FILES/UP2" ? 2
               : c.where == "FILES/UP3" ? 3
                                        : 0;
    EXPECT_EQ(line["area"], area) << line;
    // null says that a program did not run, which 0 could not, being the code of a clean scan. A
    // damaged file never reaches the scanner, so there only the unpacker has a code. Rows that end
    // as not-scanned, error or interrupted are not checked for either.
    if (c.verdict == "unscanned") {
      EXPECT_TRUE(line["scanner"].is_null()) << line;
    } else if (c.verdict == "clean" || c.verdict == "infected") {
      EXPECT_EQ(line["scanner"], c.verdict == "clean" ? 0 : 1) << line;
      EXPECT_EQ(line["unpacker"], 0) << line;
    } else if (c.verdict == "damaged") {
      EXPECT_EQ(line["unpacker"], 9) << line;
      EXPECT_TRUE(line["scanner"].is_null()) << line;
    }
  }
  // A set drops repeats, so 12 rows must leave 12 ids.
  EXPECT_EQ(runs.size(), std::size(cases)) << "a run id came twice";
}

TEST_F(VerdictTest, OneRunIdPerRunAndTheReportAppended) {
  host.writeStandardSettings({"REPORT C:\\LOGS\\REPORT.JSONL"});
  // A line from before the run: it must still be the first afterwards, followed by one for each of
  // the three files, 4 in all.
  writeFile(host.at("LOGS/REPORT.JSONL"), "{\"kept\":true}\n");
  host.makeZip("FILES/UP/A.ZIP", {{"A.TXT", "a"}});
  writeFile(host.at("FILES/UP/B.ZIP"), "PK\x03\x04 cut short");
  host.makeZip("FILES/UP/C.ZIP", {{"EICAR.COM", HostFixture::eicar()}});
  RunResult run = host.runPellax({"AREA", "1", "NOSTOP"});
  // B.ZIP alone would give 120; the infected C.ZIP makes it 121.
  EXPECT_EQ(run.exitCode, 121) << run.output;
  std::vector<json> lines = reportLines("LOGS/REPORT.JSONL");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["kept"], true);
  std::vector<std::string> verdicts;
  // Starts at 1 to pass over the line that was there before, which has no run id.
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["run"], lines[1]["run"]);
    verdicts.push_back(lines[i]["name"].get<std::string>() + " " +
                       lines[i]["verdict"].get<std::string>());
  }
  EXPECT_EQ(verdicts, (std::vector<std::string>{"A.ZIP clean", "B.ZIP damaged",
                                                "C.ZIP infected"}));

  // "-": the lines go to standard output, among the console's.
  RunResult shown = host.runPellax({"--report", "-", "C:\\FILES\\UP\\A.ZIP"});
  EXPECT_EQ(shown.exitCode, 0) << shown.output;
  EXPECT_TRUE(contains(shown.output, "\"name\":\"A.ZIP\"")) << shown.output;

  // A FIFO is refused, as the log is: nothing is worked.
  fs::remove(host.at("LOGS/REPORT.JSONL"));
  // Opening a FIFO to write normally waits for a reader, so a run that took it could hang.
  ASSERT_EQ(mkfifo(host.at("LOGS/REPORT.JSONL").c_str(), 0600), 0);
  fs::remove(host.at("LOGS/PELLAX.LOG"));
  RunResult refused = host.runPellax({"C:\\FILES\\UP\\A.ZIP"});
  EXPECT_EQ(refused.exitCode, 5) << refused.output;
  // The line number depends on writeStandardSettings putting three lines ahead of the extra one; a
  // change there changes this text.
  EXPECT_TRUE(contains(refused.output, "set by REPORT in line 4"))
      << refused.output;
  EXPECT_TRUE(host.records().empty());
}

// An interrupted area run: the file under way has its report line, the
// summary (the last line) says where it stopped, and the log's closing block
// is as it always was.
TEST_F(VerdictTest, AnInterruptedAreaRunSaysWhereItStopped) {
  std::string slow = slowScanner(host);
  host.writeSettings(
      {"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG", "SCANNER " + slow});
  // Two files are needed: the run is stopped in the scan of A.ZIP, and B.ZIP is the one file
  // reported as not checked.
  host.makeZip("FILES/UP/A.ZIP", {{"A.TXT", "a"}});
  host.makeZip("FILES/UP/B.ZIP", {{"B.TXT", "b"}});
  pid_t pid = host.start({HostFixture::binary("pellax"), "--report",
                          host.at("R.JSONL"), "AREA", "1"});
  waitForTheSlowScanner();
  kill(pid, SIGINT);
  std::string output;
  std::optional<int> code = finishWithin(host, pid, 60, &output);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 255) << output;
  EXPECT_TRUE(output.ends_with(
      "; exit code 255; stopped at A.ZIP (interrupted); 1 file of area 1 not "
      "checked\n"))
      << output;
  std::vector<json> lines = reportLines("R.JSONL");
  // B.ZIP was never begun, so it has no line in the report.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["name"], "A.ZIP");
  EXPECT_EQ(lines[0]["verdict"], "interrupted");
  EXPECT_EQ(lines[0]["exit"], 255);
  std::vector<std::string> log = host.logLines();
  // Guards the index below: with fewer than four lines the unsigned subtraction would wrap round.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[log.size() - 4], " PELLAX v2.00 session ends here. ");
  EXPECT_EQ(log.back(), " Error occured while processing this file-----A.ZIP");
}

TEST_F(VerdictTest, ReportOptionWithoutItsFileDoesNothing) {
  host.writeStandardSettings();
  // Nothing after the option, a file but nothing to work, and an empty file name: each gets the
  // same message. The vector type is written out because a range-for cannot deduce it from nested
  // braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--report"},
        std::vector<std::string>{"--report", "R.JSONL"},
        std::vector<std::string>{"--report", "", "AREA"}}) {
    RunResult run = host.runPellax(args);
    EXPECT_EQ(run.exitCode, 99) << run.output;
    EXPECT_TRUE(contains(run.output, "--report needs a file")) << run.output;
    // No log means the options were refused before the session began.
    EXPECT_FALSE(pathExists(host.at("LOGS/PELLAX.LOG")));
  }
}

}  // namespace
}  // namespace pellax::testing
