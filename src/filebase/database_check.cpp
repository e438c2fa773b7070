#include "filebase/database_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/coding.h"
#include "filebase/description_import.h"
#include "filebase/file_records.h"

namespace pellax {

namespace {

constexpr uint64_t kRecordsPerBlock = 1024;
constexpr size_t kTextBlock = 256 * 1024;
constexpr std::string_view kEndMark(" \0", 2);
constexpr std::string_view kLineEnd = "\r\n";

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
  std::string path;
  bool present = false;
  std::vector<RecordSummary> records;
};

CheckedFile readDatabaseFile(Env& env, const std::string& path,
                             size_t recordSize, size_t offsetField,
                             std::vector<std::string>* problems) {
  CheckedFile result;
  result.path = path;
  if (!env.fileExists(path)) {
    problems->push_back(path + ": missing");
    return result;
  }
  std::unique_ptr<File> file = env.openFile(path, OpenMode::kRead);
  result.present = true;
  uint64_t size = file->size();
  if (size % recordSize != 0) {
    problems->push_back(path + ": size " + std::to_string(size) +
                        " is not a multiple of " + std::to_string(recordSize));
  }
  result.records = readSummaries(*file, recordSize, offsetField);
  file->close();
  return result;
}

// The text file's bytes and where its descriptions start when it is cut at
// every end mark from its first byte (ascending; the last one may lack its
// end mark).
struct TextFile {
  std::string bytes;
  std::vector<uint64_t> starts;
};

std::optional<TextFile> readTextFile(Env& env, const std::string& path,
                                     std::vector<std::string>* problems) {
  if (!env.fileExists(path)) {
    problems->push_back(path + ": missing");
    return std::nullopt;
  }
  TextFile text;
  std::unique_ptr<File> file = env.openFile(path, OpenMode::kRead);
  // An import holds the exclusive lock from its append to its last record.
  file->lockWhole(LockMode::kShared);
  std::string block(kTextBlock, '\0');
  while (size_t got = file->read(block.data(), block.size())) {
    text.bytes.append(block.data(), got);
  }
  file->close();
  uint64_t start = 0;
  while (start < text.bytes.size()) {
    text.starts.push_back(start);
    std::optional<uint64_t> end = descriptionEnd(text.bytes, start);
    if (!end) break;
    start = *end;
  }
  return text;
}

bool pointsAtText(int32_t offset) { return offset > 0; }

std::string recordLabel(const std::string& path, size_t number,
                        const RecordSummary& record) {
  return path + " record " + std::to_string(number) + " (" + record.fileName +
         ")";
}

// The problem with each offset the records hold, judged once per offset.
class OffsetJudge {
 public:
  // pointed: every offset above 0 that some record holds.
  OffsetJudge(const std::optional<TextFile>& text,
              const std::vector<int32_t>& pointed)
      : text_(text), pointed_(pointed.begin(), pointed.end()) {
    std::vector<int32_t> sorted(pointed_.begin(), pointed_.end());
    std::sort(sorted.begin(), sorted.end());
    // A description that holds the start of a later pointed one: the later
    // one lies inside it (only offsets that start a description count).
    std::optional<int32_t> previous;
    std::optional<uint64_t> previousEnd;
    for (int32_t offset : sorted) {
      std::optional<std::string> problem = startProblem(offset);
      if (!problem && previousEnd &&
          static_cast<uint64_t>(offset) < *previousEnd) {
        problem = "descriptionOffset " + std::to_string(offset) +
                  " lies inside the description at " +
                  std::to_string(*previous);
      }
      if (!problem && text_) {
        previousEnd =
            descriptionEnd(text_->bytes, static_cast<uint64_t>(offset));
        previous = offset;
        if (!previousEnd) {
          problem = "the description at " + std::to_string(offset) +
                    " has no end mark 0x20 0x00 before the end of the text "
                    "file";
        }
      }
      if (problem) problems_[offset] = *problem;
    }
  }

  std::optional<std::string> problemOf(int32_t offset) const {
    if (offset == kNoDescription || offset == 0) return std::nullopt;
    if (offset < 0) {
      return "descriptionOffset " + std::to_string(offset) + " is negative";
    }
    auto found = problems_.find(offset);
    if (found == problems_.end()) return std::nullopt;
    return found->second;
  }

 private:
  // The problem when offset cannot start a description.
  std::optional<std::string> startProblem(int32_t offset) const {
    if (!text_) return std::nullopt;  // no text file: nothing to judge by
    uint64_t at = static_cast<uint64_t>(offset);
    uint64_t size = text_->bytes.size();
    if (at + 2 > size) {
      return "descriptionOffset " + std::to_string(offset) +
             " lies past the end of the text file (" + std::to_string(size) +
             " bytes)";
    }
    const std::vector<uint64_t>& starts = text_->starts;
    // The stretch that holds the offset: the last start at or before it.
    auto next = std::upper_bound(starts.begin(), starts.end(), at);
    uint64_t stretch = *(next - 1);
    if (stretch == at) return std::nullopt;
    // Inside a stretch: the host's own text, or a killed import's remains,
    // then a description, when no record points at the stretch itself.
    if (stretch == 0 || !pointed_.contains(static_cast<int32_t>(stretch))) {
      return std::nullopt;
    }
    return "descriptionOffset " + std::to_string(offset) +
           " is not the start of a description (it lies inside the one at " +
           std::to_string(stretch) + ")";
  }

