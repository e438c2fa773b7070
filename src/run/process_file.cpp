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
#include "tools/scanner.h"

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

// The work directory as start-up held it.
HeldDirectory& workDirectory(Session& session) {
  if (!session.workDirectory) {
    session.workDirectory =
        session.env.holdCurrentDirectory(session.settings.workDir);
  }
  return *session.workDirectory;
}

// After every unpack: no link, FIFO, socket or device that an unpacker made
// is left for the next program to meet. Gives the regular files left in the
// work directory itself, as stored.
std::vector<std::string> removeLinks(Session& session) {
  return workDirectory(session).removeLinksAndSpecialFiles();
}

// Runs the file's unpacker in the work directory; gives its word, and in
// *unpacked what it left there (removeLinks).
uint16_t unpackUpload(Session& session, const HostConfiguration& host,
                      std::vector<std::string>* unpacked,
                      const KnownPaths& known = {}) {
  uint16_t word =
      runUnpacker(session.env, host.unpackProgram, host.unpackTail, known);
  *unpacked = removeLinks(session);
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
  uint16_t word = runUnpackerWith(env, inner.unpackProgram,
                                  tailArguments(env, inner.unpackTail),
                                  env.nativePath(workDir + "\\" + directory));
  removeLinks(session);
  return word;
}

// A file that failed its test, after its failure line: counted, its work
// directory emptied, and its verdict given.
FileVerdict fileFailed(Session& session, Verdict verdict, uint16_t word) {
  FileVerdict failed;
  failed.verdict = verdict;
  failed.word = word;
  countVerdict(session.tally, failed, session.currentFile.logName);
  emptyWorkDirectory(session);
  return failed;
}

}  // namespace

FileVerdict processFile(Session& session, const std::string& foundName,
                        const FileAreaRecord& record, bool listedArea) {
  Env& env = session.env;
  const CommandLine& commandLine = session.commandLine;
  CurrentFile& file = session.currentFile;
  FileOutcome& outcome = session.outcome;
  checkInterrupt();

  std::string areaPath = record.areaPath();
  // The upload itself, uncut, for the scanner.
  std::string upload = fullPathOf(areaPath, foundName);
  file.fullPath = firstChars(upload, kMaxPath);
  // Every file carries its own found name, also when one pattern of a single
  // upload matches several files.
  file.logName = foundName;
  file.nameExt = foundName;
  file.directory = areaPath;
  file.extension = extensionOf(file.nameExt);
  ++session.tally.worked;

  HostConfiguration* host = session.fileHost.get();
  // The walk knows the file's area: files.ra is not looked at again.
  loadHostConfiguration(env, commandLine, file.extension, file.fullPath,
                        file.directory, host, &session.hostRecord,
                        /*withArea=*/false);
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
    // Looked up once for the unpacker and the scanner, which both get them.
    const std::string nativeUpload = env.nativePath(upload);
    const KnownPaths known = {
        {upload, nativeUpload},
        {session.settings.workDir, session.nativeWorkDir}};
    std::vector<std::string> unpacked;
    uint16_t word = unpackUpload(session, *host, &unpacked, known);
    outcome.unpackExitCode = word;
    if (word == 0) word = unpackInnerArchives(session, *host, unpacked);
    if (word != 0) {
      session.log.writeUnpackFailureLine(file.logName, word);
      return fileFailed(session, Verdict::kDamaged, word);
    }
    word = runScanner(env, session.settings, upload, "", known);
    outcome.scanExitCode = word;
    if (word != 0) {
      session.log.writeScanFailureLine(file.logName, word);
      return fileFailed(session, Verdict::kInfected, word);
    }
  } else if (hasSwitch(commandLine, "DIZ")) {
    // Nothing is tested: the unpacker only brings out the description files,
    // and an unpacker that finds some of the names missing says so with its
    // word. The inner pass is not run: no scan follows, and what it would
    // unpack into directories of their own the import never reads.
    std::vector<std::string> unpacked;
    uint16_t word = unpackUpload(session, *host, &unpacked);
    if (word != 0) {
      env.writeConsole(file.logName + ": errorlevel " + std::to_string(word) +
                       " returned by unpacker; with NOSCAN the archive is "
                       "not tested");
    }
  }
  checkInterrupt();

  file.extension = extensionOf(file.fullPath);
  // The COMMENT lines are looked for only where a comment is wanted.
  std::string commentCommand =
      hasSwitch(commandLine, "CMT")
          ? findCommentCommand(env, file.fullPath, file.extension,
                               &session.commentLines)
          : std::string();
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
  FileVerdict passed;
  passed.verdict = outcome.scanned ? Verdict::kClean : Verdict::kUntested;
  RunTally& tally = session.tally;
  countVerdict(tally, passed, file.logName);
  if (outcome.descriptionImported) ++tally.imported;
  if (outcome.commentAdded) ++tally.commented;
  emptyWorkDirectory(session);
  return passed;
}

uint16_t unpackInnerArchives(Session& session, const HostConfiguration& host,
                             const std::vector<std::string>& unpacked) {
  Env& env = session.env;
  // The pass goes over the directory as the file's unpack left it, by the
  // names as they are stored, so each reaches its unpacker as the real
  // file. What the inner unpacks bring lies in directories of their own,
  // which the pass never meets: archives there stay as files, which the
  // scanner then judges as they are.
  HostConfiguration* inner = session.innerHost.get();
  for (const std::string& name : unpacked) {
    std::string extension = extensionOf(name);
    if (!isArchiverExtension(extension, host.record)) continue;
    // The unpacker runs one level down, in its own directory.
    loadHostConfiguration(env, session.commandLine, extension, "../" + name,
                          session.currentFile.directory, inner,
                          &session.hostRecord);
    // A type that nothing unpacks stays, so that the scanner sees it.
    if (inner->unpackProgram.empty()) continue;
    uint16_t word = unpackInnerArchive(session, name, *inner);
    if (word != 0) return word;
  }
  session.outcome.unpackExitCode = 0;
  return 0;
}

}  // namespace pellax
