/*
 * Compares what an unpack left on the disk with the archive's own listing, so that a dropped or
 * shortened entry fails the file. uploadAsUnpacked settles the type and native path by which the
 * upload is listed, and accountForEntries does the listing and the comparison. An empty type
 * carries the message between them that nothing was unpacked.
 */
#include "run/entry_accounting.h"

#include <utility>

#include "base/text.h"
#include "config/archive_signature.h"
#include "config/archiver.h"
#include "tools/archive_listing.h"

namespace pellax {
namespace {

// How long a listing may take where TIMEOUT sets no limit: a lister that
// hangs on a hostile archive must not hold the run.
constexpr unsigned kDefaultListingSeconds = 300;

// The reason may quote entry names out of the archive, so the whole of it goes through printable
// here and callers pass it raw.
UnpackOutcome notChecked(const UnpackBound& bound, const Session& session,
                         const std::string& why) {
  UnpackOutcome outcome;
  outcome.word = bound.errorlevel;
  outcome.bound = std::string(bound.word);
  outcome.note = "PELLAX: " + printable(session.currentFile.logName) +
                 " is not checked to the end: " + printable(why) +
                 "; it fails as damaged";
  return outcome;
}

}  // namespace

UnpackedArchive uploadAsUnpacked(Env& env, const HostConfiguration& host,
                                 const std::string& upload,
                                 const std::string& nativeUpload) {
  UnpackedArchive archive;
  if (host.unpackProgram.empty()) return archive;
  std::string type = extensionOf(upload);
  // The first bytes are read just when the extension is no archiver's. A file that cannot be read
  // counts as an empty head, and chooseArchiver still gets whatever type comes of that.
  if (!isArchiverExtension(type, host.record)) {
    std::string head =
        env.readFileQuietly(upload, kSignatureBytes).value_or(std::string());
    type = std::string(listedTypeOf(head, host.record));
  }
  // The type kept is the extension of the chosen entry, which can differ from the upload's own.
  archive.type =
      host.record.archiverExtension(chooseArchiver(host.record, type));
  archive.nativePath = nativeUpload;
  return archive;
}

std::optional<UnpackOutcome> accountForEntries(
    Session& session, const UnpackedArchive& archive,
    const std::string& relative, const std::vector<SurveyedFile>& files,
    std::string_view what) {
  if (archive.type.empty()) return std::nullopt;
  // The lister stays in the session, so later archives of the run reuse it.
  if (!session.lister) session.lister = makeProgramLister(session.env);
  int timeout = session.settings.timeoutSeconds;
  ArchiveListing listing = session.lister->list(
      archive.nativePath, archive.type,
      timeout > 0 ? static_cast<unsigned>(timeout) : kDefaultListingSeconds);
  const std::string where = std::string(what);
  if (!listing.ok()) {
    return notChecked(
        kListingBound, session,
        "its listing failed (" + where + ": " + listing.failure + ")");
  }
  std::vector<UnpackedFile> tree;
  tree.reserve(files.size());
  // The slash keeps sibling directories apart: with relative "A", "A/X.TXT" is compared as
  // "X.TXT", while "AB/X.TXT" is passed over. An empty prefix matches every path and cuts nothing
  // off.
  const std::string prefix = relative.empty() ? "" : relative + "/";
  for (const SurveyedFile& file : files) {
    if (file.path.compare(0, prefix.size(), prefix) != 0) continue;
    tree.push_back({file.path.substr(prefix.size()), file.size});
  }
  EntryMismatch mismatch = compareWithTree(listing.entries, tree);
  switch (mismatch.kind) {
    case EntryMismatch::Kind::kNone:
      return std::nullopt;
    case EntryMismatch::Kind::kMissing:
      return notChecked(
          kEntryBound, session,
          "an entry was not unpacked (" + where + ": " + mismatch.entry + ")");
    case EntryMismatch::Kind::kSize:
      return notChecked(
          kEntryBound, session,
          "an entry was not unpacked whole (" + where + ": " + mismatch.entry +
              ", " + std::to_string(mismatch.listedSize) + " bytes listed, " +
              std::to_string(mismatch.foundSize) + " unpacked)");
  }
  return std::nullopt;
}

}  // namespace pellax
