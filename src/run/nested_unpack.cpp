#include "run/nested_unpack.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/native_path.h"
#include "base/text.h"
#include "config/archive_signature.h"
#include "config/archiver.h"
#include "dos/dos_error.h"
#include "dos/env.h"
#include "os/write_watch.h"
#include "run/archive_types.h"
#include "run/entry_accounting.h"
#include "run/write_budget.h"
#include "tools/archive_listing.h"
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
  uint64_t entries = 0;  // files, directories and links the unpacks made
  uint64_t bytes = 0;
  uint64_t inner = 0;
  // PELLAX's own, one for every unpack into a directory of its own
  uint64_t directories = 0;
};

// The watch bounds (Env::setUnpackerWriteBounds) of one unpack into a
// directory of its own, while this lives: what is left of the whole work
// directory's once what the rest of it holds is counted; the whole work
// directory's again after it.
class UnpackWriteBounds {
 public:
  UnpackWriteBounds(Env& env, const UnpackBounds& bounds, uint64_t heldBytes,
                    uint64_t heldEntries)
      : env_(env), whole_(workDirectoryWriteBounds(bounds)) {
    const WriteBounds left = writeBoundsLeft(bounds, heldBytes, heldEntries);
    env_.setUnpackerWriteBounds(left.bytes, left.entries);
  }
  ~UnpackWriteBounds() {
    env_.setUnpackerWriteBounds(whole_.bytes, whole_.entries);
  }
  UnpackWriteBounds(const UnpackWriteBounds&) = delete;
  UnpackWriteBounds& operator=(const UnpackWriteBounds&) = delete;

