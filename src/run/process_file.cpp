#include "run/process_file.h"

#include <memory>
#include <utility>

#include "comment/archive_comment.h"
#include "config/archiver.h"
#include "config/text.h"
#include "filebase/description_import.h"
#include "platform/dos_error.h"
#include "platform/run_end.h"
#include "run/area_walk.h"
#include "tools/run_program.h"

namespace pellax {

namespace {

constexpr size_t kCopyBlock = 256 * 1024;

// Copies the upload into the work directory under its bare name, so that the
// scanner sees a file that no unpacker is configured for. The copy is made
// new: it never replaces a file that stands in the work directory.
void copyIntoWorkDirectory(Env& env, std::string_view from,
                           const std::string& name) {
  std::unique_ptr<File> source = env.openFile(from, OpenMode::kRead);
  std::unique_ptr<File> target = env.openFile(name, OpenMode::kCreateNew);
  std::string block(kCopyBlock, '\0');
  while (size_t got = source->read(block.data(), block.size())) {
    target->write(block.data(), got);
  }
  target->close();
  source->close();
}

// After every unpack: no link, FIFO, socket or device that an unpacker made
// is left for the next program to meet.
void removeLinks(Session& session) {
  session.env.removeLinksAndSpecialFiles(session.settings.workDir);
}

// Runs the file's unpacker in the work directory; gives its word.
uint16_t unpackUpload(Session& session, const HostConfiguration& host) {
  uint16_t word = runProgram(session.env, host.unpackProgram, host.unpackTail);
  removeLinks(session);
  return word;
}

// Unpacks one inner archive, stored under name in the work directory, with
// the program and tail built for it, into a new directory of its own; gives
// the unpacker's word.
uint16_t unpackInnerArchive(Session& session, const std::string& name,
                            const HostConfiguration& inner) {
  Env& env = session.env;
  const std::string& workDir = session.settings.workDir;
  std::string directory = env.makeNewDirectory(workDir, name);
  uint16_t word = runProgramWith(env, inner.unpackProgram,
                                 tailArguments(env, inner.unpackTail),
                                 env.nativePath(workDir + "\\" + directory));
  removeLinks(session);
  return word;
}

// Ends the run with 120, after the failure line, when word is not 0.
void stopIfDamaged(Session& session, uint16_t word) {
  if (word != 0) {
    session.log.writeUnpackFailureLine(session.currentFile.logName, word);
    endRun(kExitDamaged);
  }
}

// A native path as a program argument of its own: never one that reads as
// an option.
std::string pathArgument(Env& env, std::string_view dosPath) {
  std::string native = env.nativePath(dosPath);
  if (native.empty()) return std::string(dosPath);
  return native[0] == '/' ? native : "./" + native;
}

// The scanner's word for the file. The scanner is started once, as
//   PROGRAM WORKDIR UPLOAD OPTIONS
// the tail's words up to the end of the work directory's pattern, then the
// upload's own path (unless SCANUPLOAD NO), then the rest of the tail's
// words. The tail is cut at 126 characters as every tail is; the upload is
// an argument of its own beside it, so it never pushes the options past the
// cut, and a blank in its native path never splits it.
uint16_t scanFile(Session& session, std::string_view upload) {
  Env& env = session.env;
  const ProgramSettings& settings = session.settings;
  if (settings.scannerProgram.empty()) {
    throw RunEnd(kErrFileNotFound,
                 "PELLAX: error 2 (file not found): no scanner is set; "
                 "give SCANNER in PELLAX.CFG, or NOSCAN");
  }
  std::string_view tail = settings.scannerTail;
  tail = tail.substr(0, kMaxCommandTail);
  std::string target = settings.workDir + "\\*.*";
  size_t split = tail.substr(0, target.size()) == target ? target.size() : 0;
  std::vector<std::string> args = tailArguments(env, tail.substr(0, split));
  if (settings.scanUpload) args.push_back(pathArgument(env, upload));
  for (std::string& option : tailArguments(env, tail.substr(split))) {
    args.push_back(std::move(option));
  }
  return runProgramWith(env, settings.scannerProgram, std::move(args));
}

}  // namespace

void processFile(Session& session, const std::string& foundName,
                 const FileAreaRecord& record, bool listedArea) {
  Env& env = session.env;
  const CommandLine& commandLine = session.commandLine;
  CurrentFile& file = session.currentFile;
  FileOutcome& outcome = session.outcome;
  checkInterrupt();

  std::string areaPath = record.areaPath();
  // The upload itself, uncut, for the scanner.
  std::string upload = areaPath + "\\" + foundName;
  file.fullPath = firstChars(upload, kMaxPath);
  // Every file carries its own found name, also when one pattern of a single
  // upload matches several files.
  file.logName = foundName;
  file.nameExt = foundName;
  file.directory = areaPath;
  file.extension = extensionOf(file.nameExt);

  auto host = std::make_unique<HostConfiguration>();
  loadHostConfiguration(env, commandLine, file.extension, file.fullPath,
                        file.directory, host.get());
  std::string databaseName = fileDatabaseName(session.runMode.currentArea);

  if (hasSwitch(commandLine, "NOSCAN")) {
    host->unpackTail = firstChars(
        host->unpackTail + " FILE_ID.DIZ DESC.SDN DESC.SDI", kMaxText);
    outcome.scanned = false;
  }

  if (outcome.scanned) {
    if (host->unpackProgram.empty()) {
      // Nothing unpacks this type: the scanner judges the upload itself.
      copyIntoWorkDirectory(env, file.fullPath, foundName);
    }
    uint16_t word = unpackUpload(session, *host);
    outcome.unpackExitCode = word;
    stopIfDamaged(session, word);
    unpackInnerArchives(session, *host);
    word = scanFile(session, upload);
    outcome.scanExitCode = word;
    if (word != 0) {
      session.log.writeScanFailureLine(file.logName, word);
      endRun(kExitVirus);
    }
  } else if (hasSwitch(commandLine, "DIZ")) {
    // Nothing is tested: the unpacker only brings out the description files,
    // and an unpacker that finds some of the names missing says so with its
    // word. The inner pass is not run: no scan follows, and what it would
    // unpack into directories of their own the import never reads.
    uint16_t word = unpackUpload(session, *host);
    if (word != 0) {
      env.writeConsole(file.logName + ": errorlevel " + std::to_string(word) +
                       " returned by unpacker; with NOSCAN the archive is "
                       "not tested");
    }
  }
  checkInterrupt();

  file.extension = extensionOf(file.fullPath);
  std::string commentCommand =
      findCommentCommand(env, file.fullPath, file.extension);
  outcome.commentAdded =
      addArchiveComment(env, commandLine, commentCommand, file.fullPath,
                        session.settings.workDir);

  outcome.descriptionImported =
      listedArea &&
      importDescription(env, commandLine, file.logName, host->fileBaseDirectory,
                        databaseName, session.settings.workDir);

  outcome.areaNumber = session.runMode.currentArea;
  outcome.logName = file.logName;
  session.log.writeRecordLine(outcome);
  emptyWorkDirectory(session);
}

void unpackInnerArchives(Session& session, const HostConfiguration& host) {
  Env& env = session.env;
  // The directory is listed once, at the start of the pass, by the names as
  // they are stored, so each reaches its unpacker as the real file. What the
  // inner unpacks bring lies in directories of their own, which the walk
  // never meets: archives there stay as files, which the scanner then judges
  // as they are.
  std::vector<std::string> names = env.listFilesAsStored(
      firstChars(session.settings.workDir + "\\*.*", kMaxPath));
  auto inner = std::make_unique<HostConfiguration>();
  for (const std::string& name : names) {
    std::string extension = extensionOf(name);
    if (!isArchiverExtension(extension, host.record)) continue;
    // The unpacker runs one level down, in its own directory.
    loadHostConfiguration(env, session.commandLine, extension, "../" + name,
                          session.currentFile.directory, inner.get());
    // A type that nothing unpacks stays, so that the scanner sees it.
    if (inner->unpackProgram.empty()) continue;
    stopIfDamaged(session, unpackInnerArchive(session, name, *inner));
  }
  session.outcome.unpackExitCode = 0;
}

}  // namespace pellax
