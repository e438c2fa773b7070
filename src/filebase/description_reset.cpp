/*
 * Points a file's header and index records at no description, leaving the text they pointed at in
 * place. resetDescription locks the text file first and then opens both record files, so the
 * offsets it reads and the fields it overwrites belong to one locked stretch. findOffset locates a
 * record and its present offset, and resetOffset uses that result to write four bytes back to the
 * same place.
 */
#include "filebase/description_reset.h"

#include <memory>

#include "base/coding.h"
#include "base/text.h"
#include "filebase/database_check.h"
#include "filebase/description_import.h"
#include "filebase/file_records.h"

namespace pellax {
namespace {

// The offset held by the first record of name in file, and that record's
// number; nullopt when none.
struct RecordAt {
  uint64_t number = 0;
  int32_t offset = 0;
};

template <typename Record>
std::optional<RecordAt> findOffset(File& file, std::string_view name) {
  // An empty file holds no record (the search would report a short read).
  if (file.size() == 0) return std::nullopt;
  std::optional<uint64_t> number = findRecordByName(file, Record::kSize, name);
  if (!number) return std::nullopt;
  // Only the offset field is read: for record 1 of the header file that is 4 bytes at 1 * 194 +
  // 170 = 364.
  char field[4];
  file.readRecord(*number * Record::kSize + Record::kDescriptionOffset, field,
                  sizeof field);
  return RecordAt{*number, decodeFixedSigned32(field)};
}

bool pointsAtText(int32_t offset) {
  return offset != kNoDescription && offset != 0;
}

template <typename Record>
bool resetOffset(File& file, const RecordAt& at) {
  // A record already at kNoDescription or at 0 keeps its bytes, and false tells the caller nothing
  // was written.
  if (!pointsAtText(at.offset)) return false;
  char field[4];
  encodeFixedSigned32(field, kNoDescription);
  file.writeAt(at.number * Record::kSize + Record::kDescriptionOffset, field,
               sizeof field);
  return true;
}

}  // namespace

DescriptionReset resetDescription(Env& env, std::string_view fileBaseDirectory,
                                  std::string_view fileDatabaseName,
                                  std::string_view name) {
  std::unique_ptr<File> textLock = env.openFile(
      textFilePath(fileBaseDirectory, fileDatabaseName), OpenMode::kReadWrite);
  textLock->lockWhole(LockMode::kExclusive);
  std::unique_ptr<File> header =
      env.openFile(headerFilePath(fileBaseDirectory, fileDatabaseName),
                   OpenMode::kReadWrite);
  // All three files are open before the first write, so a failed open leaves both records
  // untouched.
  std::unique_ptr<File> index = env.openFile(
      indexFilePath(fileBaseDirectory, fileDatabaseName), OpenMode::kReadWrite);

  DescriptionReset result;
  // The spelling as given wins if either file has it; b.zip is tried first, then B.ZIP.
  for (const std::string& candidate :
       {std::string(name), upperCased(std::string(name))}) {
    std::optional<RecordAt> inHeader =
        findOffset<FileHeaderRecord>(*header, candidate);
    std::optional<RecordAt> inIndex =
        findOffset<FileIndexRecord>(*index, candidate);
    if (!inHeader && !inIndex) continue;
    result.name = candidate;
    if (inHeader) result.headerOffset = inHeader->offset;
    if (inIndex) result.indexOffset = inIndex->offset;
    bool changed = inIndex && resetOffset<FileIndexRecord>(*index, *inIndex);
    // A separate test, not joined to the index result by a short-circuit, so the header is written
    // even when the index already was.
    if (inHeader && resetOffset<FileHeaderRecord>(*header, *inHeader)) {
      changed = true;
    }
    result.changed = changed;
    break;
  }
  index->close();
  header->close();
  // Closed last, so the lock covers both record files until they are closed.
  textLock->close();
  return result;
}

}  // namespace pellax
