#include "os/local_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "dos/env.h"
#include "os/interrupts.h"
#include "testing/run_checks.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

using pellax::testing::endCode;
using pellax::testing::makeDirectories;
using pellax::testing::TempDir;
using pellax::testing::writeFile;
using Clock = std::chrono::steady_clock;

// A socket of the given type bound at path (through a descriptor on its
// directory when the path is too long for an address), listening when it is
// a stream socket.
int bindSocket(const std::string& path, int type = SOCK_STREAM) {
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string target = path;
  int directory = -1;
  if (target.size() >= sizeof address.sun_path) {
    size_t slash = path.rfind('/');
    directory = open(path.substr(0, slash).c_str(), O_PATH | O_CLOEXEC);
    target = "/proc/self/fd/" + std::to_string(directory) + path.substr(slash);
  }
  snprintf(address.sun_path, sizeof address.sun_path, "%s", target.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << path;
  if (type == SOCK_STREAM) {
    EXPECT_EQ(listen(fd, 8), 0);
  }
  if (directory >= 0) close(directory);
  return fd;
}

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
  int passed = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_type == SCM_RIGHTS) memcpy(&passed, CMSG_DATA(c), sizeof(int));
  }
  return {std::string(data, got > 0 ? static_cast<size_t>(got) : 0), passed};
}

std::string readAll(int fd) {
  std::string content;
  char buffer[256];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

// Drive C is dir/c, with a listening socket at C:\RUN\S.SOCK.
class LocalSocketTest : public ::testing::Test {
 protected:
  LocalSocketTest() {
    makeDirectories(dir_.at("c/RUN"));
    listener_ = bindSocket(dir_.at("c/RUN/s.sock"));
    env_ = testing::makeTestEnv({{'C', dir_.at("c")}});
  }
  ~LocalSocketTest() override {
    close(listener_);
    clearRecordedInterrupt();
    removeInterruptHandlers();
  }

  std::unique_ptr<LocalSocket> connect(unsigned timeoutSeconds = 0) {
    std::string failure;
    auto socket =
        env_->connectLocalSocket("C:\\RUN\\S.SOCK", timeoutSeconds, &failure);
    EXPECT_TRUE(socket) << failure;
    return socket;
  }

  TempDir dir_;
  std::unique_ptr<Env> env_;
  int listener_ = -1;
};

TEST_F(LocalSocketTest, PassesDescriptorsThatThePeerReads) {
  writeFile(dir_.at("c/WORK/A.TXT"), "first");
  writeFile(dir_.at("c/WORK/B.TXT"), "second");
  std::unique_ptr<LocalSocket> socket = connect();
  ASSERT_TRUE(socket);
  int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);

  auto files = env_->walkRegularFiles("C:\\WORK");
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
    ASSERT_TRUE(socket->send(std::string_view("F\0", 2), file));
    auto [data, passed] = receiveWithDescriptor(peer);
    EXPECT_EQ(data, std::string("F\0", 2));
    ASSERT_GE(passed, 0);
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
  std::thread writer([peer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(peer, "1: OK", 6), 6);
    close(peer);
  });
  std::string received;
  while (received.size() < 6) {
    ASSERT_EQ(socket->receive(&received), LocalSocket::Received::kData);
  }
  writer.join();
  EXPECT_EQ(received, std::string("1: OK", 6));
  EXPECT_EQ(socket->receive(&received), LocalSocket::Received::kClosed);
  // Sending to a closed peer fails and never raises SIGPIPE.
  EXPECT_FALSE(socket->send("more", nullptr));
  EXPECT_EQ(socket->failure(), "the other side closed the connection");
}

TEST_F(LocalSocketTest, AWaitEndsAtTheDeadline) {
  auto start = Clock::now();
  std::unique_ptr<LocalSocket> socket = connect(1);
  ASSERT_TRUE(socket);
  std::string received;
  EXPECT_EQ(socket->receive(&received), LocalSocket::Received::kFailed);
  EXPECT_EQ(socket->failure(), "no reply within 1 s");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  // A failed socket stays failed.
  EXPECT_FALSE(socket->send("x", nullptr));
}

TEST_F(LocalSocketTest, AnInterruptEndsAWaitWithoutDeadline) {
  installInterruptHandlers();
  std::unique_ptr<LocalSocket> socket = connect();
  ASSERT_TRUE(socket);
  // The signal comes from a thread that blocks it, so it reaches the
  // waiting one.
  sigset_t interrupts, old;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupts, &old);
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), SIGINT);
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  auto start = Clock::now();
  std::string received;
  EXPECT_EQ(endCode([&] { socket->receive(&received); }), kExitInterrupted);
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
    int code;          // the RunEnd's, or -1 for none
    std::string said;  // its report, or the failure
  };
  const std::vector<Case> cases = {
      {"C:\\RUN\\NONE.SOCK", 2,
       "PELLAX: error 2 (file not found) connecting to C:\\RUN\\NONE.SOCK [" +
           dir_.at("c/RUN/NONE.SOCK") + "]"},
      {"C:\\NODIR\\S.SOCK", 3,
       "PELLAX: error 3 (path not found) connecting to C:\\NODIR\\S.SOCK [" +
           dir_.at("c/NODIR/S.SOCK") + "]"},
      {"C:\\RUN\\PLAIN.TXT\\S.SOCK", 3,
       "PELLAX: error 3 (path not found) connecting to "
       "C:\\RUN\\PLAIN.TXT\\S.SOCK [" +
           dir_.at("c/RUN/PLAIN.TXT/S.SOCK") + "]"},
      {"Q:\\S.SOCK", 3,
       "PELLAX: error 3 (path not found) connecting to Q:\\S.SOCK []; drive "
       "Q: is not mapped: set PELLAX_DRIVE_Q to the Linux directory it "
       "stands for"},
      {"C:\\RUN\\PLAIN.TXT", -1,
       "nothing accepts connections there (connection refused)"},
      {"C:\\RUN\\CLOSED.SOCK", -1,
       "nothing accepts connections there (connection refused)"},
      {"C:\\RUN\\DATAGRAM.SOCK", -1, "it is not a stream socket"},
      {dir_.at("c/RUN/s.sock"), -1, ""},  // native, and there
  };
  for (const Case& c : cases) {
    std::string failure, report;
    std::unique_ptr<LocalSocket> socket;
    int code =
        endCode([&] { socket = env_->connectLocalSocket(c.path, 0, &failure); },
                &report);
    EXPECT_EQ(code, c.code) << c.path;
    EXPECT_EQ(code == -1 ? failure : report, c.said) << c.path;
    EXPECT_EQ(socket != nullptr, c.code == -1 && c.said.empty()) << c.path;
  }
  close(datagram);
}

