#include "filebase/database_check.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>

#include "config/coding.h"
#include "filebase/description_import.h"
#include "filebase/file_records.h"

namespace pellax {

namespace {

constexpr uint64_t kRecordsPerBlock = 1024;

// The name and offset of one record, as stored.
struct RecordSummary {
  std::string fileName;
  int32_t descriptionOffset = 0;
};

// Every whole record of the file, reduced to name and offset; a partial last
// record is left out.
std::vector<RecordSummary> readSummaries(File& file, size_t recordSize,
                                         size_t offsetField) {
  std::vector<RecordSummary> out;
  uint64_t whole = file.size() / recordSize;
  out.reserve(whole);
  std::string block;
  for (uint64_t first = 0; first < whole; first += kRecordsPerBlock) {
    uint64_t count = std::min(kRecordsPerBlock, whole - first);
    block.resize(count * recordSize);
    file.readRecord(first * recordSize, block.data(), block.size());
    for (uint64_t i = 0; i < count; ++i) {
      std::string_view record(block.data() + i * recordSize, recordSize);
      out.push_back({readCountedString(record, 0),
                     decodeFixedSigned32(record.data() + offsetField)});
    }
  }
  return out;
}

struct CheckedFile {
  bool present = false;
  uint64_t size = 0;
  std::vector<RecordSummary> records;
};

CheckedFile readDatabaseFile(Env& env, const std::string& path,
                             size_t recordSize, size_t offsetField,
                             std::vector<std::string>* problems) {
  CheckedFile result;
  if (!env.fileExists(path)) {
    problems->push_back(path + ": missing");
    return result;
  }
  std::unique_ptr<File> file = env.openFile(path, OpenMode::kRead);
  result.present = true;
  result.size = file->size();
  if (result.size % recordSize != 0) {
    problems->push_back(path + ": size " + std::to_string(result.size) +
                        " is not a multiple of " + std::to_string(recordSize));
  }
  result.records = readSummaries(*file, recordSize, offsetField);
  file->close();
  return result;
}

std::string recordLabel(const std::string& path, size_t number,
                        const RecordSummary& record) {
  return path + " record " + std::to_string(number) + " (" + record.fileName +
         ")";
}

// The problem with an offset, if any, against a text file of textSize bytes
// (nullopt when the text file is missing: no offset can be judged then).
std::optional<std::string> offsetProblem(int32_t offset,
                                         std::optional<uint64_t> textSize) {
  if (offset == kNoDescription) return std::nullopt;
  if (offset < 0) {
    return "descriptionOffset " + std::to_string(offset) + " is negative";
  }
  if (!textSize) return std::nullopt;
  if (static_cast<uint64_t>(offset) + 2 > *textSize) {
    return "descriptionOffset " + std::to_string(offset) +
           " lies past the end of the text file (" + std::to_string(*textSize) +
           " bytes)";
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> checkFileDatabase(Env& env,
                                           std::string_view fileBaseDirectory,
                                           std::string_view fileDatabaseName) {
  std::vector<std::string> problems;
  std::string headerPath = headerFilePath(fileBaseDirectory, fileDatabaseName);
  std::string indexPath = indexFilePath(fileBaseDirectory, fileDatabaseName);
  std::string textPath = textFilePath(fileBaseDirectory, fileDatabaseName);

  CheckedFile header =
      readDatabaseFile(env, headerPath, FileHeaderRecord::kSize,
                       FileHeaderRecord::kDescriptionOffset, &problems);
  CheckedFile index =
      readDatabaseFile(env, indexPath, FileIndexRecord::kSize,
                       FileIndexRecord::kDescriptionOffset, &problems);
  std::optional<uint64_t> textSize;
  if (env.fileExists(textPath)) {
    textSize = env.fileSize(textPath);
  } else {
    problems.push_back(textPath + ": missing");
  }

  std::unordered_set<std::string> indexNames;
  for (const RecordSummary& record : index.records) {
    indexNames.insert(record.fileName);
  }

  for (size_t i = 0; i < header.records.size(); ++i) {
    const RecordSummary& record = header.records[i];
    if (auto problem = offsetProblem(record.descriptionOffset, textSize)) {
      problems.push_back(recordLabel(headerPath, i, record) + ": " + *problem);
    }
    if (!index.present) continue;
    if (!indexNames.contains(record.fileName)) {
      problems.push_back(recordLabel(headerPath, i, record) +
                         ": name missing from the index");
    }
  }
  for (size_t i = 0; i < index.records.size(); ++i) {
    const RecordSummary& record = index.records[i];
    if (auto problem = offsetProblem(record.descriptionOffset, textSize)) {
      problems.push_back(recordLabel(indexPath, i, record) + ": " + *problem);
    }
  }
  return problems;
}

}  // namespace pellax
