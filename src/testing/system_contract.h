// The contract tests of the System seam (os/system.h): each case runs on
// every implementation the parameter names, the in-memory one and the real
// one over a temporary directory, so that the memory system cannot drift
// from the system it stands in for. The cases are in
// system_contract_test.cpp and system_contract_trees_test.cpp.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "os/posix_system.h"
#include "os/system.h"
#include "testing/memory_system.h"
#include "testing/temp_dir.h"

namespace pellax::testing {

inline constexpr uint32_t kNobody = 65534;

// One implementation with a directory to work in (its current directory),
// and the means to build a tree there as a test's set-up.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual System& system() = 0;
  // The absolute native path of the test's directory.
  virtual std::string base() const = 0;
  virtual void addFile(const std::string& relative, std::string_view contents,
                       uint32_t mode = 0644) = 0;
  virtual void addDirectory(const std::string& relative,
                            uint32_t mode = 0755) = 0;
  virtual void addLink(const std::string& relative,
                       const std::string& target) = 0;
  virtual void addFifo(const std::string& relative) = 0;
  virtual void rename(const std::string& from, const std::string& to) = 0;
  // What step gives when it runs as the user nobody (uid and gid 65534),
  // so that modes bind as they bind a host's node; -2 when it could not.
  virtual int asNobody(const std::function<int()>& step) = 0;
  std::string at(const std::string& relative) const {
    return base() + "/" + relative;
  }
};

class MemorySubject : public Subject {
 public:
  MemorySubject() {
    // As the real system runs the test: this process's user and group.
    system_.tree().setUser(geteuid(), getegid());
    system_.tree().addDirectory(base());
    system_.setCurrentDirectory(base());
  }
  System& system() override { return system_; }
  std::string base() const override { return "/srv/contract"; }
  void addFile(const std::string& relative, std::string_view contents,
               uint32_t mode) override {
    system_.tree().addFile(at(relative), contents, mode);
  }
  void addDirectory(const std::string& relative, uint32_t mode) override {
    system_.tree().addDirectory(at(relative), mode);
  }
  void addLink(const std::string& relative,
               const std::string& target) override {
    system_.tree().addLink(at(relative), target);
  }
  void addFifo(const std::string& relative) override {
    system_.tree().addSpecial(at(relative), NodeKind::kFifo);
  }
  void rename(const std::string& from, const std::string& to) override {
    ASSERT_EQ(system_.tree().rename(nullptr, at(from), nullptr, at(to)), 0);
  }
  int asNobody(const std::function<int()>& step) override {
    const uint32_t user = system_.tree().user();
    const uint32_t group = system_.tree().group();
    system_.tree().setUser(kNobody, kNobody);
    int result = step();
    system_.tree().setUser(user, group);
    return result;
  }

 private:
  MemorySystem system_;
};

// The real system over a temporary directory, its current directory.
class PosixSubject : public Subject {
 public:
  PosixSubject() : base_(std::filesystem::canonical(dir_.path()).string()) {
    EXPECT_EQ(::chdir(base_.c_str()), 0);
  }
  System& system() override { return system_; }
  std::string base() const override { return base_; }
  void addFile(const std::string& relative, std::string_view contents,
               uint32_t mode) override {
    writeFile(at(relative), contents);
    EXPECT_EQ(::chmod(at(relative).c_str(), mode), 0) << relative;
  }
  void addDirectory(const std::string& relative, uint32_t mode) override {
    makeDirectories(at(relative));
    EXPECT_EQ(::chmod(at(relative).c_str(), mode), 0) << relative;
  }
  void addLink(const std::string& relative,
               const std::string& target) override {
    EXPECT_EQ(::symlink(target.c_str(), at(relative).c_str()), 0) << relative;
  }
  void addFifo(const std::string& relative) override {
    EXPECT_EQ(::mkfifo(at(relative).c_str(), 0644), 0) << relative;
  }
  void rename(const std::string& from, const std::string& to) override {
    std::filesystem::rename(at(from), at(to));
  }
  int asNobody(const std::function<int()>& step) override {
    int report[2];
    if (::pipe(report) != 0) return -2;
    pid_t pid = ::fork();
    if (pid < 0) return -2;
    if (pid == 0) {
      ::close(report[0]);
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                               ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                               ::setresuid(kNobody, kNobody, kNobody) != 0)) {
        ::_exit(1);
      }
      int result = step();
      ::_exit(::write(report[1], &result, sizeof result) == sizeof result ? 0
                                                                          : 1);
    }
    ::close(report[1]);
    int result = -2;
    if (::read(report[0], &result, sizeof result) != sizeof result) {
      result = -2;
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : -2;
  }

 private:
  TempDir dir_;
  std::string base_;
  PosixSystem system_;
};

struct SubjectMaker {
  const char* name;
  std::function<std::unique_ptr<Subject>()> make;
};

inline void PrintTo(const SubjectMaker& maker, std::ostream* out) {
  *out << maker.name;
}

inline const SubjectMaker kSubjects[] = {
    {"Memory", [] { return std::make_unique<MemorySubject>(); }},
    {"Posix", [] { return std::make_unique<PosixSubject>(); }},
};

// The fixture of the contract's tests: the implementation the parameter
// makes, and what every case uses.
class SystemContract : public ::testing::TestWithParam<SubjectMaker> {
 protected:
  SystemContract() : subject_(GetParam().make()) {}
  System& system() { return subject_->system(); }
  Subject& subject() { return *subject_; }
  std::string at(const std::string& relative) const {
    return subject_->at(relative);
  }
  // The SystemError that call throws; kind kErrno and error -1 when it
  // throws none.
  static SystemError failureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const SystemError& failure) {
      return failure;
    }
    SystemError none;
    none.error = -1;
    return none;
  }
  // A tree every case may use: f (0644, "0123456789"), sub/ with sub/inner,
  // link -> f, dead -> none, dirlink -> sub, fifo.
  void buildTree() {
    subject().addFile("f", "0123456789");
    subject().addDirectory("sub");
    subject().addFile("sub/inner", "in");
    subject().addLink("link", "f");
    subject().addLink("dead", "none");
    subject().addLink("dirlink", "sub");
    subject().addFifo("fifo");
  }
  std::unique_ptr<Subject> subject_;
};

}  // namespace pellax::testing
