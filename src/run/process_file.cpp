#include "run/process_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "base/text.h"
#include "comment/archive_comment.h"
#include "config/archiver.h"
#include "config/host_config.h"
#include "dos/dos_error.h"
#include "filebase/description_import.h"
#include "run/area_walk.h"
#include "run/nested_unpack.h"
#include "run/upload_scan.h"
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
  uint16_t word;
  {
    ErrorNote origin("the unpack command for this type in " +
                     hostFilePath(session.env, "config.ra") + " names it");
    word = runUnpacker(session.env, host.unpackProgram, host.unpackTail, known);
  }
  *unpacked = removeLinks(session);
  return word;
}

// The start of a file's report entry: the names and the clock.
void beginReport(Session& session, const std::string& upload) {
  session.fileUnderWay = true;
  session.fileStartMs = session.env.monotonicMilliseconds();
  ReportEntry& entry = session.fileEntry;
  entry = ReportEntry();
  entry.area = session.runMode.currentArea;
  entry.name = session.currentFile.logName;
  if (session.report.isOpen()) entry.path = session.env.nativePath(upload);
  entry.description = descriptionImportWord(DescriptionImport::kNotAsked);
}

// A file that failed its test, after its failure line: its verdict line on
// the console and in the report, counted, its work directory emptied, and
// its verdict given.
FileVerdict fileFailed(Session& session, FileVerdict failed) {
  if (failed.verdict == Verdict::kDamaged) {
    if (failed.program.empty() && failed.bound.empty()) {
      failed.program = session.fileHost->unpackProgram;
    }
    session.fileEntry.unpacker = failed.word;
  }
  session.env.writeConsole(verdictLine(session.currentFile.logName, failed));
  session.fileEntry.signatures = failed.signatures;
  session.fileEntry.inner = failed.innerArchives;
  reportFile(session, verdictWord(failed.verdict), exitCodeOf(failed.verdict));
  countVerdict(session.tally, failed, session.currentFile.logName);
  emptyWorkDirectory(session);
  return failed;
}

// True when the unpack stopped where the file is not checked to the end
// but everything unpacked so far lies in the work directory whole: an
// entry not accounted for, a listing that failed, a container that no
// entry opens. The scanner then still judges it (a virus anywhere wins).
bool everythingUnpackedLies(const UnpackOutcome& unpacked) {
  return unpacked.word == kEntryBound.errorlevel ||
         unpacked.word == kListingBound.errorlevel ||
         unpacked.word == kUnopenedBound.errorlevel;
}

// A file that an unpacker failed on, or that was left unopened at a bound:
// its console line (for a bound), its failure line and its verdict.
FileVerdict unpackFailed(Session& session, const UnpackOutcome& unpacked) {
  if (!unpacked.note.empty()) session.env.writeConsole(unpacked.note);
  session.log.writeUnpackFailureLine(session.currentFile.logName,
                                     unpacked.word);
  FileVerdict failed;
  failed.verdict = Verdict::kDamaged;
  failed.word = unpacked.word;
  failed.bound = unpacked.bound;
  failed.program = unpacked.program;
  failed.archive = unpacked.archive;
  failed.archiveType = unpacked.type;
  failed.innerArchives = unpacked.innerArchives;
  return fileFailed(session, std::move(failed));
}

// The scanner's verdict as the file's failure; the failure line is logged.
FileVerdict scanFailed(Session& session, const ScanResult& scan,
                       int innerArchives) {
  FileVerdict failed;
  failed.verdict = scan.kind == ScanResult::Kind::kAlarm ? Verdict::kInfected
                                                         : Verdict::kNotScanned;
  failed.word = scan.word;
  failed.program = session.settings.scannerProgram;
  failed.timedOut = scan.timedOut;
  failed.signatures = scan.signatures;
  failed.innerArchives = innerArchives;
  const std::string& name = session.currentFile.logName;
  if (failed.verdict == Verdict::kInfected) {
    session.log.writeScanFailureLine(name, scan.word);
  } else {
    session.log.writeNotScannedLine(name, scan.word);
  }
  return fileFailed(session, std::move(failed));
}

