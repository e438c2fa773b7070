// PELLAX's own client of a running clamd. Every regular file beneath the
// work directory and the upload itself go to clamd as open descriptors, in
// one session on its local socket, so clamd needs nothing but the socket: no
// right to read the work directory or the areas.
//
// The exchange, every command and every reply ending with a NUL byte:
//   PELLAX  "zIDSESSION"
//           per file: "zFILDES", then one NUL byte that carries the file's
//           descriptor; at most kClamdWindow requests unanswered at a time
//           (clamd wants its replies read before more requests come)
//           "zEND" once every request is answered
//   clamd   per request, in any order: "<id>: <answer>", id the request's
//           number from 1 in the order sent, the answer one of
//             "fd[9]: OK"
//             "fd[9]: Eicar-Test-Signature FOUND"
//             "fd[9]: Heuristics.Limits.Exceeded.MaxFileSize FOUND"
//                                        (clamd's AlertExceedsMax)
//             "fd[9]: Not a regular file ERROR"   (any "... ERROR")
//
// The verdict is a scanner exit code word, given once the session is over:
// every file is passed and every answer read whatever an answer said, since
// clamd answers in any order (its threads finish as they finish) and a virus
// in one file must win over a limit alert or an error for another.
//   1 when any answer is FOUND with a virus's name, whatever else happened
//     (the console names each file and what was found);
//   2 otherwise, when anything left a file unscanned, so that nothing
//     unscanned passes: a limit alert (a Heuristics.Limits.Exceeded FOUND), an
//     ERROR answer, an answer that is malformed, cut short or for no request,
//     a connection that cannot be made (no socket at the path included),
//     closes or fails, no reply within TIMEOUT, a file that cannot be
//     passed; each comes with a console line that names the socket and what
//     went wrong. A limit alert and an ERROR answer one file and the session
//     goes on; everything else ends it (a FOUND answered before still wins);
//   0 when every file was answered OK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/env.h"

namespace pellax {

// Requests sent before their replies are read.
constexpr size_t kClamdWindow = 16;
// A reply longer than this is a protocol error.
constexpr size_t kMaxClamdReply = 4096;

struct ClamdReply {
  enum class Kind {
    kClean,        // "<id>: ...: OK"
    kFound,        // "<id>: ...: SIGNATURE FOUND"
    kLimit,        // FOUND with a Heuristics.Limits.Exceeded signature
    kError,        // "<id>: ... ERROR"
    kStreamLimit,  // a streamed file past clamd's StreamMaxLength
    kMalformed,    // anything else
  };
  Kind kind = Kind::kMalformed;
  unsigned id = 0;        // the request number; 0 when there is none
  std::string answer;     // the text after "<id>: "
  std::string signature;  // kFound and kLimit: what clamd named
};

// Reads one reply of a session, without its NUL. Pure.
ClamdReply parseClamdReply(std::string_view reply);

// Cuts the NUL-terminated replies out of the bytes as they arrive.
class ClamdReplySplitter {
 public:
  void add(std::string_view bytes) { buffer_ += bytes; }
  // The next whole reply (without its NUL); false when none is complete.
  bool next(std::string* reply);
  // The bytes of a reply not yet complete.
  std::string_view pending() const {
    return std::string_view(buffer_).substr(start_);
  }

 private:
  std::string buffer_;
  size_t start_ = 0;
};

// A text from clamd or from the disk as the console may show it: control
// characters as "?", cut to 160 characters ("..." after a cut). Pure.
std::string clamdShown(std::string_view text);
// The same in double quotes.
std::string clamdQuoted(std::string_view text);

// The files a clamd scan judges, one at a time: the regular files beneath
// the directory (Env::walkRegularFiles: no link followed; an empty one:
// none), then the upload (when not empty), each open for reading.
class ClamdTargets {
 public:
  ClamdTargets(Env& env, std::string_view directory, std::string upload);
  // The next file; nullptr at the end, or with *failure set when the walk
  // failed or the upload cannot be opened.
  std::unique_ptr<PassableFile> next(std::string* failure);

 private:
  Env& env_;
  std::unique_ptr<RegularFileWalk> walk_;
  std::string upload_;
  bool uploadGiven_ = false;
};

struct ClamdScan {
  std::string socket;           // the socket's path, DOS or native
  std::string directory;        // the work directory, DOS
  std::string upload;           // the upload's path, DOS; empty: none
  unsigned timeoutSeconds = 0;  // for the whole session; 0: no limit
};

// Scans the regular files beneath scan.directory (no link followed) and the
// upload with the clamd at scan.socket and gives the verdict word above; a
// socket that cannot be reached at all (no socket at the path, a missing
// directory, no right to it) is a failed session too (2). Only an interrupt
// while waiting ends the run (255). signatures, when given, gets the name of
// every FOUND answer, viruses and limit alerts alike, in the order answered,
// each once.
uint16_t scanWithClamd(Env& env, const ClamdScan& scan,
                       std::vector<std::string>* signatures = nullptr);

}  // namespace pellax
