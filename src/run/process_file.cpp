#include "run/process_file.h"

#include <memory>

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
// scanner sees a file that no unpacker is configured for.
void copyIntoWorkDirectory(Env& env, std::string_view from,
                           const std::string& name) {
  std::unique_ptr<File> source = env.openFile(from, OpenMode::kRead);
  std::unique_ptr<File> target = env.openFile(name, OpenMode::kCreate);
  std::string block(kCopyBlock, '\0');
  while (size_t got = source->read(block.data(), block.size())) {
    target->write(block.data(), got);
  }
  target->close();
  source->close();
}

// Runs the file's unpacker; a non-zero word stops the run with 120 after the
// failure line.
void unpackOrStop(Session& session, const std::string& program,
                  const std::string& tail) {
  uint16_t word = runUnpacker(session.env, program, tail);
  session.outcome.unpackExitCode = word;
  if (word != 0) {
    session.log.writeUnpackFailureLine(session.currentFile.logName, word);
    endRun(kExitDamaged);
  }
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
  file.fullPath = firstChars(areaPath + "\\" + foundName, kMaxPath);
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
    unpackOrStop(session, host->unpackProgram, host->unpackTail);
    unpackInnerArchives(session, *host);
    const ProgramSettings& settings = session.settings;
    if (settings.scannerProgram.empty()) {
      throw RunEnd(kErrFileNotFound,
                   "PELLAX: error 2 (file not found): no scanner is set; "
                   "give SCANNER in PELLAX.CFG, or NOSCAN");
    }
    uint16_t word =
        runProgram(env, settings.scannerProgram, settings.scannerTail);
    outcome.scanExitCode = word;
    if (word != 0) {
      session.log.writeScanFailureLine(file.logName, word);
      endRun(kExitVirus);
    }
  } else if (hasSwitch(commandLine, "DIZ")) {
    unpackOrStop(session, host->unpackProgram, host->unpackTail);
    unpackInnerArchives(session, *host);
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
  // The directory is listed once, at the start of the pass: archives that an
  // inner unpack brings are not met by this walk and stay as files, which the
  // scanner then judges as they are.
  std::vector<std::string> names =
      env.listFiles(firstChars(session.settings.workDir + "\\*.*", kMaxPath));
  auto inner = std::make_unique<HostConfiguration>();
  for (const std::string& name : names) {
    std::string extension = extensionOf(name);
    if (!isArchiverExtension(extension, host.record)) continue;
    loadHostConfiguration(env, session.commandLine, extension, name,
                          session.currentFile.directory, inner.get());
    // A type that nothing unpacks stays, so that the scanner sees it.
    if (inner->unpackProgram.empty()) continue;
    uint16_t word = runUnpacker(env, inner->unpackProgram, inner->unpackTail);
    if (word != 0) {
      session.log.writeUnpackFailureLine(session.currentFile.logName, word);
      endRun(kExitDamaged);
    }
    env.deleteFile(name);
  }
  session.outcome.unpackExitCode = 0;
}

}  // namespace pellax
