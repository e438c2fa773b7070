#include "run/nested_unpack.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "config/archive_signature.h"
#include "config/archiver.h"
#include "dos/dos_error.h"
#include "tools/run_program.h"

namespace pellax {
namespace {

// Stands for the archive's name in an inner unpack command while it is
// split and mapped, so that a name with blanks or "\" stays one argument,
// passed as it is stored.
constexpr std::string_view kNamePlaceholder = "\x01";

// The unpack command of one archiver entry for inner archives, split once.
struct InnerCommand {
  std::string program;
  std::vector<std::string> args;  // kNamePlaceholder where the name goes
};

// An archive found in the work directory, and the entry that serves it.
struct FoundArchive {
  std::string path;  // below the work directory
  std::string extension;
};

struct Tally {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t inner = 0;
};

// The outcome of a file left unchecked at the bound; where: how far and
// where it was reached.
UnpackOutcome boundReached(const UnpackBound& bound, std::string_view logName,
                           std::string_view where) {
  UnpackOutcome outcome;
  outcome.word = bound.errorlevel;
  outcome.bound = std::string(bound.word);
  outcome.note = "PELLAX: " + printable(logName) +
                 " is not checked to the end: " + outcome.bound + " (" +
                 printable(where) + "); it fails as damaged";
  return outcome;
}

class NestedUnpack {
 public:
  NestedUnpack(Session& session, const HostConfiguration& host,
               FileDeadline& deadline)
      : session_(session),
        env_(session.env),
        bounds_(session.settings.bounds),
        record_(host.record),
        deadline_(deadline) {}

  UnpackOutcome run(uint16_t uploadWord) {
    UnpackOutcome outcome = runLevels(uploadWord);
    outcome.innerArchives = static_cast<int>(tally_.inner);
    return outcome;
  }

 private:
  UnpackOutcome runLevels(uint16_t uploadWord) {
    std::vector<FoundArchive> level;
    if (!afterUnpack(uploadWord, "", session_.currentFile.logName, &level)) {
      return outcome_;
    }
    for (int64_t depth = 1; !level.empty(); ++depth) {
      std::vector<FoundArchive> next;
      for (const FoundArchive& archive : level) {
        if (depth > bounds_.depth) {
          return reached(kDepthBound, std::to_string(bounds_.depth) +
                                          " levels, at " + archive.path);
        }
        if (tally_.inner == static_cast<uint64_t>(bounds_.maxInner)) {
          return reached(kMaxInnerBound, std::to_string(bounds_.maxInner) +
                                             " inner archives, at " +
                                             archive.path);
        }
        ++tally_.inner;
        if (!unpackInner(archive, &next)) return outcome_;
      }
      // What an unpacker may have left outside its own directory.
      session_.workDirectory->removeLinksAndSpecialFiles();
      level = std::move(next);
    }
    return outcome_;
  }

  // Unpacks one inner archive beside itself; false once the file fails.
  bool unpackInner(const FoundArchive& archive,
                   std::vector<FoundArchive>* next) {
    if (deadline_.spent()) {
      reached(kFileTimeoutBound, std::to_string(bounds_.fileTimeoutSeconds) +
                                     " seconds, before " + archive.path);
      return false;
    }
    size_t slash = archive.path.rfind('/');
    std::string parent =
        slash == std::string::npos ? "" : archive.path.substr(0, slash);
    std::string name = slash == std::string::npos
                           ? archive.path
                           : archive.path.substr(slash + 1);
    const std::string& work = session_.nativeWorkDir;
    std::string directory = env_.makeNewDirectory(
        parent.empty() ? work : work + "/" + parent, name);
    std::string relative =
        parent.empty() ? directory : parent + "/" + directory;
    const InnerCommand& command = commandFor(archive.extension);
    std::vector<std::string> args = command.args;
    for (std::string& arg : args) {
      size_t at = arg.find(kNamePlaceholder);
      if (at != std::string::npos) arg.replace(at, 1, "../" + name);
    }
    deadline_.limitNextProgram();
    uint16_t word = runUnpackerWith(env_, command.program, std::move(args),
                                    work + "/" + relative);
    return afterUnpack(word, relative, archive.path, next);
  }

  // After an unpack that gave word and brought out what lies beneath
  // relative: its links and special files removed, its files counted and
  // its archives added to *found. False once the file fails.
  bool afterUnpack(uint16_t word, const std::string& relative,
                   const std::string& what, std::vector<FoundArchive>* found) {
    if (deadline_.spent()) {
      reached(kFileTimeoutBound, std::to_string(bounds_.fileTimeoutSeconds) +
                                     " seconds, at " + what);
      return false;
    }
    if (word == kFileSizeLimitWord) {
      reached(kMaxBytesBound,
              std::to_string(bounds_.maxMiB) + " MiB in one file, at " + what);
      return false;
    }
    std::vector<SurveyedFile> files =
        session_.workDirectory->surveyFiles(relative, kSignatureBytes);
    const uint64_t maxBytes = static_cast<uint64_t>(bounds_.maxMiB) << 20;
    tally_.files += files.size();
    bool oneAtTheLimit = false;
    for (const SurveyedFile& file : files) {
      tally_.bytes += file.size;
      oneAtTheLimit = oneAtTheLimit || file.size >= maxBytes;
    }
    if (tally_.files > static_cast<uint64_t>(bounds_.maxFiles)) {
      reached(kMaxFilesBound,
              std::to_string(bounds_.maxFiles) + " files, at " + what);
      return false;
    }
    // A file as large as the limit was stopped there (or would have been):
    // so too when the program that wrote it was a child of the unpacker,
    // whose end by SIGXFSZ the unpacker reports as a status of its own.
    if (tally_.bytes > maxBytes || oneAtTheLimit) {
      reached(kMaxBytesBound,
              std::to_string(bounds_.maxMiB) + " MiB, at " + what);
      return false;
    }
    if (word != 0) {
      outcome_.word = word;
      return false;
    }
    // In name order, so that which archive meets a bound does not depend on
    // the order the file system keeps.
    std::sort(files.begin(), files.end(),
              [](const SurveyedFile& a, const SurveyedFile& b) {
                return a.path < b.path;
              });
    for (SurveyedFile& file : files) {
      std::string extension = archiveExtension(file);
      if (!extension.empty()) {
        found->push_back({std::move(file.path), std::move(extension)});
      }
    }
    return true;
  }

