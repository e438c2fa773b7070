#include "tools/clamd_client.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/printable.h"
#include "base/run_end.h"
#include "dos/env.h"
#include "tools/limit_alert.h"

namespace pellax {
namespace {

// The commands, each with its NUL; a file's descriptor rides on the NUL
// byte after "zFILDES".
constexpr std::string_view kSessionCommand("zIDSESSION\0", 11);
// Lengths are written out because a string_view made from the bare literal would stop at its first
// NUL. Here 7 characters, the command's NUL and the carrying byte make 9.
constexpr std::string_view kFileCommand("zFILDES\0\0", 9);
constexpr std::string_view kEndCommand("zEND\0", 5);

class ClamdSession {
 public:
  ClamdSession(Env& env, const ClamdScan& scan,
               std::vector<std::string>* signatures)
      : env_(env), scan_(scan), signatures_(signatures) {}

  // The verdict of the whole session: 1 once any answer named a virus,
  // whatever else went wrong before or after; else 2 when anything did; 0
  // when every file was answered OK.
  uint16_t run() {
    uint16_t word = exchange();
    return found_ ? 1 : word;
  }

 private:
  // The session to its end: every file passed and every answer read, a
  // virus, a limit alert or an error for one file notwithstanding. 2 when it
  // had to stop early or an answer was not OK, else 0 (a FOUND counts in
  // found_ only).
  uint16_t exchange() {
    std::string failure;
    try {
      socket_ =
          env_.connectLocalSocket(scan_.socket, scan_.timeoutSeconds, &failure);
    } catch (const RunEnd& end) {
      // No socket to reach is clamd not there: the file was not scanned,
      // which is the file's verdict, not the run's end.
      if (end.exitCode() == kExitInterrupted) throw;
      return fail(end.reason());
    }
    if (!socket_) return fail(failure);
    if (!socket_->send(kSessionCommand, nullptr)) {
      return fail(socket_->failure());
    }
    ClamdTargets targets(env_, scan_.directory, scan_.upload);
    for (;;) {
      while (unanswered_ < kClamdWindow) {
        std::unique_ptr<PassableFile> file = targets.next(&failure);
        if (!file) {
          if (!failure.empty()) return fail(failure);
          break;
        }
        if (!socket_->send(kFileCommand, file.get())) {
          return fail(socket_->failure());
        }
        files_.push_back(file->shownAs());
        answered_.push_back(false);
        ++unanswered_;
      }
      if (unanswered_ == 0) break;

      std::string bytes;
      switch (socket_->receive(&bytes)) {
        case LocalSocket::Received::kData:
          splitter_.add(bytes);
          break;
        case LocalSocket::Received::kClosed:
          return fail(closedFailure());
        case LocalSocket::Received::kFailed:
          return fail(socket_->failure());
      }
      std::string reply;
      while (splitter_.next(&reply)) {
        if (!judge(reply)) return 2;
      }
      if (splitter_.pending().size() > kMaxClamdReply) {
        return fail("it answered " + clamdQuoted(splitter_.pending()) +
                    " and more, longer than any answer");
      }
    }
    socket_->send(kEndCommand, nullptr);  // a courtesy: the verdict stands
    return notScanned_ ? 2 : 0;
  }

  // Applies one reply. False when the session cannot go on (an answer that
  // is none, or answers no request); a FOUND, a limit alert and an ERROR
  // for one file are noted, with a console line each, and it goes on.
  bool judge(const std::string& text) {
    ClamdReply reply = parseClamdReply(text);
    if (reply.kind == ClamdReply::Kind::kMalformed) {
      fail("it answered " + clamdQuoted(text) + ", which is no answer");
      return false;
    }
    if (reply.id == 0 || reply.id > files_.size() || answered_[reply.id - 1]) {
      fail("it answered " + clamdQuoted(text) + ", which answers no request");
      return false;
    }
    answered_[reply.id - 1] = true;
    --unanswered_;
    const std::string& file = files_[reply.id - 1];
    switch (reply.kind) {
      case ClamdReply::Kind::kClean:
        break;
      case ClamdReply::Kind::kFound:
        found_ = true;
        note(reply.signature);
        env_.writeConsole("PELLAX: clamd found " + clamdShown(reply.signature) +
                          " in " + clamdShown(file));
        break;
      case ClamdReply::Kind::kLimit:
        notScanned_ = true;
        note(reply.signature);
        fail("it could not scan " + clamdShown(file) + " whole (" +
             clamdShown(reply.signature) + ")");
        break;
      default:
        notScanned_ = true;
        fail("it answered " + clamdQuoted(reply.answer) + " for " +
             clamdShown(file));
        break;
    }
    return true;
  }

