#include "run/upload_scan.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/case_fold.h"
#include "base/run_end.h"
#include "run/entry_accounting.h"
#include "run/zip_skeleton.h"
#include "tools/archive_listing.h"

namespace pellax {
namespace {

// Runs the file operation; false when it failed (an interrupt still ends
// the run). What fails here only sends the upload whole to the scanner,
// where it fails as it fails: a file cut short or gone meanwhile, a work
// directory without room for the skeleton.
template <typename Operation>
bool quietly(const Operation& operation) {
  try {
    operation();
  } catch (const RunEnd& end) {
    if (end.exitCode() == kExitInterrupted) throw;
    return false;
  }
  return true;
}

// True when the work directory holds a file of every regular entry of the
// upload's own directory, by its name and size, as the accounting compares
// a listing: the entries the skeleton leaves out were all brought out, as
// this walk reads the archive, not only as its lister does.
bool treeHolds(Session& session, const std::vector<ListedEntry>& entries) {
  if (!session.workDirectory) return false;
  std::vector<UnpackedFile> tree;
  for (SurveyedFile& file :
       session.workDirectory->surveyFiles("", 0, nullptr)) {
    tree.push_back({std::move(file.path), file.size});
  }
  return compareWithTree(entries, tree).kind == EntryMismatch::Kind::kNone;
}

// The skeleton of the upload, when SCANNER's clamd may be given it in the
// upload's place (and RAWSCANNER's the upload whole); nothing when the
// upload is to be scanned whole by SCANNER.
std::optional<std::string> skeletonToScan(Session& session,
                                          const HostConfiguration& host,
                                          const std::string& upload,
                                          const std::string& nativeUpload,
                                          const FileStamp& before) {
  Env& env = session.env;
  if (!isClamdScanner(session.settings.scannerProgram) ||
      session.settings.rawScannerProgram.empty() ||
      host.unpackProgram.empty() || !host.alsoExtension.empty() ||
      !before.identity.valid || before.size < kMinSkeletonUpload) {
    return std::nullopt;
  }
  UnpackedArchive unpacked = uploadAsUnpacked(env, host, upload, nativeUpload);
  if (!foldedEqual(unpacked.type, "ZIP")) return std::nullopt;
  std::unique_ptr<File> file;
  if (!quietly([&] { file = env.openFile(nativeUpload, OpenMode::kRead); }) ||
      !file->stamp().sameStateAs(before)) {
    return std::nullopt;
  }
  ReadAt read = [&file](uint64_t offset, char* buffer, size_t n) {
    return quietly([&] { file->readRecord(offset, buffer, n); });
  };
  std::string why;
  std::optional<ZipSkeleton> skeleton = zipSkeleton(read, file->size(), &why);
  file->close();
  if (!skeleton || !env.stampOf(nativeUpload).sameStateAs(before) ||
      !treeHolds(session, skeleton->entries)) {
    return std::nullopt;
  }
  return std::move(skeleton->bytes);
}

}  // namespace

ScanResult scanUnpackedUpload(Session& session, const HostConfiguration& host,
                              const std::string& upload,
                              const std::string& nativeUpload,
                              const FileStamp& before,
                              const KnownPaths& known) {
  Env& env = session.env;
  std::optional<std::string> skeleton =
      skeletonToScan(session, host, upload, nativeUpload, before);
  // Left for the emptying of the work directory at the file's end, also
  // when the writing failed: a removal by name here would take a
  // "headers~1" of the upload's tree with it.
  bool placed = skeleton && quietly([&] {
                  const std::string directory =
                      session.nativeWorkDir + "/" +
                      env.makeNewDirectory(session.nativeWorkDir, "HEADERS");
                  std::unique_ptr<File> copy = env.openFile(
                      directory + "/" + session.currentFile.logName,
                      OpenMode::kCreateNew);
                  copy->write(skeleton->data(), skeleton->size());
                  copy->close();
                });
  if (!placed) return scanFiles(env, session.settings, upload, "", known);
  ScanResult tree = scanFiles(env, session.settings, "", "", known);
  return combinedScan(tree, scanWholeUpload(env, session.settings, upload));
}

}  // namespace pellax
