#include "tools/clamd_stream.h"

#include <memory>
#include <utility>

#include "base/case_fold.h"
#include "base/ip_address.h"
#include "dos/env.h"
#include "tools/limit_alert.h"

namespace pellax {
namespace {

// One entry of a server list; false with *why for one that is none.
bool parseServer(std::string_view entry, ClamdServer* server,
                 std::string* why) {
  constexpr std::string_view kScheme = "tcp://";
  const std::string shown = "\"" + clamdShown(entry) + "\"";
  if (entry.empty()) {
    *why = "an empty entry (a comma too many?)";
    return false;
  }
  if (!foldedStartsWith(entry, kScheme)) {
    *why = shown + " does not begin with tcp://";
    return false;
  }
  std::string_view rest = entry.substr(kScheme.size());
  std::string_view host, port;
  // An IPv6 address has colons of its own, so the brackets must be taken off before a colon can
  // mark the port. For [::1]:3310 the host keeps its brackets as [::1] and the port is 3310.
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      *why = shown + " has no ] after its IPv6 address";
      return false;
    }
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
    if (!rest.starts_with(':')) {
      *why = shown + " names no port (tcp://[ADDRESS]:PORT)";
      return false;
    }
    port = rest.substr(1);
  } else {
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      *why = shown + " names no port (tcp://ADDRESS:PORT)";
      return false;
    }
    // A second colon means an unbracketed IPv6 address. Without this check ::1:3310 would split at
    // its first colon into an empty host and the port :1:3310, and the message would not tell the
    // user about brackets.
    if (rest.find(':', colon + 1) != std::string_view::npos) {
      *why = shown + ": write an IPv6 address in brackets, as tcp://[::1]:3310";
      return false;
    }
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  std::string address = canonicalIpAddress(host);
  if (address.empty()) {
    *why = shown +
           " names no IP address (give the server's address, never a name: "
           "tcp://10.0.0.5:3310, tcp://[::1]:3310)";
    return false;
  }
  unsigned number = 0;
  // Five digits at most keep number at or below 99999, so the sum cannot overflow before the range
  // check. Leading zeros count towards the five: 03310 gives 3310, while 003310 is refused.
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (c < '0' || c > '9') digits = false;
    if (digits) number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || number == 0 || number > 65535) {
    *why = shown + " names no port from 1 to 65535";
    return false;
  }
  // The server is written only here, after each check has passed, so a refused entry leaves it
  // untouched.
  server->address = address;
  server->port = static_cast<uint16_t>(number);
  server->text = std::string(kScheme) +
                 (isIpv6Address(address) ? "[" + address + "]" : address) +
                 ":" + std::to_string(number);
  return true;
}

// How one try of a file on one server ended.
struct Attempt {
  enum class Kind {
    kAnswered,      // reply holds clamd's answer
    kServerFailed,  // the server is left: why
    kFileFailed,    // the file could not be read: why
  };
  // Failure is the starting kind, so serverFailed has only the reason to fill in, and success has
  // to be set explicitly.
  Kind kind = Kind::kServerFailed;
  ClamdReply reply;
  std::string why;
};

// The state of one scan. It keeps references to env and scan and a bare pointer to signatures, so
// all of them must outlive it.
class StreamScan {
 public:
  StreamScan(Env& env, const ClamdTcpScan& scan,
             std::vector<std::string>* signatures)
      : env_(env),
        scan_(scan),
        signatures_(signatures),
        failed_(scan.servers.size(), false),
        current_(
            scan.servers.empty() ? 0 : scan.firstServer % scan.servers.size()) {
    // Room for the 4-byte length and a full chunk, 65540 bytes, allocated once and used again for
    // each chunk of each file.
    chunk_.resize(4 + kClamdChunk);
  }

  uint16_t run() {
    // The order of these tests ranks the outcomes. A virus found before the scan broke off still
    // gives 1, and a stream limit is reported only when nothing worse happened.
    bool whole = judgeEveryFile();
    if (found_) return 1;
    if (!whole || notScanned_) return 2;
    return pastStreamLimit_ ? kClamdStreamLimitWord : 0;
  }

 private:
  // False when the scan had to stop before every file was judged.
  bool judgeEveryFile() {
    if (scan_.servers.empty()) {
      env_.writeConsole("PELLAX: SCANNER clamd:tcp:// names no server");
      return false;
    }
    ClamdTargets targets(env_, scan_.directory, scan_.upload);
    for (;;) {
      std::string failure;
      std::unique_ptr<PassableFile> file = targets.next(&failure);
      if (!file) {
        // A null file has two meanings: with no failure text the targets are used up, with one the
        // search for them broke off. The string is new on each round, so an old failure cannot be
        // mistaken for a current one.
        if (failure.empty()) return true;
        env_.writeConsole("PELLAX: the scan by clamd failed: " + failure);
        return false;
      }
      // A virus does not stop the loop. The remaining files are still streamed, so their
      // signatures and console lines are gathered too.
      if (!judgeFile(*file)) return false;
    }
  }

