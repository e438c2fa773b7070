// Test helpers: a temporary directory tree that is removed afterwards, and
// small file helpers for building a host setup inside it.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pellax::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes. Restores the process's current directory too, since
// the code under test changes it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The native path of the directory, without a trailing slash.
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string at(std::string_view relative) const;

 private:
  std::string path_;
  std::string startDirectory_;
};

// Writes bytes to a native path, creating the directories on the way.
void writeFile(const std::string& path, std::string_view bytes);
// The whole content of a native file; fails the test when it cannot be read.
std::string readFile(const std::string& path);
// Creates the directory and its parents.
void makeDirectories(const std::string& path);
bool pathExists(const std::string& path);
// Every entry beneath root, by its path below root, with its kind, links
// never followed: "file <bytes>", "dir", "link", "fifo" or "other".
std::map<std::string, std::string> treeOf(const std::string& root);
// Makes a FIFO at the path; fails the test when it cannot.
void makeFifo(const std::string& path);

// Sets an environment variable for the life of the object, then restores it.
class ScopedVariable {
 public:
  // value nullptr unsets the variable.
  ScopedVariable(std::string name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  bool hadValue_ = false;
  std::string oldValue_;
};

}  // namespace pellax::testing