TEST_F(LocalSocketTest, APathTooLongForAnAddressIsStillReached) {
  std::string directory = "c/" + std::string(120, 'L');
  makeDirectories(dir_.at(directory));
  int listener = bindSocket(dir_.at(directory + "/long.sock"));
  std::string failure;
  std::unique_ptr<LocalSocket> socket = env_->connectLocalSocket(
      "C:\\" + std::string(120, 'L') + "\\LONG.SOCK", 0, &failure);
  ASSERT_TRUE(socket) << failure;
  int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_TRUE(socket->send("x", nullptr));
  char got = 0;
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
  sockaddr_storage storage = {};
  socklen_t size = 0;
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
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
      listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
    if (fd >= 0) close(fd);
    return listener;
  }
  listener.fd = fd;
  listener.port =
      ntohs(storage.ss_family == AF_INET
                ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return listener;
}

TEST(TcpSocketTest, ExchangesBytesWithAServerOnEitherLoopback) {
  std::unique_ptr<Env> env = testing::makeTestEnv({});
  for (const std::string address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    TcpListener listener = listenTcp(address);
    if (address == "::1" && listener.fd < 0) {
      GTEST_SKIP() << "this system has no IPv6 loopback";
    }
    ASSERT_GE(listener.fd, 0);
    std::string failure;
    std::unique_ptr<LocalSocket> socket =
        env->connectTcp(address, listener.port, 5, &failure);
    ASSERT_TRUE(socket) << failure;
    int peer = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_TRUE(socket->send(std::string_view("ping\0", 5), nullptr));
    char got[5] = {};
    EXPECT_EQ(read(peer, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), std::string("ping\0", 5));
    ASSERT_EQ(write(peer, "pong", 4), 4);
    close(peer);
    std::string received;
    while (socket->receive(&received) == LocalSocket::Received::kData) {
    }
    EXPECT_EQ(received, "pong");
    EXPECT_EQ(socket->failure(), "");
    close(listener.fd);
  }
}

TEST(TcpSocketTest, WhatCannotBeReachedIsAReasonNotTheRunsEnd) {
  std::unique_ptr<Env> env = testing::makeTestEnv({});
  // A port that nothing listens on: one the system gave and took back.
  TcpListener gone = listenTcp("127.0.0.1");
  ASSERT_GE(gone.fd, 0);
  close(gone.fd);
  struct Case {
    std::string address;
    uint16_t port;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", gone.port,
       "nothing accepts connections there (connection refused)"},
      {"localhost", 3310, "that is no IP address and port"},
      {"127.0.0.1", 0, "that is no IP address and port"},
      {"[::1]", 3310, "that is no IP address and port"},
  };
  for (const Case& c : cases) {
    std::string failure;
    EXPECT_EQ(env->connectTcp(c.address, c.port, 5, &failure), nullptr)
        << c.address;
    EXPECT_EQ(failure, c.failure) << c.address;
  }
}

TEST(TcpSocketTest, TheAnswerIsReadAfterASendThatFailed) {
  // A server that refuses what it is sent answers, then closes without
  // reading on: the sender's writes fail, its answer must still be read.
  std::unique_ptr<Env> env = testing::makeTestEnv({});
  TcpListener listener = listenTcp("127.0.0.1");
  ASSERT_GE(listener.fd, 0);
  std::string failure;
  std::unique_ptr<LocalSocket> socket =
      env->connectTcp("127.0.0.1", listener.port, 30, &failure);
  ASSERT_TRUE(socket) << failure;
  std::thread server([&] {
    int peer = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    char head[16];
    EXPECT_EQ(read(peer, head, sizeof head), static_cast<ssize_t>(sizeof head));
    EXPECT_EQ(write(peer, "too long ERROR", 15), 15);
    close(peer);
  });
  const std::string block(1 << 20, 'x');
  bool sent = true;
  for (int i = 0; i < 256 && sent; ++i) sent = socket->send(block, nullptr);
  server.join();
  EXPECT_FALSE(sent) << "256 MiB went to a server that closed";
  EXPECT_NE(socket->failure(), "");
  std::string received;
  EXPECT_EQ(socket->receive(&received), LocalSocket::Received::kData);
  EXPECT_EQ(received, std::string("too long ERROR", 15));
  close(listener.fd);
}

}  // namespace
}  // namespace pellax
