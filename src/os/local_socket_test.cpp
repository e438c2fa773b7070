/*
 * Tests the sockets through PosixSystem::connect against real listeners in the same process, on
 * Unix domain paths in a temporary directory and on TCP loopback addresses. Mostly a test connects
 * first and accepts afterwards on the same thread, which works because the kernel completes a
 * connection while it waits in the listener's queue. Threads come in where one side has to act
 * while the other waits or sends. The interrupt test changes signal handlers and the interrupt
 * record of the whole process, which the fixture puts back after each of its tests.
 */
#include "os/local_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "os/interrupts.h"
#include "os/posix_system.h"
#include "testing/local_sockets.h"
#include "testing/run_checks.h"
#include "testing/system_checks.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

using pellax::testing::bindSocket;
using pellax::testing::endCode;
using pellax::testing::failureOf;
using pellax::testing::makeDirectories;
using pellax::testing::TempDir;
using pellax::testing::writeFile;
using Clock = std::chrono::steady_clock;

// The data and the descriptor (or -1) of one message.
std::pair<std::string, int> receiveWithDescriptor(int fd) {
  char data[64];
  iovec part = {data, sizeof data};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  // Stays -1 when the message carries no descriptor. One that did arrive is new in this process,
  // and the caller has to close it.
  int passed = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_type == SCM_RIGHTS) memcpy(&passed, CMSG_DATA(c), sizeof(int));
  }
  // A failed recvmsg looks like an empty message.
  return {std::string(data, got > 0 ? static_cast<size_t>(got) : 0), passed};
}

// Reads from the current offset to the end; a read error ends it just as the end of the file does.
std::string readAll(int fd) {
  std::string content;
  char buffer[256];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

// True while thread tid of this process is inside an interrupt-aware wait:
// SIGINT blocked for the check of the record, or asleep in ppoll.
bool insideWait(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream syscall(task + "/syscall");
  long number = -1;
  // The file begins with the number of the call the thread sleeps in. For a running thread it
  // holds a word instead, so the extraction fails and the signal mask decides.
  if (syscall >> number && number == SYS_ppoll) return true;
  std::ifstream status(task + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) {
      // The mask is hexadecimal, with signal n at bit n - 1. While waitFor blocks SIGHUP (1),
      // SIGINT (2) and SIGTERM (15) it holds at least 4003; shifted right by 1 that is 2001, whose
      // lowest bit is set.
      return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1) !=
             0;
    }
  }
  return false;
}

// The local socket at path.
SocketAddress local(const std::string& path) {
  SocketAddress address;
  address.localPath = path;
  return address;
}

// TCP to port at address.
SocketAddress tcp(const std::string& address, uint16_t port) {
  SocketAddress tcp;
  tcp.address = address;
  tcp.port = port;
  return tcp;
}

// A listening socket at dir/c/RUN/s.sock.
class LocalSocketTest : public ::testing::Test {
 protected:
  LocalSocketTest() {
    makeDirectories(dir_.at("c/RUN"));
    listener_ = bindSocket(dir_.at("c/RUN/s.sock"));
  }
  ~LocalSocketTest() override {
    close(listener_);
    // A record left behind would make the first wait of the next test throw.
    clearRecordedInterrupt();
    removeInterruptHandlers();
  }

  // By default there is no deadline, so a receive that gets nothing would hang. A failed connect
  // is reported here and returns nullptr, so callers still have to check the pointer.
  std::unique_ptr<LocalSocket> connect(unsigned timeoutSeconds = 0) {
    std::string failure;
    auto socket = system_.connect(local(dir_.at("c/RUN/s.sock")),
                                  timeoutSeconds, &failure);
    EXPECT_TRUE(socket) << failure;
    return socket;
  }

  TempDir dir_;
  PosixSystem system_;
  int listener_ = -1;
};