 private:
  Env& env_;
  const WriteBounds whole_;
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

// The outcome of a file left unchecked because a container in it (at where)
// is of a type that no entry opens.
UnpackOutcome unopenedContainer(std::string_view logName, std::string_view type,
                                std::string_view where) {
  UnpackOutcome outcome;
  outcome.word = kUnopenedBound.errorlevel;
  outcome.bound = std::string(kUnopenedBound.word);
  outcome.note = "PELLAX: " + printable(logName) +
                 " is not checked to the end: no unpack command for " +
                 std::string(type) + " (at " + printable(where) +
                 "); it fails as damaged";
  return outcome;
}

class NestedUnpack {
 public:
  NestedUnpack(Session& session, const HostConfiguration& host,
               FileDeadline& deadline, UnpackedArchive upload)
      : upload_(std::move(upload)),
        session_(session),
        env_(session.env),
        bounds_(session.settings.bounds),
        unopenedTypes_(session.settings.unopenedTypes),
        host_(host),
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
    const std::string& logName = session_.currentFile.logName;
    if (!afterUnpack(uploadWord, "", logName, upload_, &level)) {
      failedAt(host_.unpackProgram, "", "");
      return outcome_;
    }
    if (!host_.alsoExtension.empty() && !unpackUploadAgain(&level)) {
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

  // Unpacks the upload with the entry of host_.alsoExtension into a new
  // directory of the work directory; false once the file fails.
  bool unpackUploadAgain(std::vector<FoundArchive>* level) {
    const std::string& logName = session_.currentFile.logName;
    std::string directory =
        env_.makeNewDirectory(session_.nativeWorkDir, logName);
    ++tally_.directories;
    const InnerCommand& command = commandFor(host_.alsoExtension);
    std::vector<std::string> args = command.args;
    std::string upload = env_.nativePath(session_.currentFile.fullPath);
    for (std::string& arg : args) {
      size_t at = arg.find(kNamePlaceholder);
      if (at != std::string::npos) arg.replace(at, 1, upload);
    }
    uint16_t word =
        runInDirectory(command.program, std::move(args),
                       session_.nativeWorkDir + "/" + directory, false);
    if (afterUnpack(word, directory, logName, {host_.alsoExtension, upload},
                    level)) {
      return true;
    }
    failedAt(command.program, logName, host_.alsoExtension);
    return false;
  }

  // Unpacks one inner archive beside itself; false once the file fails.
  bool unpackInner(const FoundArchive& archive,
                   std::vector<FoundArchive>* next) {
    if (deadline_.spent()) {
      reached(kFileTimeoutBound, std::to_string(bounds_.fileTimeoutSeconds) +
                                     " seconds, before " + archive.path);
      return false;
    }
    std::string parent(nativeDirectoryPart(archive.path));
    std::string name(nativeNameOf(archive.path));
    const std::string& work = session_.nativeWorkDir;
    std::string directory = env_.makeNewDirectory(
        parent.empty() ? work : work + "/" + parent, name);
    ++tally_.directories;
    std::string relative =
        parent.empty() ? directory : parent + "/" + directory;
    const InnerCommand& command = commandFor(archive.extension);
    const std::string home = parent.empty() ? work : work + "/" + parent;
    // A bare name as the unpacker is given it, so that none adds its own
    // extension to it; removed before anything looks at the tree again.
    std::string given = name;
    if (name.find('.') == std::string::npos) {
      given =
          env_.makeNewLink(home + "/" + name, home, name, archive.extension);
    }
    std::vector<std::string> args = command.args;
    for (std::string& arg : args) {
      size_t at = arg.find(kNamePlaceholder);
      if (at != std::string::npos) arg.replace(at, 1, "../" + given);
    }
    uint16_t word = runInDirectory(command.program, std::move(args),
                                   work + "/" + relative, given != name);
    if (given != name) env_.deleteFile(home + "/" + given);
    if (afterUnpack(word, relative, archive.path,
                    {archive.extension, work + "/" + archive.path}, next)) {
      return true;
    }
    failedAt(command.program, archive.path, archive.extension);
    return false;
  }

  // Runs the unpacker in the new directory of the work directory at native,
  // the file's time and the watch's bounds set for it: what is left of
  // MAXBYTES and MAXFILES once the rest of the work directory is counted,
  // every entry the unpacks before it made (the tally), PELLAX's own
  // directories, with linked the second name made for the archive. It may
  // write only beneath its directory (and its temporary one) when it is
  // confined, and the watch then looks there alone (program_start.h).
  uint16_t runInDirectory(const std::string& program,
                          std::vector<std::string> args,
                          const std::string& native, bool linked) {
    deadline_.limitNextProgram();
    UnpackWriteBounds bounds(
        env_, bounds_, tally_.bytes,
        tally_.entries + tally_.directories + (linked ? 1 : 0));
    return runUnpackerWith(env_, program, std::move(args), native);
  }

  // After an unpack that gave word and brought out what lies beneath
  // relative: its links and special files removed, its files counted and
  // its archives added to *found, and what it brought out compared with
  // the listing of unpacked. False once the file fails.
  bool afterUnpack(uint16_t word, const std::string& relative,
                   const std::string& what, const UnpackedArchive& unpacked,
                   std::vector<FoundArchive>* found) {
    if (deadline_.spent()) {
      reached(kFileTimeoutBound, std::to_string(bounds_.fileTimeoutSeconds) +
                                     " seconds, at " + what);
      return false;
    }
    if (stoppedAtABound(word, what)) return false;
    uint64_t entries = 0;
    std::vector<SurveyedFile> files = session_.workDirectory->surveyFiles(
        relative, kSignatureBytes, &entries);
    const uint64_t maxBytes = static_cast<uint64_t>(bounds_.maxMiB) << 20;
    tally_.entries += entries;
    bool oneAtTheLimit = false;
    for (const SurveyedFile& file : files) {
      tally_.bytes += file.size;
      oneAtTheLimit = oneAtTheLimit || file.size >= maxBytes;
    }
    if (tally_.entries > static_cast<uint64_t>(bounds_.maxFiles)) {
      reached(kMaxFilesBound, std::to_string(bounds_.maxFiles) +
                                  " files, directories and links, at " + what);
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
    if (std::optional<UnpackOutcome> unaccounted =
            accountForEntries(session_, unpacked, relative, files, what)) {
      outcome_ = *std::move(unaccounted);
      return false;
    }
    // In name order, so that which archive meets a bound does not depend on
    // the order the file system keeps.
    std::sort(files.begin(), files.end(),
              [](const SurveyedFile& a, const SurveyedFile& b) {
                return a.path < b.path;
              });
    for (SurveyedFile& file : files) {
      if (!addArchiveTypes(file, found)) return false;
    }
    return true;
  }

  // True, with the bound reached, when the unpacker was ended at a bound
  // while it wrote: a file past MAXBYTES, or the disk beneath the work
  // directory past MAXBYTES or MAXFILES (Env::setUnpackerWriteBounds).
  bool stoppedAtABound(uint16_t word, const std::string& what) {
    const std::string mib = std::to_string(bounds_.maxMiB) + " MiB";
    switch (word) {
      case kFileSizeLimitWord:
        reached(kMaxBytesBound, mib +
                                    " in one file, or the lower file-size "
                                    "limit PELLAX was started under, at " +
                                    what);
        return true;
      case kWriteBytesWord:
        reached(kMaxBytesBound,
                mib + " on the disk while it wrote, at " + what);
        return true;
      case kWriteUnmeasuredWord:
        reached(
            kMaxBytesBound,
            mib + ": a directory it made could not be measured, at " + what);
        return true;
      case kWriteEntriesWord:
        reached(kMaxFilesBound, std::to_string(bounds_.maxFiles) +
                                    " files, directories and links on the "
                                    "disk while it wrote, at " +
                                    what);
        return true;
      default:
        return false;
    }
  }

  // Adds the file to *found once for every entry that claims it
  // (archiveClaims); false, the file failed, when its bytes show a
  // container that no entry opens.
  bool addArchiveTypes(const SurveyedFile& file,
                       std::vector<FoundArchive>* found) {
    ArchiveClaims claims = archiveClaims(lastExtensionOf(file.path), file.head,
                                         record_, unopenedTypes_);
    if (!claims.unopened.empty()) {
      outcome_ = unopenedContainer(session_.currentFile.logName,
                                   claims.unopened, file.path);
      return false;
    }
    for (std::string& extension : claims.extensions) {
      found->push_back({file.path, std::move(extension)});
    }
    return true;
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

  // Names the unpacker in a failure that is its word (not a bound's).
  void failedAt(const std::string& program, const std::string& archive,
                const std::string& type) {
    if (!outcome_.bound.empty()) return;
    outcome_.program = program;
    outcome_.archive = archive;
    outcome_.type = type;
  }

  UnpackOutcome reached(const UnpackBound& bound, const std::string& where) {
    outcome_ = boundReached(bound, session_.currentFile.logName, where);
    return outcome_;
  }

  const UnpackedArchive upload_;
  Session& session_;
  Env& env_;
  const UnpackBounds& bounds_;
  const std::vector<std::string>& unopenedTypes_;
  const HostConfiguration& host_;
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
      endMs_(env.monotonicMilliseconds() + fileSeconds_ * 1000) {}

FileDeadline::~FileDeadline() {
  if (fileSeconds_ > 0) env_.setProgramTimeout(timeoutSeconds_);
}

void FileDeadline::limitNextProgram() {
  if (fileSeconds_ <= 0) return;
  const int64_t leftMs = endMs_ - env_.monotonicMilliseconds();
  // Whole seconds, rounded up: a program never gets less than what is left.
  const int64_t left = leftMs > 0 ? (leftMs + 999) / 1000 : 0;
  int seconds = static_cast<int>(std::max<int64_t>(left, 1));
  if (timeoutSeconds_ > 0) seconds = std::min(seconds, timeoutSeconds_);
  env_.setProgramTimeout(seconds);
}

bool FileDeadline::spent() const {
  return fileSeconds_ > 0 && env_.monotonicMilliseconds() >= endMs_;
}

UnpackOutcome fileTimeUp(const Session& session, std::string_view when) {
  return boundReached(
      kFileTimeoutBound, session.currentFile.logName,
      std::to_string(session.settings.bounds.fileTimeoutSeconds) +
          " seconds, " + std::string(when));
}

void chooseUnpackerByContent(Env& env, const std::string& upload,
                             const std::vector<std::string>& unopenedTypes,
                             HostConfiguration* host) {
  const HostConfigRecord& record = host->record;
  std::string extension = extensionOf(upload);
  std::string head =
      env.readFileQuietly(upload, kSignatureBytes).value_or(std::string());
  host->unopenedType =
      archiveClaims(extension, head, record, unopenedTypes).unopened;
  host->alsoExtension.clear();
  std::string_view type = listedTypeOf(head, record);
  if (type.empty()) return;
  bool listed = isArchiverExtension(extension, record);
  if (listed && entryHasProgram(record, extension)) {
    if (entryHasProgram(record, type) &&
        chooseArchiver(record, type) != chooseArchiver(record, extension)) {
      host->alsoExtension = std::string(type);
    }
    return;
  }
  // Entry 10's command, or a listed entry's without a program: the bytes'
  // entry serves the upload in its place.
  if (listed && !entryHasProgram(record, type)) return;
  UnpackCommand command = buildUnpackCommand(
      record.unpackCommand(chooseArchiver(record, type)), upload);
  host->unpackProgram = std::move(command.program);
  host->unpackTail = std::move(command.tail);
}

UnpackOutcome unpackToTheEnd(Session& session, const HostConfiguration& host,
                             const KnownPaths& known, FileDeadline& deadline) {
  if (!host.unopenedType.empty()) {
    return unopenedContainer(session.currentFile.logName, host.unopenedType,
                             "the upload");
  }
  if (!session.workDirectory) {
    session.workDirectory =
        session.env.holdCurrentDirectory(session.settings.workDir);
  }
  UnpackedArchive upload =
      uploadAsUnpacked(session.env, host, std::string(known.front().dosPath),
                       std::string(known.front().nativePath));
  // The standing lister starts while the unpacker runs, not after it.
  if (!upload.type.empty()) {
    if (!session.lister) session.lister = makeProgramLister(session.env);
    session.lister->prepare(upload.type);
  }
  deadline.limitNextProgram();
  uint16_t word;
  {
    ErrorNote origin("the unpack command for this type in " +
                     hostFilePath(session.env, "config.ra") + " names it");
    word = runUnpacker(session.env, host.unpackProgram, host.unpackTail, known);
  }
  session.outcome.unpackExitCode = word;
  NestedUnpack nested(session, host, deadline, std::move(upload));
  UnpackOutcome outcome = nested.run(word);
  if (outcome.word == 0) session.outcome.unpackExitCode = 0;
  return outcome;
}

}  // namespace pellax