  // Adds a signature clamd named to the caller's list, once.
  void note(const std::string& signature) {
    if (signatures_ == nullptr) return;
    for (const std::string& known : *signatures_) {
      if (known == signature) return;
    }
    signatures_->push_back(signature);
  }

  std::string closedFailure() const {
    if (!splitter_.pending().empty()) {
      return "the connection closed in the middle of the answer " +
             clamdQuoted(splitter_.pending());
    }
    return "the connection closed with " + std::to_string(unanswered_) +
           " of " + std::to_string(files_.size()) + " files unanswered";
  }

  uint16_t fail(const std::string& what) {
    env_.writeConsole("PELLAX: the scan by clamd at " + scan_.socket + " [" +
                      env_.nativePath(scan_.socket) + "] failed: " + what);
    return 2;
  }

  Env& env_;
  const ClamdScan& scan_;
  std::vector<std::string>* signatures_;
  std::unique_ptr<LocalSocket> socket_;
  std::vector<std::string> files_;  // by request number - 1
  std::vector<bool> answered_;
  size_t unanswered_ = 0;
  bool found_ = false;       // an answer named a virus
  bool notScanned_ = false;  // an answer was a limit alert or an ERROR
  ClamdReplySplitter splitter_;
};

}  // namespace

std::string clamdShown(std::string_view text) {
  constexpr size_t kMaxShown = 160;
  std::string out = printable(text.substr(0, kMaxShown), Shown::kOutput);
  for (char& c : out) {
    if (c == '\t' || c == '\n') c = '?';
  }
  if (text.size() > kMaxShown) out += "...";
  return out;
}

// Built by appending: "\"" + clamdShown(text) makes GCC 12 at -O3 report a
// false -Wrestrict inside std::string's insert.
std::string clamdQuoted(std::string_view text) {
  std::string out = "\"";
  out += clamdShown(text);
  out += '"';
  return out;
}

ClamdTargets::ClamdTargets(Env& env, std::string_view directory,
                           std::string upload)
    : env_(env),
      walk_(directory.empty() ? nullptr : env.walkRegularFiles(directory)),
      upload_(std::move(upload)) {}

std::unique_ptr<PassableFile> ClamdTargets::next(std::string* failure) {
  if (walk_) {
    if (std::unique_ptr<PassableFile> file = walk_->next()) return file;
    if (!walk_->failure().empty()) {
      *failure = walk_->failure();
      return nullptr;
    }
    walk_.reset();
  }
  if (upload_.empty() || uploadGiven_) return nullptr;
  uploadGiven_ = true;
  std::string reason;
  std::unique_ptr<PassableFile> upload =
      env_.openPassableFile(upload_, &reason);
  if (!upload) *failure = "cannot open " + upload_ + ": " + reason;
  return upload;
}

ClamdReply parseClamdReply(std::string_view text) {
  ClamdReply reply;
  size_t digits = 0;
  while (digits < text.size() && digits < 10 && text[digits] >= '0' &&
         text[digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || text.substr(digits, 2) != ": ") return reply;
  uint64_t id = 0;
  for (char c : text.substr(0, digits)) id = id * 10 + (c - '0');
  if (id > 0xFFFFFFFFu) return reply;
  reply.id = static_cast<unsigned>(id);
  reply.answer = std::string(text.substr(digits + 2));
  std::string_view answer = reply.answer;

  if (answer.ends_with(": OK")) {
    reply.kind = ClamdReply::Kind::kClean;
  } else if (answer.ends_with(" ERROR")) {
    reply.kind = ClamdReply::Kind::kError;
  } else if (answer.ends_with(" FOUND")) {
    std::string_view named = answer.substr(0, answer.size() - 6);
    size_t colon = named.rfind(": ");
    if (colon == std::string_view::npos) return reply;
    named = named.substr(colon + 2);
    if (named.empty()) return reply;
    reply.signature = std::string(named);
    reply.kind = isLimitAlert(named) ? ClamdReply::Kind::kLimit
                                     : ClamdReply::Kind::kFound;
  }
  return reply;
}

bool ClamdReplySplitter::next(std::string* reply) {
  size_t end = buffer_.find('\0', start_);
  if (end == std::string::npos) {
    // Used bytes are dropped only when no full reply is left, so many replies cost one move. From
    // "a", NUL, "b", NUL, "c" two calls give "a" and "b", and the third keeps just "c".
    buffer_.erase(0, start_);
    start_ = 0;
    return false;
  }
  reply->assign(buffer_, start_, end - start_);
  start_ = end + 1;
  return true;
}

uint16_t scanWithClamd(Env& env, const ClamdScan& scan,
                       std::vector<std::string>* signatures) {
  // Each scan gets its own session, whose numbering starts at 1. It holds scan by reference and
  // ends with this statement.
  return ClamdSession(env, scan, signatures).run();
}

}  // namespace pellax
