// The DOS view over the real disk where it hands files and sockets to a
// local service: DOS paths found without regard to case and shown as they
// were written, drives that are not there, and the host's error numbers
// and reports for a socket that cannot be reached.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/env.h"
#include "testing/local_sockets.h"
#include "testing/run_checks.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace fs = std::filesystem;

namespace pellax {
namespace {

using pellax::testing::bindSocket;
using pellax::testing::endCode;
using pellax::testing::makeDirectories;
using pellax::testing::TempDir;
using pellax::testing::writeFile;

// The whole content of a file handed out, read through its own interface.
std::string contentOf(const PassableFile& file) {
  std::string content;
  char buffer[256];
  std::string failure;
  int64_t got;
  while ((got = file.readAt(content.size(), buffer, sizeof buffer, &failure)) >
         0) {
    content.append(buffer, static_cast<size_t>(got));
  }
  return got < 0 ? "! " + failure : content;
}

// Drive C is dir/c, holding WORK and a listening socket at C:\RUN\S.SOCK.
class DosViewWalksTest : public ::testing::Test {
 protected:
  DosViewWalksTest() {
    makeDirectories(dir_.at("c/WORK"));
    makeDirectories(dir_.at("c/RUN"));
    listener_ = bindSocket(dir_.at("c/RUN/s.sock"));
    env_ = testing::makeTestEnv({{'C', dir_.at("c")}});
  }
  ~DosViewWalksTest() override { close(listener_); }

  // Every path the walk gives with its content, then its failure.
  std::vector<std::string> walk(std::string_view dosDirectory) {
    std::vector<std::string> seen;
    std::unique_ptr<RegularFileWalk> files =
        env_->walkRegularFiles(dosDirectory);
    while (std::unique_ptr<PassableFile> file = files->next()) {
      seen.push_back(file->shownAs() + " = " + contentOf(*file));
    }
    if (!files->failure().empty()) seen.push_back("! " + files->failure());
    return seen;
  }

  TempDir dir_;
  std::unique_ptr<Env> env_;
  int listener_ = -1;
};

// The directory is found without regard to case and the files are shown
// beneath it as it was written, "\" between.
TEST_F(DosViewWalksTest, WalkFindsTheDirectoryAndShowsItAsWritten) {
  writeFile(dir_.at("c/WORK/SUB/C.TXT"), "c");
  writeFile(dir_.at("c/WORK/SUB/DEEP/D.TXT"), "d");
  // The directory itself may be a link (a sysop's choice).
  fs::create_symlink(dir_.at("c/WORK/SUB"), dir_.at("c/SUBLINK"));
  EXPECT_EQ(walk("c:\\sublink\\"), (std::vector<std::string>{
                                       "c:\\sublink\\C.TXT = c",
                                       "c:\\sublink\\DEEP\\D.TXT = d",
                                   }));
  EXPECT_EQ(walk("C:\\work"), (std::vector<std::string>{
                                  "C:\\work\\SUB\\C.TXT = c",
                                  "C:\\work\\SUB\\DEEP\\D.TXT = d",
                              }));
  EXPECT_EQ(walk("C:\\NONE"),
            (std::vector<std::string>{
                "! cannot open C:\\NONE: No such file or directory"}));
  EXPECT_EQ(
      walk("Q:\\WORK"),
      (std::vector<std::string>{"! cannot open Q:\\WORK: no such drive"}));
}

TEST_F(DosViewWalksTest, OpenPassableFileTakesOnlyARegularFile) {
  writeFile(dir_.at("c/UP/NEW.ZIP"), "zip");
  fs::create_symlink(dir_.at("c/UP/NEW.ZIP"), dir_.at("c/UP/LINK.ZIP"));
  ASSERT_EQ(mkfifo(dir_.at("c/UP/FIFO.ZIP").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string want;  // the content, or "! " and the reason
  };
  const std::vector<Case> cases = {
      {"C:\\UP\\NEW.ZIP", "zip"},
      {"c:\\up\\new.zip", "zip"},  // found without regard to case
      {"C:\\UP\\LINK.ZIP", "! a symbolic link, never followed"},
      {"C:\\UP\\FIFO.ZIP", "! not a regular file"},  // and no hang
      {"C:\\UP", "! not a regular file"},
      {"C:\\UP\\NONE.ZIP", "! No such file or directory"},
      {"Q:\\UP\\NEW.ZIP", "! no such drive"},
  };
  for (const Case& c : cases) {
    std::string failure;
    std::unique_ptr<PassableFile> file =
        env_->openPassableFile(c.path, &failure);
    EXPECT_EQ(file ? contentOf(*file) : "! " + failure, c.want) << c.path;
    if (file) {
      EXPECT_EQ(file->shownAs(), c.path);
    }
  }
}

TEST_F(DosViewWalksTest, ConnectingFailsFatallyOnlyWhenThereIsNoSocket) {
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
      {"C:\\RUN\\S.SOCK", -1, ""},        // found without regard to case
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

TEST_F(DosViewWalksTest, APathTooLongForAnAddressIsStillReached) {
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

}  // namespace
}  // namespace pellax
