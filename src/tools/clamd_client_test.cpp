/*
 * Tests the clamd client from the parsing of one reply up to the choice between clamd and a
 * scanner program. No clamd is needed: FaultEnv plays the peer from a SocketScript, records what
 * was sent in a transcript and keeps the console lines, while the files come from a real temporary
 * tree. The session tests share a fixture with three files, so request numbers 1, 2 and 3 mean
 * A.TXT, SUB\B.TXT and the upload. A script has to be set before scanWithClamd is called, and
 * tables that run many scripts make a new FaultEnv for each row.
 */
#include "tools/clamd_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "base/run_end.h"
#include "dos/env.h"
#include "testing/fault_env.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "tools/scanner.h"

namespace pellax {
namespace {

using pellax::testing::FaultEnv;
using pellax::testing::makeDirectories;
using pellax::testing::TempDir;
using pellax::testing::writeFile;
using Kind = ClamdReply::Kind;

// Replies as clamd ends them.
std::string replies(std::initializer_list<std::string_view> texts) {
  std::string bytes;
  for (std::string_view text : texts) {
    bytes += text;
    // Added as a char: a "\0" literal would count as an empty string here and append nothing.
    bytes += '\0';
  }
  return bytes;
}

// Scripted clamd peers.
FaultEnv::SocketScript answering(std::vector<std::string> replies,
                                 std::string endFailure = "") {
  // Each element of replies is what one receive call delivers, which need not be one whole reply.
  // When they run out, a non-empty endFailure makes the next receive fail with that text; an empty
  // one closes the connection.
  FaultEnv::SocketScript script;
  script.replies = std::move(replies);
  script.endFailure = std::move(endFailure);
  return script;
}
FaultEnv::SocketScript refusing(std::string failure) {
  // The text given here is what the client prints after "failed: ", so a row can compare the whole
  // console line.
  FaultEnv::SocketScript script;
  script.connectFailure = std::move(failure);
  return script;
}
FaultEnv::SocketScript closingAfterSends(size_t sends) {
  // The count includes the session command. With 0 that command itself fails; with 2 it and the
  // first file go through and the second file fails.
  FaultEnv::SocketScript script;
  script.sendsBeforeClose = sends;
  return script;
}

TEST(ParseClamdReplyTest, Table) {
  struct Case {
    std::string reply;
    Kind kind;
    // A malformed reply can still carry its number, because the number is stored before the answer
    // is judged: "1: " gives 1. Without the full ": " after the digits, as in "1:", it stays 0.
    unsigned id;
    // Filled for FOUND answers that name something, limit alerts included, and empty for the
    // others.
    std::string signature;
  };
  // Near misses fix the edges of the grammar. "1: OK" lacks the ": " before OK, and "1: fd[9]:
  // FOUND" leaves an empty name once " FOUND" is cut off. Eleven digits fail because reading stops
  // after ten and no ": " follows there; 4294967296 has ten digits but is one more than 32 bits
  // hold.
  const std::vector<Case> cases = {
      {"1: fd[9]: OK", Kind::kClean, 1, ""},
      {"12: fd[11]: Eicar-Test-Signature FOUND", Kind::kFound, 12,
       "Eicar-Test-Signature"},
      {"2: fd[9]: EICAR.COM.UNOFFICIAL FOUND", Kind::kFound, 2,
       "EICAR.COM.UNOFFICIAL"},
      {"3: fd[9]: Heuristics.Encrypted.Zip FOUND", Kind::kFound, 3,
       "Heuristics.Encrypted.Zip"},
      // clamd's AlertExceedsMax: not scanned whole, which is no pass.
      {"3: fd[9]: Heuristics.Limits.Exceeded.MaxFileSize FOUND", Kind::kLimit,
       3, "Heuristics.Limits.Exceeded.MaxFileSize"},
      {"4: INSTREAM size limit exceeded. ERROR", Kind::kError, 4, ""},
      {"2: fd[9]: Not a regular file ERROR", Kind::kError, 2, ""},
      {"2: /x: File path check failure: No such file or directory. ERROR",
       Kind::kError, 2, ""},
      {"5: Command invalid inside IDSESSION. ERROR", Kind::kError, 5, ""},
      // Truncated replies.
      {"1: fd[9]: O", Kind::kMalformed, 1, ""},
      {"1: fd[9]", Kind::kMalformed, 1, ""},
      {"1: fd[9]: Eicar FOUN", Kind::kMalformed, 1, ""},
      {"1: ", Kind::kMalformed, 1, ""},
      {"1:", Kind::kMalformed, 0, ""},
      {"1", Kind::kMalformed, 0, ""},
      {"", Kind::kMalformed, 0, ""},
      // No request number, or no answer of a scan.
      {"fd[9]: OK", Kind::kMalformed, 0, ""},
      {"x1: fd[9]: OK", Kind::kMalformed, 0, ""},
      {"1 : fd[9]: OK", Kind::kMalformed, 0, ""},
      {"99999999999: fd[9]: OK", Kind::kMalformed, 0, ""},
      {"1: PONG", Kind::kMalformed, 1, ""},
      {"1: OK", Kind::kMalformed, 1, ""},
      {"1: FOUND", Kind::kMalformed, 1, ""},
      {"1: fd[9]:  FOUND", Kind::kMalformed, 1, ""},
      // Request numbers are read as they stand; the session judges them.
      {"0: fd[9]: OK", Kind::kClean, 0, ""},
      {"007: fd[9]: OK", Kind::kClean, 7, ""},
      {"4294967295: fd[9]: OK", Kind::kClean, 4294967295u, ""},
      {"4294967296: fd[9]: OK", Kind::kMalformed, 0, ""},
  };
  for (const Case& c : cases) {
    ClamdReply reply = parseClamdReply(c.reply);
    EXPECT_EQ(reply.kind, c.kind) << c.reply;
    EXPECT_EQ(reply.id, c.id) << c.reply;
    EXPECT_EQ(reply.signature, c.signature) << c.reply;
  }
  // The table does not look at the answer text, which starts right after "12: ".
  EXPECT_EQ(parseClamdReply("12: fd[9]: OK").answer, "fd[9]: OK");
}

TEST(ClamdReplySplitterTest, CutsRepliesAsTheyArrive) {
  ClamdReplySplitter splitter;
  std::string reply;
  splitter.add("1: fd[9]: O");
  // A failed next() must keep the partial reply, as its remaining bytes arrive with a later add().
  EXPECT_FALSE(splitter.next(&reply));
  EXPECT_EQ(splitter.pending(), "1: fd[9]: O");
  // The length is given because the text holds NULs: 2 bytes end reply 1, 14 are reply 2 with its
  // NUL and 4 begin reply 3, 20 in all.
  splitter.add(
      std::string_view("K\0"
                       "2: fd[10]: OK\0"
                       "3: f",
                       20));
  ASSERT_TRUE(splitter.next(&reply));
  EXPECT_EQ(reply, "1: fd[9]: OK");
  ASSERT_TRUE(splitter.next(&reply));
  EXPECT_EQ(reply, "2: fd[10]: OK");
  // This call finds no NUL and drops the 27 bytes of the two replies already handed out, so the
  // buffer does not grow over a long session. What is left must be exactly the start of reply 3.
  EXPECT_FALSE(splitter.next(&reply));
  EXPECT_EQ(splitter.pending(), "3: f");
  splitter.add(std::string_view("\0", 1));
  ASSERT_TRUE(splitter.next(&reply));
  // The splitter cuts at NULs and does not judge the text; "3: f" is whole to it and malformed to
  // parseClamdReply.
  EXPECT_EQ(reply, "3: f");
  EXPECT_EQ(splitter.pending(), "");
}

// A work directory C:\WORK with A.TXT and SUB\B.TXT, an upload C:\UP\NEW.ZIP
// and a scripted clamd at C:\RUN\CLAMD.CTL.
class ClamdSessionTest : public ::testing::Test {
 protected:
  ClamdSessionTest()
      : real_(testing::makeTestEnv({{'C', dir_.at("c")}})), env_(*real_) {
    // The walk is expected to give A.TXT before SUB\B.TXT, and the upload follows the walk. The
    // request numbers in the scripts below rest on that order.
    writeFile(dir_.at("c/WORK/A.TXT"), "a");
    writeFile(dir_.at("c/WORK/SUB/B.TXT"), "b");
    writeFile(dir_.at("c/UP/NEW.ZIP"), "zip");
    // The directory is there but no socket file is made in it; the script set for CLAMD.CTL
    // answers in its place.
    makeDirectories(dir_.at("c/RUN"));
    scan_.socket = "C:\\RUN\\CLAMD.CTL";
    scan_.directory = "C:\\WORK";
    scan_.upload = "C:\\UP\\NEW.ZIP";
  }

