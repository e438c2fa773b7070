// PELLAX's clamd client over TCP, for a site whose scanning runs on machines
// of its own: SCANNER clamd:tcp://HOST:PORT[,tcp://HOST:PORT...]. Every
// regular file beneath the work directory (no link followed, the walk of
// the local client) and the upload are read through descriptors PELLAX
// opened itself and streamed to clamd, each in a connection of its own:
//   PELLAX  "zINSTREAM" and a NUL, then the file in chunks, each a 4-byte
//           big-endian length and that many bytes, and a chunk of length 0
//   clamd   one reply ending with a NUL:
//             "stream: OK"
//             "stream: Eicar-Test-Signature FOUND"
//             "stream: Heuristics.Limits.Exceeded.MaxFileSize FOUND"
//             "INSTREAM size limit exceeded. ERROR"  (past StreamMaxLength;
//                                    clamd then closes without reading on)
//             "... ERROR"
//
// The servers are tried in turn: a server that cannot be reached, closes or
// breaks the connection, gives no reply or one that is none, or does not
// answer within TIMEOUT (for each connection) is left for the rest of the
// scan, and the file goes again, from its first byte, to the next one. Only
// when every server has failed is the scan over unfinished.
//
// The verdict word, once every file was judged or the scan could not go on:
//   1 when any reply named a virus, whatever else happened;
//   2 otherwise when anything left a file unscanned: a limit alert, an ERROR
//     reply, every server failed, a file that cannot be read;
//   kClamdStreamLimitWord otherwise when a file was past StreamMaxLength;
//   0 when every file was answered OK.
// Each failure has a console line naming the server and the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/clamd_client.h"

namespace pellax {

class Env;

// The word of a scan whose only fault was a file past clamd's
// StreamMaxLength: not scanned (122), told apart from clamd's other
// failures (2) in the log and on the console.
inline constexpr uint16_t kClamdStreamLimitWord = 3;

// The bytes of a file per chunk.
inline constexpr size_t kClamdChunk = 64 * 1024;

// The command that begins a stream, with its NUL.
inline constexpr std::string_view kInstreamCommand("zINSTREAM\0", 10);

// The 4-byte big-endian length that goes before a chunk of size bytes.
std::string instreamChunkHeader(uint32_t size);

// One clamd reached over TCP.
struct ClamdServer {
  std::string text;     // "tcp://127.0.0.1:3310", "tcp://[::1]:3310"
  std::string address;  // the address in its one spelling: "::1"
  uint16_t port = 0;
};

// The servers of a list "tcp://HOST:PORT[,tcp://HOST:PORT...]" ("tcp://" in
// any case; HOST an IPv4 address or an IPv6 one in brackets, never a name;
// PORT 1 to 65535), in the order written. False, with *why saying what is
// wrong with which entry, for anything else, an empty entry included. Pure.
bool parseClamdServers(std::string_view list, std::vector<ClamdServer>* servers,
                       std::string* why);

// A reply to a stream, without its NUL (id 0 always). Pure.
ClamdReply parseStreamReply(std::string_view reply);

struct ClamdTcpScan {
  std::vector<ClamdServer> servers;
  // The server tried first (modulo the count), so that workers start on
  // servers of their own.
  size_t firstServer = 0;
  std::string directory;        // the work directory, DOS
  std::string upload;           // the upload's path, DOS; empty: none
  unsigned timeoutSeconds = 0;  // for each connection; 0: no limit
};

// Scans the regular files beneath scan.directory and the upload with the
// servers and gives the verdict word above. Only an interrupt while waiting
// ends the run (255). signatures, when given, gets the name of every FOUND
// reply, each once, in the order answered.
uint16_t scanWithClamdTcp(Env& env, const ClamdTcpScan& scan,
                          std::vector<std::string>* signatures = nullptr);

}  // namespace pellax