TEST_F(LocalSocketTest, PassesDescriptorsThatThePeerReads) {
  writeFile(dir_.at("c/WORK/A.TXT"), "first");
  writeFile(dir_.at("c/WORK/B.TXT"), "second");
  std::unique_ptr<LocalSocket> socket = connect();
  ASSERT_TRUE(socket);
  int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);

  auto files =
      system_.walkRegularFiles(dir_.at("c/WORK"), ShownPath{"WORK", '/'});
  // The expectations below rely on the walk giving A.TXT before B.TXT.
  std::unique_ptr<PassableFile> a = files->next();
  std::unique_ptr<PassableFile> b = files->next();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(socket->send("hello", nullptr));
  EXPECT_EQ(receiveWithDescriptor(peer),
            std::make_pair(std::string("hello"), -1));
  // The descriptor rides on the first byte; each send is one message here.
  const std::pair<PassableFile*, std::string> sends[] = {{a.get(), "first"},
                                                         {b.get(), "second"}};
  for (const auto& [file, content] : sends) {
    // The length is given because the null byte belongs to the data; a view made from the literal
    // alone would end after F.
    ASSERT_TRUE(socket->send(std::string_view("F\0", 2), file));
    auto [data, passed] = receiveWithDescriptor(peer);
    EXPECT_EQ(data, std::string("F\0", 2));
    ASSERT_GE(passed, 0);
    // The received number says nothing about which file it is, so the content is compared.
    EXPECT_EQ(readAll(passed), content);
    close(passed);
  }
  // A file is never passed without a byte to carry it.
  EXPECT_FALSE(socket->send("", a.get()));
  EXPECT_EQ(socket->failure(), "that file cannot be passed");
  close(peer);
}

TEST_F(LocalSocketTest, ReceivesWhatArrivesThenTheClose) {
  std::unique_ptr<LocalSocket> socket = connect();
  ASSERT_TRUE(socket);
  int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  // The rest is written only once the first part has been received, so the
  // receive that takes it has waited for it.
  int go[2];
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  // peer is copied and go is taken by reference, so go has to outlive the thread, which the join
  // below ensures.
  std::thread writer([peer, &go] {
    EXPECT_EQ(write(peer, "1: ", 3), 3);
    char byte = 0;
    EXPECT_EQ(read(go[0], &byte, 1), 1);
    // Three bytes: the null after OK is sent too.
    EXPECT_EQ(write(peer, "OK", 3), 3);
    close(peer);
  });
  std::string received;
  EXPECT_EQ(socket->receive(&received), LocalSocket::Received::kData);
  EXPECT_EQ(received, "1: ");
  EXPECT_EQ(write(go[1], "g", 1), 1);
  // A stream may deliver the rest in pieces, so this goes on until 3 + 3 = 6 bytes are there or
  // something other than data comes.
  while (received.size() < 6 &&
         socket->receive(&received) == LocalSocket::Received::kData) {
  }
  writer.join();
  close(go[0]);
  close(go[1]);
  EXPECT_EQ(received, std::string("1: OK", 6));
  EXPECT_EQ(socket->receive(&received), LocalSocket::Received::kClosed);
  // Sending to a closed peer fails and never raises SIGPIPE.
  EXPECT_FALSE(socket->send("more", nullptr));
  // The text comes from the send itself: the kClosed before it left failure() empty, so the send
  // was really tried.
  EXPECT_EQ(socket->failure(), "the other side closed the connection");
}

TEST_F(LocalSocketTest, AWaitEndsAtTheDeadline) {
  // Taken before the connect, because the deadline starts there and not at the receive.
  auto start = Clock::now();
  std::unique_ptr<LocalSocket> socket = connect(1);
  ASSERT_TRUE(socket);
  std::string received;
  // Nothing accepts the connection or writes to it, so only the deadline can end this receive.
  EXPECT_EQ(socket->receive(&received), LocalSocket::Received::kFailed);
  EXPECT_EQ(socket->failure(), "no reply within 1 s");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
  // A generous upper bound: it tells a wait that ended from one that hangs, without failing on a
  // slow machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  // A failed socket stays failed.
  EXPECT_FALSE(socket->send("x", nullptr));
}

TEST_F(LocalSocketTest, AnInterruptEndsAWaitWithoutDeadline) {
  // Has to come before the signal is sent: the default action of SIGINT would end the test
  // program.
  installInterruptHandlers();
  std::unique_ptr<LocalSocket> socket = connect();
  ASSERT_TRUE(socket);
  // The signal comes from a thread that blocks it, so it reaches the
  // waiting one, and only once that one is inside its wait: past the check
  // of the record, where a check alone would miss it.
  sigset_t interrupts, old;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  // A new thread inherits the mask of its creator, so blocking SIGINT here, before the thread is
  // made, keeps it blocked in the sender from its first instruction.
  pthread_sigmask(SIG_BLOCK, &interrupts, &old);
  const pid_t waiter = gettid();
  // go holds the sender back while SIGINT is still blocked in this thread, which insideWait would
  // take for a wait. over lets it stop looking if the receive ended early.
  std::atomic<bool> go = false, over = false;
  std::thread sender([&] {
    while (!go) std::this_thread::yield();
    while (!over && !insideWait(waiter)) std::this_thread::yield();
    kill(getpid(), SIGINT);
  });
  // From here on this thread can take SIGINT again.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::string received;
  auto start = Clock::now();
  go = true;
  // No data comes and there is no deadline, so only the signal can end this call.
  EXPECT_EQ(endCode([&] { socket->receive(&received); }), kExitInterrupted);
  over = true;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  sender.join();

  // One that came before the wait ends it at once.
  EXPECT_EQ(endCode([&] { socket->receive(&received); }), kExitInterrupted);
}