  // The entry that serves the file as an inner archive: its type by its
  // first bytes when the table lists it, else its extension when listed;
  // "" when none does or the entry has no program.
  std::string archiveExtension(const SurveyedFile& file) {
    std::string extension(listedTypeOf(file.head, record_));
    if (extension.empty()) {
      size_t slash = file.path.rfind('/');
      extension =
          extensionOf(slash == std::string::npos
                          ? std::string_view(file.path)
                          : std::string_view(file.path).substr(slash + 1));
      if (!isArchiverExtension(extension, record_)) return "";
    }
    if (commandFor(extension).program.empty()) return "";
    return extension;
  }

  const InnerCommand& commandFor(const std::string& extension) {
    auto known = commands_.find(extension);
    if (known != commands_.end()) return known->second;
    UnpackCommand built = buildUnpackCommand(
        record_.unpackCommand(chooseArchiver(record_, extension)),
        kNamePlaceholder);
    InnerCommand command;
    command.program = std::move(built.program);
    if (!command.program.empty()) {
      command.args = tailArguments(env_, built.tail);
    }
    return commands_.emplace(extension, std::move(command)).first->second;
  }

  UnpackOutcome reached(const UnpackBound& bound, const std::string& where) {
    outcome_ = boundReached(bound, session_.currentFile.logName, where);
    return outcome_;
  }

  Session& session_;
  Env& env_;
  const UnpackBounds& bounds_;
  const HostConfigRecord& record_;
  FileDeadline& deadline_;
  Tally tally_;
  std::map<std::string, InnerCommand> commands_;
  UnpackOutcome outcome_;
};

}  // namespace

FileDeadline::FileDeadline(Env& env, const ProgramSettings& settings)
    : env_(env),
      timeoutSeconds_(settings.timeoutSeconds),
      fileSeconds_(settings.bounds.fileTimeoutSeconds),
      end_(std::chrono::steady_clock::now() +
           std::chrono::seconds(fileSeconds_)) {}

FileDeadline::~FileDeadline() {
  if (fileSeconds_ > 0) env_.setProgramTimeout(timeoutSeconds_);
}

void FileDeadline::limitNextProgram() {
  if (fileSeconds_ <= 0) return;
  auto left = std::chrono::ceil<std::chrono::seconds>(
                  end_ - std::chrono::steady_clock::now())
                  .count();
  int seconds = static_cast<int>(std::max<int64_t>(left, 1));
  if (timeoutSeconds_ > 0) seconds = std::min(seconds, timeoutSeconds_);
  env_.setProgramTimeout(seconds);
}

bool FileDeadline::spent() const {
  return fileSeconds_ > 0 && std::chrono::steady_clock::now() >= end_;
}

UnpackOutcome fileTimeUp(const Session& session, std::string_view when) {
  return boundReached(
      kFileTimeoutBound, session.currentFile.logName,
      std::to_string(session.settings.bounds.fileTimeoutSeconds) +
          " seconds, " + std::string(when));
}

void chooseUnpackerByContent(Env& env, const std::string& upload,
                             HostConfiguration* host) {
  if (isArchiverExtension(extensionOf(upload), host->record)) return;
  std::string head =
      env.readFileQuietly(upload, kSignatureBytes).value_or(std::string());
  std::string_view type = listedTypeOf(head, host->record);
  if (type.empty()) return;
  UnpackCommand command = buildUnpackCommand(
      host->record.unpackCommand(chooseArchiver(host->record, type)), upload);
  host->unpackProgram = std::move(command.program);
  host->unpackTail = std::move(command.tail);
}

UnpackOutcome unpackToTheEnd(Session& session, const HostConfiguration& host,
                             const KnownPaths& known, FileDeadline& deadline) {
  if (!session.workDirectory) {
    session.workDirectory =
        session.env.holdCurrentDirectory(session.settings.workDir);
  }
  deadline.limitNextProgram();
  uint16_t word;
  {
    ErrorNote origin("the unpack command for this type in " +
                     hostFilePath(session.env, "config.ra") + " names it");
    word = runUnpacker(session.env, host.unpackProgram, host.unpackTail, known);
  }
  session.outcome.unpackExitCode = word;
  NestedUnpack nested(session, host, deadline);
  UnpackOutcome outcome = nested.run(word);
  if (outcome.word == 0) session.outcome.unpackExitCode = 0;
  return outcome;
}

}  // namespace pellax
