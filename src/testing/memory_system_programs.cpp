// MemorySystem: program starts, sockets, the console and the process, each
// answered as the test set it, recorded, and never run.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/native_path.h"
#include "testing/memory_system.h"

namespace pellax::testing {

// The console records into the system that made it: lines, progress texts and the count of clears
// live in MemorySystem, so a test reads them there.
class MemorySystem::MemoryConsole : public Console {
 public:
  explicit MemoryConsole(MemorySystem& system) : system_(system) {}
  void writeLine(std::string_view line) override {
    system_.lines_.emplace_back(line);
  }
  void clear() override { ++system_.clears_; }
  bool isTerminal() override { return system_.terminal_; }
  // Progress is kept only while the terminal flag is set. The flag is read at each call, so a test
  // can switch it between two calls on the same console.
  void writeProgress(std::string_view text) override {
    if (system_.terminal_) system_.progress_.emplace_back(text);
  }

 private:
  MemorySystem& system_;
};

namespace {

// A connection that replays its script.
class MemorySocket : public LocalSocket {
 public:
  MemorySocket(MemorySystem& system, MemorySystem::SocketScript script)
      : system_(system), script_(std::move(script)) {}
  // Fails for good once failure_ is set, be it by an earlier send or by receive. A refused send
  // leaves nothing in the transcript.
  bool send(std::string_view data, const PassableFile* passed) override {
    if (!failure_.empty()) return false;
    // The count is compared before it grows: with sendsBeforeClose at 2, the first two sends pass
    // and the third fails with EPIPE.
    if (sends_++ >= script_.sendsBeforeClose) {
      failure_ = errnoText(EPIPE);
      return false;
    }
    system_.addToTranscript(data);
    if (passed) system_.addToTranscript("<" + passed->shownAs() + ">");
    return true;
  }
  // Appends one scripted reply per call and never clears the caller's string. When the replies run
  // out, an empty endFailure means an orderly close; any other text becomes failure().
  Received receive(std::string* received) override {
    if (next_ < script_.replies.size()) {
      *received += script_.replies[next_++];
      return Received::kData;
    }
    if (script_.endFailure.empty()) return Received::kClosed;
    failure_ = script_.endFailure;
    return Received::kFailed;
  }
  const std::string& failure() const override { return failure_; }

 private:
  MemorySystem& system_;
  MemorySystem::SocketScript script_;
  size_t sends_ = 0;
  size_t next_ = 0;
  std::string failure_;
};

// Passes each request to the test's answer function, once the file named with it is found in the
// tree. Only a false from that function ends the program.
class MemoryStandingProgram : public StandingProgram {
 public:
  MemoryStandingProgram(MemoryTree& tree, MemorySystem::StandingAnswer answer)
      : tree_(tree), answer_(std::move(answer)) {}
  bool ask(std::string_view request, const std::string& nativeFile, unsigned,
           std::string* answer, std::string* failure) override {
    if (!usable_) {
      *failure = "the program has ended";
      return false;
    }
    // The file is looked up afresh for each request, so changes a test makes to the tree between
    // requests count.
    NodeRef file = tree_.find(nativeFile);
    if (!file || file->kind != NodeKind::kRegular) {
      // The file cannot be handed over; the program is still usable.
      *failure =
          "cannot open " + nativeFile + ": " + errnoText(file ? ELOOP : ENOENT);
      return false;
    }
    // A false answer is final: later requests stop at the check above and the answer function is
    // not called again.
    if (!answer_(request, nativeFile, answer, failure)) usable_ = false;
    return usable_;
  }
  bool usable() const override { return usable_; }