TEST_F(LocalSocketTest, ConnectingFailsFatallyOnlyWhenThereIsNoSocket) {
  writeFile(dir_.at("c/RUN/PLAIN.TXT"), "not a socket");
  int closed = bindSocket(dir_.at("c/RUN/closed.sock"));
  close(closed);  // the file stays, nothing listens
  int datagram = bindSocket(dir_.at("c/RUN/datagram.sock"), SOCK_DGRAM);
  struct Case {
    std::string path;
    std::string kind;  // the SystemError's, or "none"
    std::string said;  // for "none", the failure
  };
  // For a missing name and for a missing directory connect reports the same ENOENT, yet the two
  // are expected as different kinds.
  const std::vector<Case> cases = {
      {dir_.at("c/RUN/NONE.SOCK"), "ENOENT", ""},
      {dir_.at("c/RUN/S.SOCK"), "ENOENT", ""},  // named as it is stored only
      {dir_.at("c/NODIR/S.SOCK"), "missing directory", ""},
      {dir_.at("c/RUN/PLAIN.TXT/S.SOCK"), "ENOTDIR", ""},
      {dir_.at("c/RUN/PLAIN.TXT"), "none",
       "nothing accepts connections there (connection refused)"},
      {dir_.at("c/RUN/closed.sock"), "none",
       "nothing accepts connections there (connection refused)"},
      {dir_.at("c/RUN/datagram.sock"), "none", "it is not a stream socket"},
      {dir_.at("c/RUN/s.sock"), "none", ""},  // there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string failure;
    std::unique_ptr<LocalSocket> socket;
    // A fatal case throws before any text is written, so failure stays empty there; an ordinary
    // one returns nullptr and gives its reason.
    std::optional<SystemError> error = failureOf(
        [&] { socket = system_.connect(local(c.path), 0, &failure); });
    EXPECT_EQ(error ? testing::kindOf(*error) : "none", c.kind);
    if (error) {
      EXPECT_EQ(error->operation, "connecting to");
      EXPECT_EQ(error->nativePath, c.path);
    }
    EXPECT_EQ(failure, c.said);
    // Only the last case, the socket that listens, has the kind "none" and no text, so only there
    // must a socket come back.
    EXPECT_EQ(socket != nullptr, c.kind == "none" && c.said.empty());
  }
  close(datagram);
}

TEST_F(LocalSocketTest, APathTooLongForAnAddressIsStillReached) {
  // The 120 characters of this one name already exceed the 108 bytes of a socket address on Linux,
  // but stay below the usual limit of 255 for a file name.
  std::string directory = "c/" + std::string(120, 'L');
  makeDirectories(dir_.at(directory));
  int listener = bindSocket(dir_.at(directory + "/long.sock"));
  std::string failure;
  std::unique_ptr<LocalSocket> socket =
      system_.connect(local(dir_.at(directory + "/long.sock")), 0, &failure);
  ASSERT_TRUE(socket) << failure;
  int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_TRUE(socket->send("x", nullptr));
  char got = 0;
  // The byte has to arrive at this listener, which shows that the detour through the directory led
  // to the right socket.
  EXPECT_EQ(read(peer, &got, 1), 1);
  EXPECT_EQ(got, 'x');
  close(peer);
  close(listener);
}

// A TCP listener on a loopback address and a port the system picked; -1
// when this system cannot bind that address (no IPv6 loopback).
struct TcpListener {
  int fd = -1;
  uint16_t port = 0;
};
TcpListener listenTcp(const std::string& address) {
  TcpListener listener;
  // Zeroed, so the port passed to bind is 0 and the system picks a free one; getsockname then
  // writes the chosen port into the same storage.
  sockaddr_storage storage = {};
  socklen_t size = 0;
  // A colon occurs in every IPv6 address and in no IPv4 one.
  if (address.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    size = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    size = sizeof *v6;
  }
  int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Stops at the first step that fails. A descriptor made by then is closed, so the caller sees fd
  // -1 and has nothing to clean up.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
      listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
    if (fd >= 0) close(fd);
    return listener;
  }
  listener.fd = fd;
  // The port is stored in network byte order: 3310 is 0x0CEE, which a little-endian machine would
  // read as 0xEE0C without ntohs.
  listener.port =
      ntohs(storage.ss_family == AF_INET
                ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return listener;
}

