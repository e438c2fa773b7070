#include "filebase/description_import.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "base/run_end.h"
#include "base/text.h"
#include "dos/dos_error.h"
#include "dos/file_error.h"
#include "filebase/file_records.h"

namespace pellax {

namespace {

// Records read per block by the searches.
constexpr uint64_t kRecordsPerBlock = 1024;
// Appended text is handed to the file in writes of about this size.
constexpr size_t kAppendBlock = 64 * 1024;

constexpr std::array<std::string_view, 3> kCandidateNames = {
    "FILE_ID.DIZ", "DESC.SDN", "DESC.SDI"};

std::string joinPath(std::string_view directory, std::string_view rest) {
  std::string path(directory);
  path += rest;
  return path;
}

// The first candidate that is a regular file and not a link, or "".
std::string findDescriptionFile(Env& env, std::string_view workDir) {
  for (std::string_view name : kCandidateNames) {
    std::string path = joinPath(workDir, "\\");
    path += name;
    if (env.isPlainFile(path)) return path;
  }
  return "";
}

// A record found by a search: its number and its bytes as read.
struct FoundRecord {
  uint64_t number = 0;
  std::string bytes;
};

std::optional<FoundRecord> findRecord(File& file, size_t recordSize,
                                      std::string_view name) {
  // Same scan as findRecordByName, keeping the matched record's bytes so the
  // write-back carries every byte through as read.
  uint64_t size = file.size();
  uint64_t whole = size / recordSize;
  std::string block;
  for (uint64_t first = 0; first < whole; first += kRecordsPerBlock) {
    uint64_t count = std::min(kRecordsPerBlock, whole - first);
    block.resize(count * recordSize);
    file.readRecord(first * recordSize, block.data(), block.size());
    if (auto hit = findRecordInBytes(block, recordSize, name)) {
      return FoundRecord{first + *hit,
                         block.substr(*hit * recordSize, recordSize)};
    }
  }
  if (whole == 0 || size % recordSize != 0) {
    // The search goes on to a record that is not there in full: the read
    // reports error 100 for this file.
    block.resize(recordSize);
    file.readRecord(whole * recordSize, block.data(), recordSize);
    throwFileError(kErrReadPastEnd, "reading", file.dosPath(), "");
  }
  return std::nullopt;
}

template <typename Record>
Record recordFrom(const FoundRecord& found) {
  Record record;
  std::memcpy(record.data(), found.bytes.data(), Record::kSize);
  return record;
}

// Appends the description's lines (at most the bounds) and the closing
// 0x20 0x00 to text, in large writes, and says on the console when lines
// or bytes past the bounds were dropped.
void writeDescription(Env& env, std::string_view logName,
                      std::string_view descriptionPath, File& description,
                      File& text) {
  // Only the head of the description file is read: the bounds hold
  // whatever size an upload gives it.
  std::string head(kDescriptionMaxBytes + 1, '\0');
  size_t got = description.read(head.data(), head.size());
  head.resize(std::min(got, kDescriptionMaxBytes));
  // Bytes past a Ctrl-Z are no part of the description.
  bool bytesCut =
      got > kDescriptionMaxBytes && head.find('\x1a') == std::string::npos;
  LineReader reader(head);
  std::string pending;
  std::string line;
  size_t lines = 0;
  while (lines < kDescriptionMaxLines && reader.next(&line)) {
    ++lines;
    pending += line;
    pending += "\r\n";
    if (pending.size() >= kAppendBlock) {
      text.write(pending.data(), pending.size());
      pending.clear();
    }
  }
  std::string_view shownName = descriptionPath;
  shownName.remove_prefix(shownName.find_last_of('\\') + 1);
  if (lines == kDescriptionMaxLines && reader.next(&line)) {
    env.writeConsole(
        "PELLAX: " + std::string(shownName) + " of " + std::string(logName) +
        " has more than " + std::to_string(kDescriptionMaxLines) +
        " lines; the first " + std::to_string(kDescriptionMaxLines) +
        " were imported, the rest dropped");
  } else if (bytesCut) {
    env.writeConsole(
        "PELLAX: " + std::string(shownName) + " of " + std::string(logName) +
        " is longer than " + std::to_string(kDescriptionMaxBytes / 1024) +
        " KiB; its first " + std::to_string(kDescriptionMaxBytes / 1024) +
        " KiB were imported, the rest dropped");
  }
  if (!pending.empty()) text.write(pending.data(), pending.size());
  text.write(" \0", 2);
}

// After a failed append: cuts the text file back to textSize, through a
// handle for writing in place when the append handle (text, then closed)
// refuses the cut. Never throws: the append's error is the one that ends
// the run, and with no record changed extra bytes at the end point nowhere.
void cutTextBack(Env& env, std::unique_ptr<File>& text,
                 const std::string& textPath, uint64_t textSize) {
  try {
    text->truncate(textSize);
  } catch (const RunEnd&) {
    try {
      text.reset();
      std::unique_ptr<File> again =
          env.openFile(textPath, OpenMode::kReadWrite);
      again->truncate(textSize);
      again->close();
    } catch (const RunEnd&) {
    }
  }
}

// Opens both files, writes the console line for logName, appends the
// description to the text file (writeDescription), and closes both files
// checked. A failed open ends the run before the console line. Any failure
// after the opens cuts the text file back to textSize and then ends the run
// with the original error, so the text file never keeps part of a
// description.
void appendDescription(Env& env, std::string_view logName,
                       const std::string& descriptionPath,
                       const std::string& textPath, uint64_t textSize) {
  std::unique_ptr<File> description =
      env.openFile(descriptionPath, OpenMode::kRead);
  std::unique_ptr<File> text = env.openFile(textPath, OpenMode::kAppend);
  env.writeConsole(std::string(kImportingLine) + std::string(logName));
  try {
    writeDescription(env, logName, descriptionPath, *description, *text);
    description->close();
    text->close();
  } catch (const RunEnd&) {
    cutTextBack(env, text, textPath, textSize);
    throw;
  }
}

// Makes the appended text reach the disk before any record points at it, so
// that after a power cut too no record points at text that is not there. A
// failed sync cuts the text back to textSize, as a failed append does.
void syncTextOrCutBack(File& text, uint64_t textSize) {
  try {
    text.syncData();
  } catch (const RunEnd&) {
    try {
      text.truncate(textSize);
    } catch (const RunEnd&) {
      // The sync's error is the one that ends the run; no record points at
      // the text.
    }
    throw;
  }
}

// One complete import; kImported when both records now point at the
// appended description, otherwise why nothing changed.
DescriptionImport importOnce(Env& env, std::string_view logName,
                             std::string_view fileBaseDirectory,
                             std::string_view fileDatabaseName,
                             std::string_view workDir, int lockWaitSeconds) {
  std::string descriptionPath = findDescriptionFile(env, workDir);
  if (descriptionPath.empty()) return DescriptionImport::kNoFile;

  std::string textPath = textFilePath(fileBaseDirectory, fileDatabaseName);
  // An empty text file stays empty: imports never append to one, so it is
  // left alone without a lock (and may be read-only).
  if (env.fileSize(textPath) == 0) return DescriptionImport::kEmptyText;
  // Held from taking S to the last record written: the imports of other runs
  // (any work directory) and a host that locks with fcntl wait, so no two
  // take the same S or interleave their text. Released by the close at the
  // end, or by the end of the process.
  std::unique_ptr<File> textLock = env.openFile(textPath, OpenMode::kReadWrite);
  textLock->lockWhole(LockMode::kExclusive,
                      hostFileLockWait(env, textPath, lockWaitSeconds));
  uint64_t textSize = textLock->size();
  if (textSize == 0) return DescriptionImport::kEmptyText;
  // The records hold the offset in a signed 32-bit field; a text file that
  // has grown past it cannot be pointed into.
  if (textSize > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return DescriptionImport::kTextFull;
  }
  int32_t offset = static_cast<int32_t>(textSize);

  std::string headerPath = headerFilePath(fileBaseDirectory, fileDatabaseName);
  std::unique_ptr<File> header = env.openFile(headerPath, OpenMode::kReadWrite);
  std::optional<FoundRecord> headerHit =
      findRecord(*header, FileHeaderRecord::kSize, logName);
  if (!headerHit) {
    header->close();
    return DescriptionImport::kNoRecord;
  }

  std::string indexPath = indexFilePath(fileBaseDirectory, fileDatabaseName);
  std::unique_ptr<File> index = env.openFile(indexPath, OpenMode::kReadWrite);
  std::optional<FoundRecord> indexHit =
      findRecord(*index, FileIndexRecord::kSize, logName);
  if (!indexHit) {
    index->close();
    header->close();
    return DescriptionImport::kNoRecord;
  }

  appendDescription(env, logName, descriptionPath, textPath, textSize);
  syncTextOrCutBack(*textLock, textSize);

  auto headerRecord = recordFrom<FileHeaderRecord>(*headerHit);
  headerRecord.setDescriptionOffset(offset);
  header->writeAt(headerHit->number * FileHeaderRecord::kSize,
                  headerRecord.data(), FileHeaderRecord::kSize);
  auto indexRecord = recordFrom<FileIndexRecord>(*indexHit);
  indexRecord.setDescriptionOffset(offset);
  index->writeAt(indexHit->number * FileIndexRecord::kSize, indexRecord.data(),
                 FileIndexRecord::kSize);
  header->close();
  index->close();
  textLock->close();
  return DescriptionImport::kImported;
}

}  // namespace

std::string fileDatabaseName(uint16_t area) {
  return "FDB" + std::to_string(area);
}

std::string headerFilePath(std::string_view fileBaseDirectory,
                           std::string_view fileDatabaseName) {
  return joinPath(fileBaseDirectory, "\\HDR\\") +
         std::string(fileDatabaseName) + ".HDR";
}

std::string indexFilePath(std::string_view fileBaseDirectory,
                          std::string_view fileDatabaseName) {
  return joinPath(fileBaseDirectory, "\\IDX\\") +
         std::string(fileDatabaseName) + ".IDX";
}

std::string textFilePath(std::string_view fileBaseDirectory,
                         std::string_view fileDatabaseName) {
  return joinPath(fileBaseDirectory, "\\TXT\\") +
         std::string(fileDatabaseName) + ".TXT";
}

std::optional<uint64_t> findRecordInBytes(std::string_view bytes,
                                          size_t recordSize,
                                          std::string_view name) {
  // A name that a length byte cannot count, or that does not fit behind it,
  // matches no record.
  if (name.size() > 255 || name.size() + 1 > recordSize) return std::nullopt;
  const char length = static_cast<char>(name.size());
  const uint64_t whole = bytes.size() / recordSize;
  const char* p = bytes.data();
  for (uint64_t i = 0; i < whole; ++i, p += recordSize) {
    if (p[0] == length && std::memcmp(p + 1, name.data(), name.size()) == 0) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> findRecordByName(File& file, size_t recordSize,
                                         std::string_view name) {
  std::optional<FoundRecord> hit = findRecord(file, recordSize, name);
  if (!hit) return std::nullopt;
  return hit->number;
}

std::string_view descriptionImportWord(DescriptionImport result) {
  switch (result) {
    case DescriptionImport::kNotAsked:
      return "not-asked";
    case DescriptionImport::kImported:
      return "imported";
    case DescriptionImport::kNoFile:
      return "no-file";
    case DescriptionImport::kNoRecord:
      return "no-record";
    case DescriptionImport::kEmptyText:
      return "empty-text";
    case DescriptionImport::kTextFull:
      return "text-full";
    case DescriptionImport::kNotListedArea:
      return "not-listed-area";
  }
  return "not-asked";
}

bool asksForImport(const CommandLine& commandLine) {
  for (size_t position = 2; position <= commandLine.count(); ++position) {
    const std::string& argument = commandLine.argument(position);
    if (argument == "DIZ" || argument == "diz") return true;
  }
  return false;
}

DescriptionImport importDescriptions(Env& env, const CommandLine& commandLine,
                                     std::string_view logName,
                                     std::string_view fileBaseDirectory,
                                     std::string_view fileDatabaseName,
                                     std::string_view workDir,
                                     int lockWaitSeconds) {
  DescriptionImport result = DescriptionImport::kNotAsked;
  bool imported = false;
  for (size_t position = 2; position <= commandLine.count(); ++position) {
    const std::string& argument = commandLine.argument(position);
    if (argument != "DIZ" && argument != "diz") continue;
    result = importOnce(env, logName, fileBaseDirectory, fileDatabaseName,
                        workDir, lockWaitSeconds);
    if (result == DescriptionImport::kImported) imported = true;
  }
  return imported ? DescriptionImport::kImported : result;
}

bool importDescription(Env& env, const CommandLine& commandLine,
                       std::string_view logName,
                       std::string_view fileBaseDirectory,
                       std::string_view fileDatabaseName,
                       std::string_view workDir, int lockWaitSeconds) {
  return importDescriptions(env, commandLine, logName, fileBaseDirectory,
                            fileDatabaseName, workDir,
                            lockWaitSeconds) == DescriptionImport::kImported;
}

}  // namespace pellax
