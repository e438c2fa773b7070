/*
 * Tests the channel over real socket pairs, with the test playing the asker in the same process.
 * Questions go out through sendWith, with or without descriptors, and what the channel reads is
 * compared with what was sent. Descriptor numbers and flags are checked too, since passing a
 * descriptor within one process still makes a new one. The last test covers the file helpers on a
 * temporary file and a pipe.
 */
#include "os/question_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os/unique_fd.h"

namespace pellax {
namespace {

// Both ends of a stream socket pair: the asker's and the channel's.
struct Pair {
  UniqueFd asker, answerer;
  Pair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    asker.reset(ends[0]);
    answerer.reset(ends[1]);
  }
};

// Sends bytes with the descriptors attached (none: plain bytes).
void sendWith(int socket, const std::string& bytes,
              const std::vector<int>& fds) {
  // The cast is harmless: sendmsg only reads from the buffer, but iovec has no const form.
  iovec part = {const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  if (!fds.empty()) {
    message.msg_control = control;
    // Covers only the descriptors given, not the whole buffer, so that no empty header follows the
    // rights.
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(rights), fds.data(), sizeof(int) * fds.size());
  }
  ASSERT_EQ(sendmsg(socket, &message, 0), static_cast<ssize_t>(bytes.size()));
}

bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

TEST(QuestionChannelTest, ReadsEachQuestionWithItsDescriptor) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;  // sent one after the other
    int descriptors;                 // attached to the first part
    bool read;
    std::string line;
  } cases[] = {
      {"one line", {"L zip\n"}, 1, true, "L zip"},
      {"in two parts", {"L z", "ip\n"}, 1, true, "L zip"},
      {"without a descriptor", {"L zip\n"}, 0, true, "L zip"},
      {"two descriptors: the first kept", {"L zip\n"}, 2, true, "L zip"},
      {"bytes after the line", {"L zip\nL"}, 1, false, ""},
      {"longer than the bound", {std::string(40, 'x')}, 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    UniqueFd first(open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd second(open("/dev/null", O_RDONLY | O_CLOEXEC));
    std::vector<int> fds;
    if (c.descriptors > 0) fds.push_back(first.get());
    if (c.descriptors > 1) fds.push_back(second.get());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      sendWith(pair.asker.get(), c.parts[i], i == 0 ? fds : std::vector<int>{});
    }
    // With the sending side shut, a read that wants more bytes meets the end of the stream instead
    // of blocking the test.
    shutdown(pair.asker.get(), SHUT_WR);
    QuestionChannel channel(pair.answerer.get());
    std::string line;
    UniqueFd passed;
    EXPECT_EQ(channel.read(16, &line, &passed), c.read);
    // After a failed read the line may still hold the bytes gathered so far, so it is not
    // compared.
    if (!c.read) continue;
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(passed.valid(), c.descriptors > 0);
    if (passed.valid()) {
      // The kernel installs a received descriptor under a new number, while first stays open here.
      EXPECT_NE(passed.get(), first.get());
      EXPECT_TRUE(fcntl(passed.get(), F_GETFD) & FD_CLOEXEC);
    }
    // Nothing more: the socket's end.
    EXPECT_FALSE(channel.read(16, &line, &passed));
    // A read clears *passed before it waits, so the previous question's descriptor does not linger
    // after a failure.
    EXPECT_FALSE(passed.valid());
  }
}

TEST(QuestionChannelTest, ASecondDescriptorIsClosedNotKept) {
  Pair pair;
  UniqueFd first(open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd second(open("/dev/null", O_RDONLY | O_CLOEXEC));
  sendWith(pair.asker.get(), "L\n", {first.get(), second.get()});
  QuestionChannel channel(pair.answerer.get());
  std::string line;
  UniqueFd passed;
  ASSERT_TRUE(channel.read(16, &line, &passed));
  // The received copies are the lowest free numbers: the first kept, the
  // second closed again, so its number is free for the next descriptor.
  UniqueFd next(open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(next.get(), passed.get() + 1);
  EXPECT_TRUE(isOpen(passed.get()));
}

TEST(QuestionChannelTest, AnswersWholeAndFailsOnAClosedSocket) {
  Pair pair;
  QuestionChannel channel(pair.answerer.get());
  // The reader thread has to drain the other end meanwhile, or the blocking send would wait
  // forever on a full buffer.
  const std::string answer(200000, 'a');  // more than a socket buffer
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n;
         (n = ::read(pair.asker.get(), buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<size_t>(n));
    }
  });
  EXPECT_TRUE(channel.answer(answer));
  // Ends the reader's loop with a read of 0; without it the join would never return.
  shutdown(pair.answerer.get(), SHUT_WR);
  reader.join();
  EXPECT_EQ(got, answer);
  // With the peer closed, the next send gets EPIPE.
  pair.asker.reset();
  // No SIGPIPE: the send fails and says so.
  EXPECT_FALSE(channel.answer("late"));
}

TEST(QuestionChannelTest, EmptyRegularFileAndRewind) {
  char path[] = "/tmp/pellax-question-XXXXXX";
  UniqueFd file(mkstemp(path));
  ASSERT_TRUE(file.valid());
  // The file lives on through its descriptor, and nothing is left behind if an assertion fails.
  unlink(path);
  EXPECT_TRUE(isEmptyRegularFile(file.get()));
  ASSERT_EQ(::write(file.get(), "ab", 2), 2);
  EXPECT_FALSE(isEmptyRegularFile(file.get()));
  // The write left the offset at 2, where a read would give 0 bytes; after the rewind it gives
  // 'a'.
  EXPECT_TRUE(rewindFile(file.get()));
  char byte = 0;
  ASSERT_EQ(::read(file.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'a');
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  UniqueFd in(ends[0]), out(ends[1]);
  // A fresh pipe holds no bytes either, but it fails the regular file check, and lseek refuses it.
  EXPECT_FALSE(isEmptyRegularFile(in.get()));
  EXPECT_FALSE(rewindFile(in.get()));
}

}  // namespace
}  // namespace pellax