  // The line a failed scan writes, with what went wrong.
  std::string failed(const std::string& what) const {
    // The client shows the socket twice, as configured and, in brackets, as the native path it
    // maps to.
    return "PELLAX: the scan by clamd at C:\\RUN\\CLAMD.CTL [" +
           dir_.at("c/RUN/CLAMD.CTL") + "] failed: " + what;
  }

  // The order of these members matters: real_ is built from a path in dir_, and env_ refers to
  // *real_, so each must be initialised before the next and destroyed after it.
  TempDir dir_;
  std::unique_ptr<Env> real_;
  FaultEnv env_;
  ClamdScan scan_;
};

// One reply for each fixture file. The client matches replies by the leading number, so the
// descriptor numbers in brackets are arbitrary.
const std::string kAllClean =
    replies({"1: fd[5]: OK", "2: fd[6]: OK", "3: fd[7]: OK"});

TEST_F(ClamdSessionTest, PassesEveryFileInOneSessionAndEndsIt) {
  // This file lies outside C:\WORK and is reachable from there through the link alone. Following
  // the link would add a fourth request to the transcript.
  writeFile(dir_.at("c/OUTSIDE.TXT"), "outside");
  symlink(dir_.at("c/OUTSIDE.TXT").c_str(), dir_.at("c/WORK/LINK").c_str());
  env_.scriptSocket("CLAMD.CTL", answering({kAllClean}));
  scan_.timeoutSeconds = 30;
  EXPECT_EQ(scanWithClamd(env_, scan_), 0);
  // Eight bytes are the command with its NUL; the ninth is the extra NUL that carries the
  // descriptor.
  const std::string file("zFILDES\0\0", 9);
  // The transcript shows a passed file as its name in angle brackets and a read as <receive>. One
  // read is enough since all three replies come in one piece, and zEND goes out once nothing is
  // unanswered.
  EXPECT_EQ(env_.socketTranscript(),
            std::string("zIDSESSION\0", 11) + file + "<C:\\WORK\\A.TXT>" +
                file + "<C:\\WORK\\SUB\\B.TXT>" + file + "<C:\\UP\\NEW.ZIP>" +
                "<receive>" + std::string("zEND\0", 5));
  // A single entry means a single connection, made with the timeout of the scan.
  EXPECT_EQ(env_.socketTimeouts(), std::vector<unsigned>{30});
  EXPECT_EQ(env_.consoleLines(), std::vector<std::string>{});
}

TEST_F(ClamdSessionTest, NoMoreThanAWindowOfRequestsGoesUnanswered) {
  // Numbering from 100 gives every name the same length, so sorting by name agrees with sorting by
  // number.
  for (int i = 0; i < 20; ++i) {
    writeFile(dir_.at("c/WORK/F" + std::to_string(100 + i)), "f");
  }
  // 22 files: A.TXT, F100..F119, SUB\B.TXT; then the upload.
  std::string first, second;
  // Replies 1 to 16 form the first delivery and 17 to 23 the second. A client that sent fewer than
  // 16 requests before reading would get answers to requests it had not made, and the scan would
  // fail.
  for (unsigned id = 1; id <= 23; ++id) {
    std::string reply = std::to_string(id) + ": fd[4]: OK";
    (id <= kClamdWindow ? first : second) += replies({reply});
  }
  env_.scriptSocket("CLAMD.CTL", answering({first, second}));
  EXPECT_EQ(scanWithClamd(env_, scan_), 0);
  // 16 requests, their replies read, then the other 7.
  const std::string& sent = env_.socketTranscript();
  // Counts the requests between reads: each <receive> closes one group and opens the next.
  std::vector<size_t> batches = {0};
  size_t requests = 0;
  for (size_t at = 0; at < sent.size();) {
    if (sent.compare(at, 7, "zFILDES") == 0) {
      ++batches.back();
      ++requests;
      at += 7;
    } else if (sent.compare(at, 9, "<receive>") == 0) {
      batches.push_back(0);
      at += 9;
    } else {
      ++at;
    }
  }
  // The first read answers all 16, which frees the whole window for the 7 files left. The last
  // group is 0 because only zEND follows the second read.
  EXPECT_EQ(batches, (std::vector<size_t>{16, 7, 0}));
  EXPECT_EQ(requests, 23u);
  EXPECT_EQ(env_.consoleLines(), std::vector<std::string>{});
}

TEST_F(ClamdSessionTest, TheVerdictOfEveryKindOfReply) {
  struct Case {
    std::string name;
    FaultEnv::SocketScript script;
    uint16_t word;
    // A virus line starts "PELLAX: clamd found", everything else is a failed() line. A row may
    // have both, since a virus sets the word to 1 without hiding the failures around it.
    std::vector<std::string> console;  // the lines written, in order
  };
  const std::string found = "PELLAX: clamd found ";
  const std::string limitInA = failed(
      "it could not scan C:\\WORK\\A.TXT whole "
      "(Heuristics.Limits.Exceeded.MaxRecursion)");
  // The first row cuts replies at awkward places: reply 3 arrives without its NUL, which opens the
  // next piece, and "2: fd" waits for "[6]: OK". In the row of a reply without end, 4097 bytes
  // with no NUL pass the limit of 4096 by one, and the console shows 160 of them before the dots.
  // The control character row turns ESC and the newline into "?", so the name appears as "?[2J?".
  const std::vector<Case> cases = {
      {"all clean, out of order, cut anywhere",
       answering({"3: fd[7]: OK",
                  std::string("\0"
                              "1: fd[5]: OK\0"
                              "2: fd",
                              19),
                  std::string("[6]: OK\0", 8)}),
       0,
       {}},
      {"found",
       answering({replies(
           {"1: fd[5]: OK", "2: fd[6]: Eicar-Test FOUND", "3: fd[7]: OK"})}),
       1,
       {found + "Eicar-Test in C:\\WORK\\SUB\\B.TXT"}},
      {"found in the upload itself",
       answering({replies(
           {"3: fd[7]: Eicar-Test FOUND", "1: fd[5]: OK", "2: fd[6]: OK"})}),
       1,
       {found + "Eicar-Test in C:\\UP\\NEW.ZIP"}},
      {"every virus named, each where it was found",
       answering({replies({"2: fd[6]: Sig.Two FOUND", "1: fd[5]: Sig.One FOUND",
                           "3: fd[7]: Sig.Two FOUND"})}),
       1,
       {found + "Sig.Two in C:\\WORK\\SUB\\B.TXT",
        found + "Sig.One in C:\\WORK\\A.TXT",
        found + "Sig.Two in C:\\UP\\NEW.ZIP"}},
      // A virus anywhere wins, in whichever order clamd's threads answer.
      {"a limit alert answered before the virus",
       answering(
           {replies({"1: fd[5]: Heuristics.Limits.Exceeded.MaxRecursion FOUND",
                     "2: fd[6]: OK", "3: fd[7]: Eicar-Test FOUND"})}),
       1,
       {limitInA, found + "Eicar-Test in C:\\UP\\NEW.ZIP"}},
      {"a limit alert answered after the virus",
       answering({replies(
           {"3: fd[7]: Eicar-Test FOUND", "2: fd[6]: OK",
            "1: fd[5]: Heuristics.Limits.Exceeded.MaxRecursion FOUND"})}),
       1,
       {found + "Eicar-Test in C:\\UP\\NEW.ZIP", limitInA}},
      {"an error for one file, a virus in another",
       answering({replies({"1: fd[5]: Can't read ERROR",
                           "2: fd[6]: Eicar-Test FOUND", "3: fd[7]: OK"})}),
       1,
       {failed("it answered \"fd[5]: Can't read ERROR\" for C:\\WORK\\A.TXT"),
        found + "Eicar-Test in C:\\WORK\\SUB\\B.TXT"}},
      {"a virus, then the connection closes",
       answering({replies({"2: fd[6]: Eicar-Test FOUND"})}),
       1,
       {found + "Eicar-Test in C:\\WORK\\SUB\\B.TXT",
        failed("the connection closed with 2 of 3 files unanswered")}},
      {"a virus, then an answer that is none",
       answering({replies({"2: fd[6]: Eicar-Test FOUND", "UNKNOWN COMMAND"})}),
       1,
       {found + "Eicar-Test in C:\\WORK\\SUB\\B.TXT",
        failed("it answered \"UNKNOWN COMMAND\", which is no answer")}},
      {"a virus, then no reply in time",
       answering({replies({"3: fd[7]: Eicar-Test FOUND"})},
                 "no reply within 5 s"),
       1,
       {found + "Eicar-Test in C:\\UP\\NEW.ZIP",
        failed("no reply within 5 s")}},
      {"an error for one file",
       answering({replies(
           {"1: fd[5]: OK", "2: fd[6]: Can't read ERROR", "3: fd[7]: OK"})}),
       2,
       {failed("it answered \"fd[6]: Can't read ERROR\" for "
               "C:\\WORK\\SUB\\B.TXT")}},
      {"a size limit",
       answering(
           {replies({"1: fd[5]: Heuristics.Limits.Exceeded.MaxScanSize FOUND",
                     "2: fd[6]: OK", "3: fd[7]: OK"})}),
       2,
       {failed("it could not scan C:\\WORK\\A.TXT whole "
               "(Heuristics.Limits.Exceeded.MaxScanSize)")}},
      {"limit alerts and an error, every one said",
       answering(
           {replies({"1: fd[5]: Heuristics.Limits.Exceeded.MaxRecursion FOUND",
                     "3: fd[7]: Heuristics.Limits.Exceeded.MaxFiles FOUND",
                     "2: fd[6]: Can't read ERROR"})}),
       2,
       {limitInA,
        failed("it could not scan C:\\UP\\NEW.ZIP whole "
               "(Heuristics.Limits.Exceeded.MaxFiles)"),
        failed("it answered \"fd[6]: Can't read ERROR\" for "
               "C:\\WORK\\SUB\\B.TXT")}},
      {"a limit alert, then the connection closes",
       answering({replies(
           {"1: fd[5]: Heuristics.Limits.Exceeded.MaxRecursion FOUND"})}),
       2,
       {limitInA,
        failed("the connection closed with 2 of 3 files unanswered")}},
      {"a size limit error",
       answering({replies({"1: INSTREAM size limit exceeded. ERROR",
                           "2: fd[6]: OK", "3: fd[7]: OK"})}),
       2,
       {failed("it answered \"INSTREAM size limit exceeded. ERROR\" for "
               "C:\\WORK\\A.TXT")}},
      {"a truncated reply, then the close",
       answering({replies({"1: fd[5]: OK"}) + "2: fd[6]: O"}),
       2,
       {failed("the connection closed in the middle of the answer "
               "\"2: fd[6]: O\"")}},
      {"a truncated reply read as whole",
       answering({replies({"1: fd[5]: O"})}),
       2,
       {failed("it answered \"1: fd[5]: O\", which is no answer")}},
      {"a reply for no request",
       answering({replies({"4: fd[5]: OK"})}),
       2,
       {failed("it answered \"4: fd[5]: OK\", which answers no request")}},
      {"request 0",
       answering({replies({"0: fd[5]: OK"})}),
       2,
       {failed("it answered \"0: fd[5]: OK\", which answers no request")}},
      {"one request answered twice",
       answering({replies({"1: fd[5]: OK", "1: fd[5]: OK"})}),
       2,
       {failed("it answered \"1: fd[5]: OK\", which answers no request")}},
      {"a virus answered twice for one request",
       answering({replies(
           {"1: fd[5]: Eicar-Test FOUND", "1: fd[5]: Eicar-Test FOUND"})}),
       1,
       {found + "Eicar-Test in C:\\WORK\\A.TXT",
        failed("it answered \"1: fd[5]: Eicar-Test FOUND\", which answers no "
               "request")}},
      {"no request number",
       answering({replies({"UNKNOWN COMMAND"})}),
       2,
       {failed("it answered \"UNKNOWN COMMAND\", which is no answer")}},
      {"the connection closed before any reply",
       answering({}),
       2,
       {failed("the connection closed with 3 of 3 files unanswered")}},
      {"the connection closed after some",
       answering({replies({"2: fd[6]: OK"})}),
       2,
       {failed("the connection closed with 2 of 3 files unanswered")}},
      {"no reply in time",
       answering({replies({"1: fd[5]: OK"})}, "no reply within 5 s"),
       2,
       {failed("no reply within 5 s")}},
      {"nothing listens",
       refusing("nothing accepts connections there (connection refused)"),
       2,
       {failed("nothing accepts connections there (connection refused)")}},
      {"the session cannot begin",
       closingAfterSends(0),
       2,
       {failed("the other side closed the connection")}},
      {"a file cannot be sent",
       closingAfterSends(2),
       2,
       {failed("the other side closed the connection")}},
      {"a reply without end",
       answering({std::string(kMaxClamdReply + 1, 'x')}),
       2,
       {failed("it answered \"" + std::string(160, 'x') +
               "...\" and more, longer than any answer")}},
      {"control characters never reach the console as such",
       answering({replies(
           {"1: fd[5]: \x1b[2J\n FOUND", "2: fd[6]: OK", "3: fd[7]: OK"})}),
       1,
       {found + "?[2J? in C:\\WORK\\A.TXT"}},
  };
  for (const Case& c : cases) {
    // A new FaultEnv per row keeps console lines and scripts from running over into the next; the
    // files on disk are shared and not changed.
    FaultEnv env(*real_);
    env.scriptSocket("CLAMD.CTL", c.script);
    EXPECT_EQ(scanWithClamd(env, scan_), c.word) << c.name;
    EXPECT_EQ(env.consoleLines(), c.console) << c.name;
  }
}

TEST_F(ClamdSessionTest, EveryFileIsPassedAndAnsweredAfterALimitAlert) {
  // More files than the window, a limit alert in the first answer and the
  // virus in the last: every request still goes out, every answer is read,
  // and the session ends as a whole one does.
  for (int i = 0; i < 20; ++i) {
    writeFile(dir_.at("c/WORK/F" + std::to_string(100 + i)), "f");
  }
  std::string first, second;
  for (unsigned id = 1; id <= 23; ++id) {
    // Numbers 1 and 5 fall in the first delivery and 23, the upload, is the last reply of the
    // second. Stopping at the first alert would miss the virus altogether.
    std::string answer = id == 1 ? "Heuristics.Limits.Exceeded.MaxFiles FOUND"
                         : id == 23 ? "Eicar-Test FOUND"
                         : id == 5 ? "Heuristics.Limits.Exceeded.MaxFiles FOUND"
                                   : "OK";
    std::string reply = std::to_string(id) + ": fd[4]: " + answer;
    (id <= kClamdWindow ? first : second) += replies({reply});
  }
  env_.scriptSocket("CLAMD.CTL", answering({first, second}));
  std::vector<std::string> signatures;
  // The verdict is 1 although two files were not scanned whole, because a found virus is looked at
  // before any other result.
  EXPECT_EQ(scanWithClamd(env_, scan_, &signatures), 1);
  const std::string& sent = env_.socketTranscript();
  size_t requests = 0;
  for (size_t at = sent.find("zFILDES"); at != std::string::npos;
       at = sent.find("zFILDES", at + 1)) {
    ++requests;
  }
  EXPECT_EQ(requests, 23u);
  EXPECT_NE(sent.find("<C:\\UP\\NEW.ZIP>"), std::string::npos);
  // The 14 bytes are "<receive>" with 9 and "zEND" with its NUL with 5. Ending this way shows that
  // the alerts did not cut the session short.
  EXPECT_TRUE(sent.ends_with(std::string("<receive>zEND\0", 14))) << sent;
  // Each name once, in the order answered.
  EXPECT_EQ(signatures,
            (std::vector<std::string>{"Heuristics.Limits.Exceeded.MaxFiles",
                                      "Eicar-Test"}));
}

TEST_F(ClamdSessionTest, AFileThatCannotBePassedFailsTheScan) {
  struct Case {
    std::string name;
    std::string upload;
    // SIZE_MAX is the value that stands for no failure; the loop below sets up a failing walk for
    // any other number.
    size_t walkFiles;  // files the walk gives before it fails; -1: all
    std::string what;
  };
  // In the last row the walk gives A.TXT and then fails, so the upload is not reached. In the
  // other two both work files are sent before the upload turns out not to open.
  const std::vector<Case> cases = {
      {"the upload is gone", "C:\\UP\\NONE.ZIP", SIZE_MAX,
       "cannot open C:\\UP\\NONE.ZIP: No such file or directory"},
      {"the upload is a directory", "C:\\UP", SIZE_MAX,
       "cannot open C:\\UP: not a regular file"},
      {"the walk fails", "C:\\UP\\NEW.ZIP", 1,
       "cannot open C:\\WORK\\SUB: Permission denied"},
  };
  for (const Case& c : cases) {
    FaultEnv env(*real_);
    // These good replies are waiting but do not get read: a file that cannot be passed ends the
    // session while requests are still being sent, before the first receive.
    env.scriptSocket("CLAMD.CTL", answering({kAllClean}));
    if (c.walkFiles != SIZE_MAX) {
      env.failWalkAfter(c.walkFiles,
                        "cannot open C:\\WORK\\SUB: Permission denied");
    }
    // Works on a copy so that the fixture's own scan stays as the constructor set it.
    ClamdScan scan = scan_;
    scan.upload = c.upload;
    EXPECT_EQ(scanWithClamd(env, scan), 2) << c.name;
    // Exactly one line is expected, so the requests left unanswered must not be reported as a
    // second failure.
    EXPECT_EQ(env.consoleLines(), std::vector<std::string>{failed(c.what)})
        << c.name;
  }
}

TEST_F(ClamdSessionTest, NoSocketIsAFailedScanNotTheRunsEnd) {
  // clamd stopped (its socket gone), a missing directory, no right to the
  // socket: the file could not be scanned, which is its verdict (2).
  for (int error : {2, 3, 5}) {
    FaultEnv env(*real_);
    FaultEnv::SocketScript script;
    // Unlike connectFailure, this is an error number, and its text is not under the test's
    // control. The client turns a RunEnd from connecting into a failed scan unless its exit code
    // is that of an interrupt, which it passes on.
    script.connectError = error;
    env.scriptSocket("CLAMD.CTL", script);
    EXPECT_EQ(scanWithClamd(env, scan_), 2) << error;
    std::vector<std::string> lines = env.consoleLines();
    // Has to stop the test when it fails, because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << error;
    EXPECT_NE(lines[0].find("PELLAX: the scan by clamd at C:\\RUN\\CLAMD.CTL"),
              std::string::npos)
        << lines[0];
    // Checks the error number alone and leaves the wording after it open.
    EXPECT_NE(lines[0].find("failed: error " + std::to_string(error)),
              std::string::npos)
        << lines[0];
  }
}

TEST(ClamdSocketOfTest, Table) {
  // The prefix counts in any case but must stand at the very start, so C:\AV\CLAMD:X is an
  // ordinary program. "Clamd:" gives an empty path rather than nullopt: clamd was chosen without a
  // socket, which the next test expects to be refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases =
      {
          {"clamd:/run/clamav/clamd.ctl", "/run/clamav/clamd.ctl"},
          {"CLAMD:C:\\RUN\\CLAMD.CTL", "C:\\RUN\\CLAMD.CTL"},
          {"Clamd:", ""},
          {"clamd", std::nullopt},
          {"/usr/bin/clamdscan", std::nullopt},
          {"C:\\AV\\CLAMD:X", std::nullopt},
          {"", std::nullopt},
      };
  for (const auto& [program, socket] : cases) {
    EXPECT_EQ(clamdSocketOf(program), socket) << program;
  }
}

TEST_F(ClamdSessionTest, RunScannerChoosesTheFormBySettings) {
  ProgramSettings settings;
  settings.workDir = "C:\\WORK";
  settings.timeoutSeconds = 7;

  // clamd: the work directory, the upload, the TIMEOUT; options unused.
  settings.scannerProgram = "clamd:C:\\RUN\\CLAMD.CTL";
  // The second word would show up as an argument if the clamd form used the tail; here nothing of
  // it may have an effect.
  settings.scannerTail = "C:\\WORK\\*.*  --ignored";
  env_.scriptSocket("CLAMD.CTL", answering({kAllClean}));
  EXPECT_EQ(runScanner(env_, settings, "C:\\UP\\NEW.ZIP"), 0);
  EXPECT_NE(env_.socketTranscript().find("<C:\\UP\\NEW.ZIP>"),
            std::string::npos);
  // The timeout from the settings must arrive at the connection unchanged.
  EXPECT_EQ(env_.socketTimeouts(), std::vector<unsigned>{7});
  // Also the baseline for the program form below, which expects exactly one start on this same
  // env_.
  EXPECT_TRUE(env_.programStarts().empty());

  // A program: the work directory, the upload, the options.
  settings.scannerProgram = "C:\\AV\\SCAN.EXE";
  settings.scannerTail = "C:\\WORK\\*.*  /A";
  ProgramResult result;
  result.started = true;
  // A value other than the verdicts 0, 1 and 2 of the clamd form, so getting 7 back shows that the
  // program's own word is passed through.
  result.word = 7;
  env_.setProgramResult("SCAN.EXE", result);
  EXPECT_EQ(runScanner(env_, settings, "C:\\UP\\NEW.ZIP"), 7);
  ASSERT_EQ(env_.programStarts().size(), 1u);
  // The wildcard word C:\WORK\*.* arrives as the directory itself, not as a list of its files. The
  // upload is put in before the options, and both paths are native.
  EXPECT_EQ(env_.programStarts()[0].args,
            (std::vector<std::string>{dir_.at("c/WORK"),
                                      dir_.at("c/UP/NEW.ZIP"), "/A"}));

  // clamd: with nothing after it.
  settings.scannerProgram = "clamd:";
  // A missing socket path is a mistake in the settings, so it ends the run with RunEnd instead of
  // giving a verdict of 2 for the file.
  try {
    runScanner(env_, settings, "C:\\UP\\NEW.ZIP");
    // Without this line the test would pass silently if runScanner returned normally.
    ADD_FAILURE() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), 2);
    EXPECT_EQ(end.report(),
              "PELLAX: error 2 (file not found): SCANNER clamd: names no "
              "socket; give its path, e.g. SCANNER "
              "clamd:/run/clamav/clamd.ctl");
  }
}

}  // namespace
}  // namespace pellax
