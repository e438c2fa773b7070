/*
 * Checks the clamd client from its small parts up to whole scans. The first tests feed tables to
 * functions that need no files or sockets: the chunk header, the reply and server-list parsers,
 * the split between socket and server forms, and the SCANNET check. The fixture's tests then run
 * scanWithClamdTcp on a real temporary directory through a FaultEnv, which plays the servers from
 * scripts and records what was sent, the timeouts and the console lines. Their assertions compare
 * those records whole or in part, so the order of files and the wording of messages are part of
 * what is tested.
 */
#include "tools/clamd_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "dos/env.h"
#include "testing/fault_env.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "tools/command_tail.h"
#include "tools/scanner.h"

namespace pellax {
namespace {

using pellax::testing::FaultEnv;
using pellax::testing::TempDir;
using pellax::testing::writeFile;
using Kind = ClamdReply::Kind;

// Counts matches that do not overlap, because the search goes on behind the whole match: "aa" is
// found twice in "aaaa". The part must not be empty, since an empty one would match at the same
// place for ever.
size_t countOf(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

TEST(InstreamChunkHeaderTest, IsTheLengthInFourBytesBigEndian) {
  struct Case {
    uint32_t size;
    std::string bytes;
  };
  // The explicit length 4 is needed where a row holds zero bytes, as a string built from the bare
  // literal would end at the first of them. The third row also pins kClamdChunk itself: 00 01 00
  // 00 is 65536.
  const std::vector<Case> cases = {
      {0, std::string("\0\0\0\0", 4)},
      {5, std::string("\0\0\0\x05", 4)},
      {kClamdChunk, std::string("\0\x01\0\0", 4)},
      {0x01020304, "\x01\x02\x03\x04"},
      {0xFFFFFFFF, "\xFF\xFF\xFF\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instreamChunkHeader(c.size), c.bytes) << c.size;
  }
}

TEST(ParseStreamReplyTest, Table) {
  struct Case {
    std::string reply;
    Kind kind;
    std::string signature;
  };
  // The form has to match exactly, blanks included: "stream:OK" lacks the blank, and "stream:
  // FOUND" has nothing where the signature belongs. A limit alert arrives as FOUND like a virus
  // and is told apart by its name alone.
  const std::vector<Case> cases = {
      {"stream: OK", Kind::kClean, ""},
      {"stream: Eicar-Test-Signature FOUND", Kind::kFound,
       "Eicar-Test-Signature"},
      {"stream: EICAR.COM.UNOFFICIAL FOUND", Kind::kFound,
       "EICAR.COM.UNOFFICIAL"},
      {"stream: Heuristics.Limits.Exceeded.MaxFileSize FOUND", Kind::kLimit,
       "Heuristics.Limits.Exceeded.MaxFileSize"},
      {"INSTREAM size limit exceeded. ERROR", Kind::kStreamLimit, ""},
      {"stream: Can't allocate memory ERROR", Kind::kError, ""},
      {"Error processing command. ERROR", Kind::kError, ""},
      // Cut short, or the answer of another command or mode.
      {"stream: O", Kind::kMalformed, ""},
      {"stream: ", Kind::kMalformed, ""},
      {"stream:OK", Kind::kMalformed, ""},
      {"stream: FOUND", Kind::kMalformed, ""},
      {"stream:  FOUND", Kind::kMalformed, ""},
      {"stream: Eicar FOUN", Kind::kMalformed, ""},
      {"1: stream: OK", Kind::kMalformed, ""},
      {"fd[9]: OK", Kind::kMalformed, ""},
      {"PONG", Kind::kMalformed, ""},
      {"OK", Kind::kMalformed, ""},
      {"", Kind::kMalformed, ""},
      {"INSTREAM size limit exceeded.", Kind::kMalformed, ""},
  };
  for (const Case& c : cases) {
    ClamdReply reply = parseStreamReply(c.reply);
    EXPECT_EQ(reply.kind, c.kind) << c.reply;
    EXPECT_EQ(reply.signature, c.signature) << c.reply;
    // A stream reply carries no id, so it stays 0. That holds for "1: stream: OK" too, which is
    // refused as a whole and not read as reply number 1.
    EXPECT_EQ(reply.id, 0u) << c.reply;
  }
}

TEST(ParseClamdServersTest, Table) {
  struct Case {
    std::string list;
    // Three strings stand for one server, so a list of two servers gives six.
    std::vector<std::string> servers;  // text, address, port; empty: refused
    std::string why;                   // a part of the reason
  };
  const std::vector<Case> cases = {
      {"tcp://127.0.0.1:3310",
       {"tcp://127.0.0.1:3310", "127.0.0.1", "3310"},
       ""},
      {"tcp://[::1]:3310", {"tcp://[::1]:3310", "::1", "3310"}, ""},
      {"TCP://[0:0::1]:1", {"tcp://[::1]:1", "::1", "1"}, ""},
      {"tcp://10.0.0.5:65535",
       {"tcp://10.0.0.5:65535", "10.0.0.5", "65535"},
       ""},
      {"tcp://127.0.0.1:3310,tcp://[::1]:3311",
       {"tcp://127.0.0.1:3310", "127.0.0.1", "3310", "tcp://[::1]:3311", "::1",
        "3311"},
       ""},
      {"", {}, "an empty entry"},
      {"tcp://127.0.0.1:3310,", {}, "an empty entry"},
      {",tcp://127.0.0.1:3310", {}, "an empty entry"},
      {"127.0.0.1:3310", {}, "does not begin with tcp://"},
      {"udp://127.0.0.1:3310", {}, "does not begin with tcp://"},
      {"tcp://127.0.0.1", {}, "names no port"},
      {"tcp://127.0.0.1:", {}, "names no port from 1 to 65535"},
      {"tcp://127.0.0.1:0", {}, "names no port from 1 to 65535"},
      {"tcp://127.0.0.1:65536", {}, "names no port from 1 to 65535"},
      {"tcp://127.0.0.1:033100", {}, "names no port from 1 to 65535"},
      {"tcp://127.0.0.1:33x", {}, "names no port from 1 to 65535"},
      {"tcp://127.0.0.1:3310/", {}, "names no port from 1 to 65535"},
      {"tcp://::1:3310", {}, "write an IPv6 address in brackets"},
      {"tcp://[::1]", {}, "names no port"},
      {"tcp://[::1:3310", {}, "has no ]"},
      {"tcp://[127.0.0.1]:3310", {}, "names no IP address"},
      {"tcp://localhost:3310", {}, "names no IP address"},
      {"tcp://clamd.example.org:3310", {}, "names no IP address"},
      {"tcp://:3310", {}, "names no IP address"},
      {"tcp://127.0.0.1:3310,tcp://scan:3310", {}, "\"tcp://scan:3310\""},
  };
  for (const Case& c : cases) {
    std::vector<ClamdServer> servers;
    std::string why;
    bool parsed = parseClamdServers(c.list, &servers, &why);
    // An empty expected vector means that the list is refused. The comparison of got below then
    // also proves that a refused list leaves no servers behind, even in the last row, where the
    // first entry is good and only the second is bad.
    EXPECT_EQ(parsed, !c.servers.empty()) << c.list;
    std::vector<std::string> got;
    for (const ClamdServer& server : servers) {
      got.insert(got.end(),
                 {server.text, server.address, std::to_string(server.port)});
    }
    EXPECT_EQ(got, c.servers) << c.list;
    if (!parsed) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.list << ": " << why;
    }
  }
}

TEST(ClamdFormsTest, TheSocketAndTheServersAreToldApart) {
  struct Case {
    std::string program;
    bool clamd;
    std::optional<std::string> socket, list;
  };
  const std::vector<Case> cases = {
      {"clamd:/run/clamav/clamd.ctl", true, "/run/clamav/clamd.ctl",
       std::nullopt},
      {"clamd:tcp://127.0.0.1:3310", true, std::nullopt,
       "tcp://127.0.0.1:3310"},
      {"CLAMD:TCP://[::1]:3310,tcp://10.0.0.5:1", true, std::nullopt,
       "TCP://[::1]:3310,tcp://10.0.0.5:1"},
      {"clamd:tcp:/x", true, "tcp:/x", std::nullopt},
      {"clamd:", true, "", std::nullopt},
      {"/usr/bin/clamdscan", false, std::nullopt, std::nullopt},
      {"tcp://127.0.0.1:3310", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isClamdScanner(c.program), c.clamd) << c.program;
    EXPECT_EQ(clamdSocketOf(c.program), c.socket) << c.program;
    EXPECT_EQ(clamdServerListOf(c.program), c.list) << c.program;
  }
}

TEST(ScannerNetworkAdmittedTest, OnlyTheHostsScanNetAllows) {
  struct Case {
    std::string scanner;
    std::string scanNet;  // YES, or the addresses as parsed
    std::string refusedWord;
    std::string why;  // a part of the refusal; empty: admitted
  };
  const std::string two = "clamd:tcp://127.0.0.1:3310,tcp://[::1]:3311";
  // Every server in the list must be allowed, in whatever order the hosts stand, and extra hosts
  // do no harm. SCANNET YES lifts the host check but not the syntax check: a list with a bad entry
  // is still refused.
  const std::vector<Case> cases = {
      {two, "YES", "", ""},
      {two, "127.0.0.1 ::1", "", ""},
      {two, "::1 127.0.0.1 10.0.0.5", "", ""},
      {two, "127.0.0.1", "",
       "the clamd server tcp://[::1]:3311, whose host SCANNET does not "
       "allow; name it on the SCANNET line (SCANNET ::1)"},
      {two, "", "", "tcp://127.0.0.1:3310, whose host SCANNET does not allow"},
      {two, "", "nowhere", "SCANNET names \"nowhere\", which is no IP"},
      {"clamd:tcp://localhost:3310", "YES", "", "names no IP address"},
      {"clamd:tcp://127.0.0.1:3310,", "YES", "", "an empty entry"},
      // Hosts only PELLAX's own client can be held to.
      {"/usr/bin/clamdscan", "10.0.0.5", "", "needs SCANNET YES"},
      {"clamd:/run/clamav/clamd.ctl", "10.0.0.5", "", "needs SCANNET YES"},
      {"/usr/bin/clamdscan", "YES", "", ""},
      {"/usr/bin/clamscan", "", "", ""},
      {"clamd:/run/clamav/clamd.ctl", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scanner + " with SCANNET " + c.scanNet);
    ProgramSettings settings;
    settings.scannerProgram = c.scanner;
    settings.scanNet = c.scanNet == "YES";
    // An empty scanNet gives no words and so no hosts, which is how a row says that no network is
    // allowed.
    if (!settings.scanNet) settings.scanNetHosts = splitTail(c.scanNet);
    settings.scanNetRefused = c.refusedWord;
    std::string why;
    EXPECT_EQ(scannerNetworkAdmitted(settings, &why), c.why.empty());
    if (!c.why.empty()) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// A work directory C:\WORK with A.TXT and SUB\B.TXT, an upload C:\UP\NEW.ZIP
// and two scripted servers, A at 127.0.0.1:3310 and B at [::1]:3311.
class ClamdStreamTest : public ::testing::Test {
 protected:
  // Checks here use EXPECT, since the ASSERT macros return from the function and cannot be used in
  // a constructor. The three files differ in content ("a", "bb", "zip"), so each can be recognised
  // in the transcript.
  ClamdStreamTest() : real_(testing::makeTestEnv({{'C', dir_.at("c")}})) {
    writeFile(dir_.at("c/WORK/A.TXT"), "a");
    writeFile(dir_.at("c/WORK/SUB/B.TXT"), "bb");
    writeFile(dir_.at("c/UP/NEW.ZIP"), "zip");
    std::string why;
    EXPECT_TRUE(parseClamdServers("tcp://127.0.0.1:3310,tcp://[::1]:3311",
                                  &scan_.servers, &why))
        << why;
    scan_.directory = "C:\\WORK";
    scan_.upload = "C:\\UP\\NEW.ZIP";
  }

  // The zero byte ends an answer. A script that sets its replies without it, as the cut answer in
  // the failover test does, plays a server that closes before its answer is complete.
  static FaultEnv::SocketScript answering(std::string reply) {
    FaultEnv::SocketScript script;
    script.replies = {reply + '\0'};
    return script;
  }
  // A server that refuses leaves no mark in the socket transcript, because the transcript's
  // "<server>" entry appears only for a connection that was made.
  static FaultEnv::SocketScript refusing() {
    FaultEnv::SocketScript script;
    script.connectFailure = "nothing accepts connections there";
    return script;
  }

  // What a server is sent for one file of that content, answered.
  static std::string streamed(const std::string& server,
                              const std::string& content) {
    // For "bb" this gives the server mark, the command, 00 00 00 02, the two bytes, 00 00 00 00
    // and the receive mark. The content goes in as one chunk, so it must not be longer than
    // kClamdChunk; the test with a bigger file builds its own expectation.
    std::string bytes = "<" + server + ">" + std::string(kInstreamCommand);
    // An empty file has no data chunk at all. A header of length 0 is the end mark, so writing one
    // for the content would end the stream twice.
    if (!content.empty()) {
      bytes +=
          instreamChunkHeader(static_cast<uint32_t>(content.size())) + content;
    }
    return bytes + instreamChunkHeader(0) + "<receive>";
  }

  // Must stay declared before real_: members are initialised in the order of declaration, and
  // real_ is built from a path in dir_. On destruction real_ goes first, while the directory still
  // exists.
  TempDir dir_;
  std::unique_ptr<Env> real_;
  ClamdTcpScan scan_;
};

TEST_F(ClamdStreamTest, StreamsEveryFileInAConnectionOfItsOwn) {
  // Seven bytes more than one chunk, so the file must go out as a full chunk of 65536 bytes and a
  // second one of 7.
  const std::string big(kClamdChunk + 7, 'x');
  writeFile(dir_.at("c/WORK/SUB/BIG.BIN"), big);
  writeFile(dir_.at("c/WORK/EMPTY"), "");
  FaultEnv env(*real_);
  env.scriptSocket("127.0.0.1:3310", answering("stream: OK"));
  scan_.timeoutSeconds = 30;
  EXPECT_EQ(scanWithClamdTcp(env, scan_), 0);
  const std::string a = "127.0.0.1:3310";
  std::string bigStreamed = "<" + a + ">" + std::string(kInstreamCommand) +
                            instreamChunkHeader(kClamdChunk) +
                            big.substr(0, kClamdChunk) +
                            instreamChunkHeader(7) + std::string(7, 'x') +
                            instreamChunkHeader(0) + "<receive>";
  // The expected order is A.TXT, EMPTY, SUB\B.TXT, SUB\BIG.BIN and the upload last. Each file
  // opens with its own server mark and command, which is what shows a new connection.
  EXPECT_EQ(env.socketTranscript(), streamed(a, "a") + streamed(a, "") +
                                        streamed(a, "bb") + bigStreamed +
                                        streamed(a, "zip"));
  // Five files, five connections, and each one is given the 30 seconds. The parentheses matter:
  // braces would make a vector of the two values 5 and 30.
  EXPECT_EQ(env.socketTimeouts(), std::vector<unsigned>(5, 30));
  EXPECT_EQ(env.consoleLines(), std::vector<std::string>{});
}

TEST_F(ClamdStreamTest, AServerThatFailsIsLeftAndTheFileGoesWholeToTheNext) {
  // Scripts and transcript name B without brackets, as "::1:3311", whereas the console uses the
  // server's text with "[::1]:3311".
  const std::string a = "127.0.0.1:3310", b = "::1:3311";
  FaultEnv::SocketScript drops;  // closes while the file is sent
  drops.sendsBeforeClose = 1;
  FaultEnv::SocketScript silent;  // takes the file, then closes
  FaultEnv::SocketScript stalls;
  stalls.endFailure = "no reply within 30 s";
  FaultEnv::SocketScript cut;  // closes in the middle of its answer
  // Set directly and not through answering(), which would add the zero byte and turn this into a
  // complete answer that is merely malformed.
  cut.replies = {"stream: O"};
  struct Case {
    std::string name;
    FaultEnv::SocketScript first;
    std::string why;  // the console's reason for leaving A
  };
  const std::vector<Case> cases = {
      {"refused", refusing(), "nothing accepts connections there"},
      {"dropped mid-file", drops, "the other side closed the connection"},
      {"closed unanswered", silent, "the connection closed before it answered"},
      {"past TIMEOUT", stalls, "no reply within 30 s"},
      {"no answer", answering("PONG"),
       "it answered \"PONG\", which is no answer"},
      {"an answer cut short", cut,
       "the connection closed in the middle of the answer \"stream: O\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultEnv env(*real_);
    env.scriptSocket(a, c.first);
    env.scriptSocket(b, answering("stream: OK"));
    EXPECT_EQ(scanWithClamdTcp(env, scan_), 0);
    // A is tried once, for the first file; B gets that file from its first
    // byte, and every later one.
    const std::string& sent = env.socketTranscript();
    // Three files are scanned but A shows up once at most, which proves that a server that failed
    // is not tried again for later files.
    EXPECT_EQ(countOf(sent, "<" + a + ">"),
              c.first.connectFailure.empty() ? 1u : 0u);
    // Only the end of the transcript is compared, because what A got before it failed differs from
    // case to case. The end must be three complete streams, so a file resumed halfway at B would
    // not pass.
    EXPECT_TRUE(sent.ends_with(streamed(b, "a") + streamed(b, "bb") +
                               streamed(b, "zip")))
        << sent;
    // One line for the whole scan: A's failure is told for the first file, and the files that go
    // straight to B add nothing.
    EXPECT_EQ(env.consoleLines(),
              std::vector<std::string>{
                  "PELLAX: the scan by clamd at tcp://127.0.0.1:3310 failed: " +
                  c.why + "; C:\\WORK\\A.TXT goes to the next server"});
  }
}

TEST_F(ClamdStreamTest, VerdictsOfTheAnswers) {
  FaultEnv::SocketScript pastLimit;  // answers the first chunk and closes
  pastLimit.sendsBeforeClose = 1;
  pastLimit.replies = {
      std::string("INSTREAM size limit exceeded. ERROR\0", 36)};
  struct Case {
    std::string name;
    FaultEnv::SocketScript a, b;
    uint16_t word;
    std::string console;  // the first line
  };
  const std::string head = "PELLAX: the scan by clamd at tcp://";
  // B refuses in every row, so a scan that wrongly went on to B after A had answered would show it
  // in its word or its lines. An answer, even an error, settles the file at the server that gave
  // it; only a server that fails to give one is left for the next.
  const std::vector<Case> cases = {
      {"a virus", answering("stream: Eicar-Test FOUND"), refusing(), 1,
       "PELLAX: clamd at tcp://127.0.0.1:3310 found Eicar-Test in "
       "C:\\WORK\\A.TXT"},
      {"a limit alert",
       answering("stream: Heuristics.Limits.Exceeded.MaxScanSize FOUND"),
       refusing(), 2,
       head + "127.0.0.1:3310 failed: it could not scan C:\\WORK\\A.TXT whole "
              "(Heuristics.Limits.Exceeded.MaxScanSize)"},
      {"past StreamMaxLength", pastLimit, refusing(), kClamdStreamLimitWord,
       head + "127.0.0.1:3310: C:\\WORK\\A.TXT is past clamd's "
              "StreamMaxLength (it answered \"INSTREAM size limit "
              "exceeded\"): not scanned"},
      {"an error", answering("stream: Can't allocate memory ERROR"), refusing(),
       2,
       head + "127.0.0.1:3310 failed: it answered \"stream: Can't allocate "
              "memory ERROR\" for C:\\WORK\\A.TXT"},
      {"every server fails", refusing(), refusing(), 2,
       head + "127.0.0.1:3310 failed: nothing accepts connections there; "
              "C:\\WORK\\A.TXT goes to the next server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultEnv env(*real_);
    env.scriptSocket("127.0.0.1:3310", c.a);
    env.scriptSocket("::1:3311", c.b);
    std::vector<std::string> signatures;
    EXPECT_EQ(scanWithClamdTcp(env, scan_, &signatures), c.word);
    std::vector<std::string> lines = env.consoleLines();
    // Stops this test when nothing was printed, since lines[0] would then read past the end.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.console);
    if (c.name == "every server fails") {
      // Both named, and nothing after the file that no server took.
      EXPECT_EQ(lines, (std::vector<std::string>{
                           c.console,
                           head + "[::1]:3311 failed: nothing accepts "
                                  "connections there; C:\\WORK\\A.TXT is not "
                                  "scanned: no server is left"}));
    } else {
      // Every file was judged: one line each.
      EXPECT_EQ(lines.size(), 3u);
    }
  }
}

TEST_F(ClamdStreamTest, AWorkerStartsOnItsOwnServer) {
  // Numbers past the last server wrap around: with two servers, 2 starts at A again and 3 at B.
  for (size_t first : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(first);
    FaultEnv env(*real_);
    env.scriptSocket("127.0.0.1:3310", answering("stream: OK"));
    env.scriptSocket("::1:3311", answering("stream: OK"));
    scan_.firstServer = first;
    EXPECT_EQ(scanWithClamdTcp(env, scan_), 0);
    std::string server = first % 2 == 0 ? "127.0.0.1:3310" : "::1:3311";
    EXPECT_TRUE(env.socketTranscript().starts_with("<" + server + ">"));
    // A server that answers keeps all three files; the start number picks where the scan begins
    // and does not spread its files over the servers.
    EXPECT_EQ(countOf(env.socketTranscript(), "<" + server + ">"), 3u);
  }
}

TEST_F(ClamdStreamTest, AFileThatCannotBeGivenEndsTheScanUnfinished) {
  FaultEnv env(*real_);
  env.scriptSocket("127.0.0.1:3310", answering("stream: OK"));
  scan_.upload = "C:\\UP\\NONE.ZIP";
  // A file that cannot be opened is no server's fault. The word is 2, as for other failures, but
  // the message names no server and the file is not offered to the next one.
  EXPECT_EQ(scanWithClamdTcp(env, scan_), 2);
  EXPECT_EQ(
      env.consoleLines(),
      std::vector<std::string>{"PELLAX: the scan by clamd failed: cannot open "
                               "C:\\UP\\NONE.ZIP: No such file or directory"});
}

}  // namespace
}  // namespace pellax