  // Streams the file to the servers in turn until one answers; false when
  // none is left or the file cannot be read.
  bool judgeFile(const PassableFile& file) {
    const size_t count = scan_.servers.size();
    // A skipped server uses up a turn just as a tried one does, and current_ moves on by one each
    // time, so count turns visit each server once. With 3 servers, current_ at 2 and server 0
    // failed, the order is 2, 0 (skipped), 1.
    for (size_t tried = 0; tried < count; ++tried) {
      if (failed_[current_]) {
        current_ = (current_ + 1) % count;
        continue;
      }
      const ClamdServer& server = scan_.servers[current_];
      Attempt attempt = stream(server, file);
      switch (attempt.kind) {
        case Attempt::Kind::kAnswered:
          judge(server, file, attempt.reply);
          // current_ stays where it is, so the next file goes to the server that has just
          // answered.
          return true;
        // The server is not marked as failed, because the fault lies in reading the file and
        // another server would not cure it.
        case Attempt::Kind::kFileFailed:
          env_.writeConsole("PELLAX: the scan by clamd at " + server.text +
                            " failed: " + attempt.why);
          return false;
        case Attempt::Kind::kServerFailed:
          break;
      }
      failed_[current_] = true;
      // Counted before the message is built, since the comparison with count decides whether it
      // promises a next server.
      ++failedCount_;
      env_.writeConsole(
          "PELLAX: the scan by clamd at " + server.text +
          " failed: " + attempt.why + "; " + clamdShown(file.shownAs()) +
          (failedCount_ < count ? " goes to the next server"
                                : " is not scanned: no server is left"));
      current_ = (current_ + 1) % count;
    }
    return false;  // every server was tried, and failed
  }

  Attempt serverFailed(std::string why) {
    Attempt attempt;
    attempt.why = std::move(why);
    return attempt;
  }

  // One try of the whole file on one server, from its first byte.
  Attempt stream(const ClamdServer& server, const PassableFile& file) {
    std::string failure;
    std::unique_ptr<LocalSocket> socket = env_.connectTcp(
        server.address, server.port, scan_.timeoutSeconds, &failure);
    if (!socket) return serverFailed(failure);
    bool sent = socket->send(kInstreamCommand, nullptr);
    for (uint64_t offset = 0; sent;) {
      // The bytes are read in behind the 4 reserved for the length, so header and data leave in
      // one send without another copy.
      int64_t got =
          file.readAt(offset, chunk_.data() + 4, kClamdChunk, &failure);
      if (got < 0) {
        Attempt attempt;
        attempt.kind = Attempt::Kind::kFileFailed;
        attempt.why =
            "cannot read " + clamdShown(file.shownAs()) + ": " + failure;
        return attempt;
      }
      std::string header = instreamChunkHeader(static_cast<uint32_t>(got));
      // Four bytes replace four, so the data behind them does not move.
      chunk_.replace(0, 4, header);
      sent = socket->send(
          std::string_view(chunk_).substr(0, 4 + static_cast<size_t>(got)),
          nullptr);
      // The test comes after the send on purpose: at the end of the file got is 0, and the header
      // just sent is the zero length that ends the stream. An empty file sends that header alone.
      if (got == 0) break;
      offset += static_cast<uint64_t>(got);
    }
    // Read on after a failed send: clamd answers a stream past its limit
    // and closes without reading the rest.
    std::string sendFailure = sent ? "" : socket->failure();
    ClamdReplySplitter splitter;
    std::string reply;
    while (!splitter.next(&reply)) {
      // Bounds what is buffered for a server that keeps sending without ending its reply.
      if (splitter.pending().size() > kMaxClamdReply) {
        return serverFailed("it answered " + clamdQuoted(splitter.pending()) +
                            " and more, longer than any answer");
      }
      std::string bytes;
      switch (socket->receive(&bytes)) {
        case LocalSocket::Received::kData:
          splitter.add(bytes);
          continue;
        case LocalSocket::Received::kClosed:
          if (!splitter.pending().empty()) {
            return serverFailed(
                "the connection closed in the middle of the answer " +
                clamdQuoted(splitter.pending()));
          }
          return serverFailed(!sendFailure.empty()
                                  ? sendFailure
                                  : "the connection closed before it "
                                    "answered");
        case LocalSocket::Received::kFailed:
          return serverFailed(!sendFailure.empty() ? sendFailure
                                                   : socket->failure());
      }
    }
    Attempt attempt;
    attempt.reply = parseStreamReply(reply);
    // A reply that cannot be understood counts against the server, so the file is tried elsewhere
    // and judge does not see this kind.
    if (attempt.reply.kind == ClamdReply::Kind::kMalformed) {
      return serverFailed("it answered " + clamdQuoted(reply) +
                          ", which is no answer");
    }
    attempt.kind = Attempt::Kind::kAnswered;
    return attempt;
  }