TEST(TcpSocketTest, ExchangesBytesWithAServerOnEitherLoopback) {
  PosixSystem system;
  for (const std::string address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    TcpListener listener = listenTcp(address);
    if (address == "::1" && listener.fd < 0) {
      GTEST_SKIP() << "this system has no IPv6 loopback";
    }
    ASSERT_GE(listener.fd, 0);
    std::string failure;
    std::unique_ptr<LocalSocket> socket =
        system.connect(tcp(address, listener.port), 5, &failure);
    ASSERT_TRUE(socket) << failure;
    int peer = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_TRUE(socket->send(std::string_view("ping\0", 5), nullptr));
    char got[5] = {};
    EXPECT_EQ(read(peer, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), std::string("ping\0", 5));
    ASSERT_EQ(write(peer, "pong", 4), 4);
    close(peer);
    std::string received;
    // Ends at the close above, after the answer sent before it has been collected.
    while (socket->receive(&received) == LocalSocket::Received::kData) {
    }
    EXPECT_EQ(received, "pong");
    // A close by the peer is an ordinary end and leaves no failure text.
    EXPECT_EQ(socket->failure(), "");
    close(listener.fd);
  }
}

TEST(TcpSocketTest, WhatCannotBeReachedIsAReasonNotTheRunsEnd) {
  PosixSystem system;
  // A port that nothing listens on: one the system gave and took back.
  TcpListener gone = listenTcp("127.0.0.1");
  ASSERT_GE(gone.fd, 0);
  close(gone.fd);
  struct Case {
    std::string address;
    uint16_t port;
    std::string failure;
  };
  // The last three are refused before a socket is made, for a name, for port 0 and for the
  // brackets, so they depend on no name service.
  const std::vector<Case> cases = {
      {"127.0.0.1", gone.port,
       "nothing accepts connections there (connection refused)"},
      {"localhost", 3310, "that is no IP address and port"},
      {"127.0.0.1", 0, "that is no IP address and port"},
      {"[::1]", 3310, "that is no IP address and port"},
  };
  for (const Case& c : cases) {
    std::string failure;
    // The call stands outside any check for a thrown error: each of these has to come back as
    // nullptr with a reason.
    EXPECT_EQ(system.connect(tcp(c.address, c.port), 5, &failure), nullptr)
        << c.address;
    EXPECT_EQ(failure, c.failure) << c.address;
  }
}

TEST(TcpSocketTest, TheAnswerIsReadAfterASendThatFailed) {
  // A server that refuses what it is sent answers, then closes without
  // reading on: the sender's writes fail, its answer must still be read.
  PosixSystem system;
  TcpListener listener = listenTcp("127.0.0.1");
  ASSERT_GE(listener.fd, 0);
  std::string failure;
  // The deadline keeps the test from hanging if the sends should block and never fail.
  std::unique_ptr<LocalSocket> socket =
      system.connect(tcp("127.0.0.1", listener.port), 30, &failure);
  ASSERT_TRUE(socket) << failure;
  std::thread server([&] {
    int peer = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    char head[16];
    // Takes 16 bytes of the first block of 1 MiB, so the server closes with data unread.
    EXPECT_EQ(read(peer, head, sizeof head), static_cast<ssize_t>(sizeof head));
    // 14 characters and the closing null.
    EXPECT_EQ(write(peer, "too long ERROR", 15), 15);
    close(peer);
  });
  const std::string block(1 << 20, 'x');
  bool sent = true;
  // 256 blocks of 1 MiB are meant to be far more than the socket buffers hold, so the sending is
  // still going on when the server closes. The loop stops at the first failure.
  for (int i = 0; i < 256 && sent; ++i) sent = socket->send(block, nullptr);
  server.join();
  EXPECT_FALSE(sent) << "256 MiB went to a server that closed";
  EXPECT_NE(socket->failure(), "");
  std::string received;
  // The failed send left a text in failure(), but receive looks at its own flag and still reads.
  EXPECT_EQ(socket->receive(&received), LocalSocket::Received::kData);
  EXPECT_EQ(received, std::string("too long ERROR", 15));
  close(listener.fd);
}

}  // namespace
}  // namespace pellax