 private:
  MemoryTree& tree_;
  MemorySystem::StandingAnswer answer_;
  bool usable_ = true;
};

}  // namespace

void MemorySystem::setProgram(std::string program, ProgramRun run) {
  programs_[std::move(program)] = std::move(run);
}

void MemorySystem::setProgramWord(std::string program, uint16_t word) {
  // The word is captured by value, as this function runs long after setProgramWord has returned.
  setProgram(std::move(program), [word](const ProgramStart&) {
    ProgramResult result;
    result.started = true;
    result.word = word;
    return result;
  });
}

void MemorySystem::setStandingProgram(std::string program,
                                      StandingAnswer answer) {
  standing_[std::move(program)] = std::move(answer);
}

void MemorySystem::setSocket(std::string where, SocketScript script) {
  sockets_[std::move(where)] = std::move(script);
}

void MemorySystem::setConfinement(Confinement result, std::string why) {
  confinement_ = result;
  confinementWhy_ = std::move(why);
}

void MemorySystem::setVariable(std::string name, std::string value) {
  variables_[std::move(name)] = std::move(value);
}

namespace {

// The entry of table for program: as written, else by its last component.
template <typename Table>
auto findProgram(Table& table, const std::string& program) {
  auto entry = table.find(program);
  if (entry == table.end()) entry = table.find(nativeNameOf(program));
  return entry;
}

}  // namespace

ProgramResult MemorySystem::startProgram(const ProgramStart& start) {
  // Recorded before the lookup, so a start that finds no program still shows up in the test's
  // record.
  starts_.push_back(start);
  auto entry = findProgram(programs_, start.program);
  if (entry == programs_.end()) {
    ProgramResult result;
    result.startError = kProgramNotFound;
    return result;
  }
  return entry->second(start);
}

std::unique_ptr<StandingProgram> MemorySystem::startStandingProgram(
    const ProgramStart& start, std::string* failure) {
  starts_.push_back(start);
  auto entry = findProgram(standing_, start.program);
  if (entry == standing_.end()) {
    *failure = "cannot start " + start.program + ": " + errnoText(ENOENT);
    return nullptr;
  }
  // The answer function is copied into the new object, so setting another one later changes only
  // the programs started after that.
  return std::make_unique<MemoryStandingProgram>(tree_, entry->second);
}

std::unique_ptr<LocalSocket> MemorySystem::connect(const SocketAddress& address,
                                                   unsigned,
                                                   std::string* failure) {
  const bool local = !address.localPath.empty();
  const std::string where =
      local ? address.localPath
            : address.address + ":" + std::to_string(address.port);
  // The attempt is recorded before its outcome is known, so refused and fatal ones count too.
  connects_.push_back(where);
  auto entry = sockets_.find(where);
  int error = 0;
  // A script set for this place decides alone, and the tree is not asked. A socket path therefore
  // needs no file in the tree once it has a script.
  if (entry != sockets_.end()) {
    error = entry->second.connectError;
  } else if (local) {
    // Nothing listens in memory: the path itself decides how it fails.
    Lookup found = tree_.lookup(current_, where, true);
    error = found.error != 0 ? found.error : !found.node ? ENOENT : 0;
  }
  // fail throws, so these two errors on a local path never reach the return below. The same errors
  // scripted for a network address come back as text in failure.
  if (error != 0 && local && (error == ENOENT || error == EACCES)) {
    fail("connecting to", where, error);
  }
  if (error == 0 && entry != sockets_.end() &&
      !entry->second.connectFailure.empty()) {
    *failure = entry->second.connectFailure;
    return nullptr;
  }
  // No error but no script either, as for a plain file at a local path or an unknown network
  // address, is answered as ECONNREFUSED.
  if (error != 0 || entry == sockets_.end()) {
    *failure = errnoText(error != 0 ? error : ECONNREFUSED);
    return nullptr;
  }
  // The socket gets its own copy of the script, so each connection to the same place replays it
  // from the start.
  return std::make_unique<MemorySocket>(*this, entry->second);
}

Confinement MemorySystem::prepareConfinement(const std::string& path,
                                             std::string* why) {
  confinements_.push_back(path);
  if (confinement_ != Confinement::kConfined) *why = confinementWhy_;
  return confinement_;
}

bool MemorySystem::setContainment(const Containment& containment,
                                  std::string* why) {
  // Stored even when the answer is a refusal, so a test can see what was asked for.
  containment_ = containment;
  if (refusal_.empty()) return true;
  *why = refusal_;
  return false;
}

std::string MemorySystem::getVariable(std::string_view name) {
  // Searching by string_view needs a table whose comparison accepts one; a plain std::map keyed by
  // string would not compile here.
  auto entry = variables_.find(name);
  return entry == variables_.end() ? "" : entry->second;
}

void MemorySystem::randomBytes(unsigned char* bytes, size_t n) {
  // Not random: a counter, so that a test's ids are the same every run.
  for (size_t i = 0; i < n; ++i) {
    // The counter runs on from one call to the next and is cut to its low eight bits, so the byte
    // values repeat after 256.
    bytes[i] = static_cast<unsigned char>(random_++);
  }
}

Console& MemorySystem::console() {
  if (!console_) console_ = std::make_unique<MemoryConsole>(*this);
  return *console_;
}

}  // namespace pellax::testing