// Says on the console why DIZ imported nothing (an upload outside every
// area was named so by the walk already).
void sayDescriptionResult(Session& session, DescriptionImport result,
                          const std::string& databaseName) {
  std::string why;
  switch (result) {
    case DescriptionImport::kNoFile:
      why = "the archive holds no FILE_ID.DIZ, DESC.SDN or DESC.SDI";
      break;
    case DescriptionImport::kNoRecord:
      why = "the area's database " + databaseName + " has no record of it";
      break;
    case DescriptionImport::kEmptyText:
      why = databaseName + ".TXT is empty (an import never writes into one)";
      break;
    case DescriptionImport::kTextFull:
      why = databaseName + ".TXT is past 2 GiB, beyond a record's reach";
      break;
    default:
      return;
  }
  session.env.writeConsole("PELLAX: " + printable(session.currentFile.logName) +
                           ": no description imported: " + why);
}

// The file's names, its report entry begun and its host configuration
// loaded (with NOSCAN, the unpack tail asks for the description files
// only); gives the upload's full path, uncut, for the scanner.
std::string beginFile(Session& session, const std::string& foundName,
                      const FileAreaRecord& record) {
  CurrentFile& file = session.currentFile;
  std::string areaPath = record.areaPath();
  std::string upload = fullPathOf(areaPath, foundName);
  file.fullPath = firstChars(upload, kMaxPath);
  // Every file carries its own found name, also when one pattern of a single
  // upload matches several files.
  file.logName = foundName;
  file.nameExt = foundName;
  file.directory = areaPath;
  file.extension = extensionOf(file.nameExt);
  ++session.tally.worked;
  beginReport(session, upload);

  HostConfiguration* host = session.fileHost.get();
  // The walk knows the file's area: files.ra is not looked at again.
  loadHostConfiguration(session.env, session.commandLine, file.extension,
                        file.fullPath, file.directory, host,
                        &session.hostRecord,
                        /*withArea=*/false);
  chooseUnpackerByContent(session.env, file.fullPath,
                          session.settings.unopenedTypes, host);
  if (hasSwitch(session.commandLine, "NOSCAN")) {
    host->unpackTail = firstChars(
        host->unpackTail + " FILE_ID.DIZ DESC.SDN DESC.SDI", kMaxText);
    session.outcome.scanned = false;
  }
  return upload;
}

// The file's test: unpacked to the end within its deadline, then scanned.
// Gives the failure's verdict (its lines written, the work directory
// emptied), or nothing when the file passed, with *innerArchives the
// archives opened inside it.
std::optional<FileVerdict> testFile(Session& session,
                                    const std::string& foundName,
                                    const std::string& upload,
                                    int* innerArchives) {
  Env& env = session.env;
  HostConfiguration& host = *session.fileHost;
  if (host.unpackProgram.empty()) {
    // Nothing unpacks this type: the scanner judges the upload itself.
    copyIntoWorkDirectory(env, session.currentFile.fullPath, foundName);
  }
  // Looked up once for the unpacker and the scanner, which both get them.
  const std::string nativeUpload = env.nativePath(upload);
  const KnownPaths known = {{upload, nativeUpload},
                            {session.settings.workDir, session.nativeWorkDir}};
  // The upload as the unpack will find it: a skeleton scan needs the same
  // file (upload_scan.h).
  const FileStamp before = env.stampOf(nativeUpload);
  FileDeadline deadline(env, session.settings);
  UnpackOutcome unpacked = unpackToTheEnd(session, host, known, deadline);
  if (unpacked.word == 0 && deadline.spent()) {
    unpacked = fileTimeUp(session, "after the unpack");
  }
  if (unpacked.word != 0 && !everythingUnpackedLies(unpacked)) {
    return unpackFailed(session, unpacked);
  }
  if (!host.unpackProgram.empty()) session.fileEntry.unpacker = 0;
  deadline.limitNextProgram();
  ScanResult scan = unpacked.word == 0
                        ? scanUnpackedUpload(session, host, upload,
                                             nativeUpload, before, known)
                        : scanFiles(env, session.settings, upload, "", known);
  if (unpacked.word != 0) {
    // Not checked to the end, but what came out lies there whole: a virus
    // the scanner finds in it still wins, and only then.
    if (scan.kind == ScanResult::Kind::kAlarm) {
      session.outcome.scanExitCode = scan.word;
      session.fileEntry.scanner = scan.word;
      if (!unpacked.note.empty()) env.writeConsole(unpacked.note);
      return scanFailed(session, scan, unpacked.innerArchives);
    }
    return unpackFailed(session, unpacked);
  }
  session.outcome.scanExitCode = scan.word;
  session.fileEntry.scanner = scan.word;
  // A scanner that the file's time-out ended gives a signal's word; a virus
  // it named before that wins all the same.
  if (scan.word >= 0x100 && deadline.spent() && !scan.namedVirus()) {
    UnpackOutcome late = fileTimeUp(session, "while it was scanned");
    late.innerArchives = unpacked.innerArchives;
    return unpackFailed(session, late);
  }
  if (scan.kind != ScanResult::Kind::kClean) {
    return scanFailed(session, scan, unpacked.innerArchives);
  }
  *innerArchives = unpacked.innerArchives;
  return std::nullopt;
}