  const std::optional<TextFile>& text_;
  std::unordered_set<int32_t> pointed_;
  std::unordered_map<int32_t, std::string> problems_;
};

// The first record of every name, by name.
std::unordered_map<std::string, size_t> firstRecordOfEachName(
    const std::vector<RecordSummary>& records) {
  std::unordered_map<std::string, size_t> first;
  for (size_t i = 0; i < records.size(); ++i) {
    first.emplace(records[i].fileName, i);
  }
  return first;
}

using FirstRecords = std::unordered_map<std::string, size_t>;

// The problems of each record's own description offset, and of an offset
// that records of two names point at: the first record (label and name)
// that points at each description owns it.
class OffsetOwners {
 public:
  OffsetOwners(const OffsetJudge& judge, std::vector<std::string>* problems)
      : judge_(judge), problems_(*problems) {}

  void check(const CheckedFile& file, size_t i) {
    const RecordSummary& record = file.records[i];
    std::string label = recordLabel(file.path, i, record);
    int32_t offset = record.descriptionOffset;
    if (auto problem = judge_.problemOf(offset)) {
      problems_.push_back(label + ": " + *problem);
    }
    if (!pointsAtText(offset)) return;
    auto [owner, first] = owners_.try_emplace(offset, label, record.fileName);
    if (!first && owner->second.second != record.fileName) {
      problems_.push_back(label + ": descriptionOffset " +
                          std::to_string(offset) +
                          " is also the description of " + owner->second.first);
    }
  }

 private:
  const OffsetJudge& judge_;
  std::vector<std::string>& problems_;
  std::map<int32_t, std::pair<std::string, std::string>> owners_;
};

// The problems of header record i against the index: its name missing
// there, or (for the first header record of its name) a description offset
// other than the index record's, unless an import killed between the two
// writes explains it.
void compareWithIndex(const CheckedFile& header, size_t i,
                      const CheckedFile& index, const FirstRecords& indexOf,
                      const FirstRecords& headerOf, const OffsetJudge& judge,
                      std::vector<std::string>* problems) {
  const RecordSummary& record = header.records[i];
  auto match = indexOf.find(record.fileName);
  if (match == indexOf.end()) {
    problems->push_back(recordLabel(header.path, i, record) +
                        ": name missing from the index");
    return;
  }
  if (headerOf.at(record.fileName) != i) return;
  const RecordSummary& indexRecord = index.records[match->second];
  int32_t headerOffset = record.descriptionOffset;
  int32_t indexOffset = indexRecord.descriptionOffset;
  if (headerOffset == indexOffset) return;
  // An import writes the header record first: killed before the index
  // record, it leaves the header at its new description and the index at
  // the older one.
  bool killedBetween = headerOffset > indexOffset &&
                       !judge.problemOf(headerOffset) &&
                       !judge.problemOf(indexOffset);
  if (!killedBetween) {
    problems->push_back(recordLabel(header.path, i, record) +
                        ": descriptionOffset " + std::to_string(headerOffset) +
                        " disagrees with " +
                        recordLabel(index.path, match->second, indexRecord) +
                        " (" + std::to_string(indexOffset) + ")");
  }
}

}  // namespace

std::optional<uint64_t> descriptionEnd(std::string_view text, uint64_t start) {
  size_t at = static_cast<size_t>(start);
  while (at <= text.size()) {
    if (text.substr(at).starts_with(kEndMark)) return at + kEndMark.size();
    size_t lineEnd = text.find(kLineEnd, at);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    at = lineEnd + kLineEnd.size();
  }
  return std::nullopt;
}

std::vector<std::string> checkFileDatabase(Env& env,
                                           std::string_view fileBaseDirectory,
                                           std::string_view fileDatabaseName) {
  std::vector<std::string> problems;
  CheckedFile header = readDatabaseFile(
      env, headerFilePath(fileBaseDirectory, fileDatabaseName),
      FileHeaderRecord::kSize, FileHeaderRecord::kDescriptionOffset, &problems);
  CheckedFile index = readDatabaseFile(
      env, indexFilePath(fileBaseDirectory, fileDatabaseName),
      FileIndexRecord::kSize, FileIndexRecord::kDescriptionOffset, &problems);
  std::optional<TextFile> text = readTextFile(
      env, textFilePath(fileBaseDirectory, fileDatabaseName), &problems);

  if (header.present && index.present &&
      header.records.size() != index.records.size()) {
    const bool headerShort = header.records.size() < index.records.size();
    problems.push_back(
        header.path + " holds " + std::to_string(header.records.size()) +
        " whole records, " + index.path + " " +
        std::to_string(index.records.size()) + ": records are lost from the " +
        (headerShort ? "header" : "index"));
  }
  std::vector<int32_t> pointed;
  for (const CheckedFile* file : {&header, &index}) {
    for (const RecordSummary& record : file->records) {
      if (pointsAtText(record.descriptionOffset)) {
        pointed.push_back(record.descriptionOffset);
      }
    }
  }
  OffsetJudge judge(text, pointed);
  const FirstRecords indexOf = firstRecordOfEachName(index.records);
  const FirstRecords headerOf = firstRecordOfEachName(header.records);
  OffsetOwners owners(judge, &problems);
  for (size_t i = 0; i < header.records.size(); ++i) {
    owners.check(header, i);
    if (index.present) {
      compareWithIndex(header, i, index, indexOf, headerOf, judge, &problems);
    }
  }
  for (size_t i = 0; i < index.records.size(); ++i) {
    owners.check(index, i);
    const RecordSummary& record = index.records[i];
    if (header.present && !headerOf.contains(record.fileName)) {
      problems.push_back(recordLabel(index.path, i, record) +
                         ": name missing from the header");
    }
  }
  return problems;
}

}  // namespace pellax