  void judge(const ClamdServer& server, const PassableFile& file,
             const ClamdReply& reply) {
    const std::string name = clamdShown(file.shownAs());
    const std::string head = "PELLAX: the scan by clamd at " + server.text;
    switch (reply.kind) {
      case ClamdReply::Kind::kClean:
        return;
      case ClamdReply::Kind::kFound:
        found_ = true;
        note(reply.signature);
        env_.writeConsole("PELLAX: clamd at " + server.text + " found " +
                          clamdShown(reply.signature) + " in " + name);
        return;
      case ClamdReply::Kind::kLimit:
        notScanned_ = true;
        // The limit alert's name goes into the signatures as well, although the verdict treats the
        // file as unscanned, not infected.
        note(reply.signature);
        env_.writeConsole(head + " failed: it could not scan " + name +
                          " whole (" + clamdShown(reply.signature) + ")");
        return;
      case ClamdReply::Kind::kStreamLimit:
        pastStreamLimit_ = true;
        env_.writeConsole(head + ": " + name +
                          " is past clamd's StreamMaxLength (it answered "
                          "\"INSTREAM size limit exceeded\"): not scanned");
        return;
      // Takes in the ERROR replies. The server did answer, so the file is not offered to another
      // one, but the verdict can no longer be 0.
      default:
        notScanned_ = true;
        env_.writeConsole(head + " failed: it answered " +
                          clamdQuoted(reply.answer) + " for " + name);
        return;
    }
  }

  void note(const std::string& signature) {
    if (signatures_ == nullptr) return;
    // A linear search keeps the order of first appearance. Names the caller had already put in the
    // list count as known.
    for (const std::string& known : *signatures_) {
      if (known == signature) return;
    }
    signatures_->push_back(signature);
  }

  Env& env_;
  const ClamdTcpScan& scan_;
  std::vector<std::string>* signatures_;
  std::vector<bool> failed_;  // by server: left for the rest of the scan
  size_t failedCount_ = 0;
  size_t current_;
  std::string chunk_;  // a chunk's header and bytes
  bool found_ = false;
  bool notScanned_ = false;
  bool pastStreamLimit_ = false;
};

}  // namespace

std::string instreamChunkHeader(uint32_t size) {
  std::string header(4, '\0');
  // Filled from the last byte backwards, lowest bits first. A full chunk of 65536 gives the bytes
  // 00 01 00 00, and 300 gives 00 00 01 2C.
  for (int i = 3; i >= 0; --i) {
    header[static_cast<size_t>(i)] = static_cast<char>(size & 0xFF);
    size >>= 8;
  }
  return header;
}

bool parseClamdServers(std::string_view list, std::vector<ClamdServer>* servers,
                       std::string* why) {
  servers->clear();
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    std::string_view entry = list.substr(start, comma == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : comma - start);
    ClamdServer server;
    if (!parseServer(entry, &server, why)) {
      // One bad entry discards the good ones before it, so the caller gets the complete list or an
      // empty one.
      servers->clear();
      return false;
    }
    servers->push_back(std::move(server));
    if (comma == std::string_view::npos) return true;
    // After a trailing comma start equals the length of the list. The next entry is then empty and
    // is refused, as is an empty list.
    start = comma + 1;
  }
}

ClamdReply parseStreamReply(std::string_view text) {
  constexpr std::string_view kStream = "stream: ";
  constexpr std::string_view kStreamLimit =
      "INSTREAM size limit exceeded. ERROR";
  ClamdReply reply;
  reply.answer = std::string(text);
  // Tested before the general ERROR case, because this text ends with the same word and would be
  // taken for an ordinary error.
  if (text == kStreamLimit) {
    reply.kind = ClamdReply::Kind::kStreamLimit;
    return reply;
  }
  if (text.ends_with(" ERROR")) {
    reply.kind = ClamdReply::Kind::kError;
    return reply;
  }
  if (!text.starts_with(kStream)) return reply;
  std::string_view answer = text.substr(kStream.size());
  if (answer == "OK") {
    reply.kind = ClamdReply::Kind::kClean;
  } else if (answer.size() > 6 && answer.ends_with(" FOUND")) {
    std::string_view named = answer.substr(0, answer.size() - 6);
    if (named.starts_with(' ')) return reply;
    reply.signature = std::string(named);
    // clamd reports a limit in the same form as a virus, so only the name tells the two apart.
    reply.kind = isLimitAlert(named) ? ClamdReply::Kind::kLimit
                                     : ClamdReply::Kind::kFound;
  }
  return reply;
}

uint16_t scanWithClamdTcp(Env& env, const ClamdTcpScan& scan,
                          std::vector<std::string>* signatures) {
  return StreamScan(env, scan, signatures).run();
}

}  // namespace pellax