// With NOSCAN and DIZ nothing is tested: the unpacker only brings out the
// description files, and an unpacker that finds some of the names missing
// says so with its word. The inner pass is not run: no scan follows, and
// what it would unpack into directories of their own the import never
// reads.
void unpackDescriptionsOnly(Session& session) {
  const HostConfiguration& host = *session.fileHost;
  std::vector<std::string> unpacked;
  uint16_t word = unpackUpload(session, host, &unpacked);
  if (!host.unpackProgram.empty()) session.fileEntry.unpacker = word;
  if (word != 0) {
    session.env.writeConsole(
        session.currentFile.logName + ": errorlevel " + std::to_string(word) +
        " returned by unpacker; with NOSCAN the archive is not tested");
  }
}

// The archive comment and the description import of a file that passed
// (or was not tested); their results go into the outcome.
void commentAndImport(Session& session, bool listedArea,
                      const std::string& databaseName) {
  Env& env = session.env;
  const CommandLine& commandLine = session.commandLine;
  CurrentFile& file = session.currentFile;
  FileOutcome& outcome = session.outcome;
  file.extension = extensionOf(file.fullPath);
  // The COMMENT lines are looked for only where a comment is wanted.
  std::string commentCommand =
      hasSwitch(commandLine, "CMT")
          ? findCommentCommand(env, file.fullPath, file.extension,
                               &session.commentLines)
          : std::string();
  CommentResult comment =
      addArchiveComment(env, commandLine, commentCommand, file.fullPath,
                        session.settings.workDir);
  outcome.commentAdded = comment.added;
  if (!comment.failure.empty()) {
    env.writeConsole(printable("PELLAX: no comment added to " + file.fullPath +
                               ": " + comment.failure));
    session.fileEntry.commentFailure = comment.failure;
  }

  DescriptionImport description =
      listedArea ? importDescriptions(env, commandLine, file.logName,
                                      session.fileHost->fileBaseDirectory,
                                      databaseName, session.settings.workDir,
                                      session.settings.timeoutSeconds)
      : asksForImport(commandLine) ? DescriptionImport::kNotListedArea
                                   : DescriptionImport::kNotAsked;
  outcome.descriptionImported = description == DescriptionImport::kImported;
  sayDescriptionResult(session, description, databaseName);
  session.fileEntry.description = descriptionImportWord(description);
}

// A file that passed: its record line, its report entry, counted, its work
// directory emptied, and its verdict given.
FileVerdict filePassed(Session& session, int innerArchives) {
  FileOutcome& outcome = session.outcome;
  outcome.areaNumber = session.runMode.currentArea;
  outcome.logName = session.currentFile.logName;
  session.log.writeRecordLine(outcome);
  FileVerdict passed;
  passed.verdict = outcome.scanned ? Verdict::kClean : Verdict::kUntested;
  passed.innerArchives = innerArchives;
  ReportEntry& entry = session.fileEntry;
  entry.comment = outcome.commentAdded;
  entry.inner = passed.innerArchives;
  reportFile(session, verdictWord(passed.verdict), exitCodeOf(passed.verdict));
  RunTally& tally = session.tally;
  countVerdict(tally, passed, session.currentFile.logName);
  if (outcome.descriptionImported) ++tally.imported;
  if (outcome.commentAdded) ++tally.commented;
  emptyWorkDirectory(session);
  return passed;
}

}  // namespace

FileVerdict processFile(Session& session, const std::string& foundName,
                        const FileAreaRecord& record, bool listedArea) {
  checkInterrupt();
  std::string upload = beginFile(session, foundName, record);
  std::string databaseName = fileDatabaseName(session.runMode.currentArea);
  int innerArchives = 0;
  if (session.outcome.scanned) {
    std::optional<FileVerdict> failed =
        testFile(session, foundName, upload, &innerArchives);
    if (failed) return *std::move(failed);
    if (session.fileTested) session.fileTested();
  } else if (hasSwitch(session.commandLine, "DIZ")) {
    unpackDescriptionsOnly(session);
  }
  checkInterrupt();
  commentAndImport(session, listedArea, databaseName);
  return filePassed(session, innerArchives);
}

}  // namespace pellax
