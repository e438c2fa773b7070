#include "config/host_config.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/coding.h"
#include "base/text.h"
#include "config/archiver.h"
#include "dos/dos_error.h"

namespace pellax {

namespace {

// files.ra is read in blocks of whole records, about 64 KiB each, since a
// host may keep many areas.
constexpr size_t kBlockRecords = 390;

// Hands out files.ra's records one after the other from large blocks.
class AreaRecordReader {
 public:
  explicit AreaRecordReader(File& file) : file_(file), size_(file.size()) {}

  // True when every byte of the file has been handed out.
  bool atEnd() const { return position_ >= size_; }

  // The next record, whole. A record that the file does not hold whole
  // (none left, or a partial one) is error 100.
  std::string_view next() {
    if (offset_ + FileAreaRecord::kSize > block_.size()) refill();
    std::string_view record(block_.data() + offset_, FileAreaRecord::kSize);
    offset_ += FileAreaRecord::kSize;
    position_ += FileAreaRecord::kSize;
    return record;
  }

 private:
  void refill() {
    uint64_t wholeLeft =
        (position_ < size_ ? size_ - position_ : 0) / FileAreaRecord::kSize;
    // With no whole record left, ask for one anyway: the read fails with 100
    // and the file's own report.
    uint64_t records = std::clamp<uint64_t>(wholeLeft, 1, kBlockRecords);
    block_.resize(records * FileAreaRecord::kSize);
    file_.readRecord(position_, block_.data(), block_.size());
    offset_ = 0;
  }

  File& file_;
  uint64_t size_;
  uint64_t position_ = 0;  // file offset after the last record handed out
  std::vector<char> block_;
  size_t offset_ = 0;  // of the next record in block_
};

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint16_t lookUpArea(File& file, std::string_view directory) {
  AreaRecordReader reader(file);
  std::string_view record = reader.next();
  uint16_t count = 1;
  while (!reader.atEnd() &&
         !countedStringEquals(record, FileAreaRecord::kAreaPath, directory)) {
    record = reader.next();
    ++count;
  }
  return count;
}

std::string hostFilePath(Env& env, std::string_view fileName) {
  return fileInDirectory(env.getVariable("RA"), fileName);
}

std::unique_ptr<File> openHostFile(Env& env, std::string_view fileName) {
  ErrorNote unset(unsetVariableNote(
      "RA", env.getVariable("RA"),
      "the host's directory that holds config.ra and files.ra"));
  return env.openFile(hostFilePath(env, fileName), OpenMode::kRead);
}

uint16_t readAreaArgument(std::string_view argument) {
  size_t i = 0;
  while (i < argument.size() && argument[i] == ' ') ++i;
  bool negative = false;
  if (i < argument.size() && (argument[i] == '+' || argument[i] == '-')) {
    negative = argument[i] == '-';
    ++i;
  }
  bool hex = i < argument.size() && argument[i] == '$';
  if (hex) ++i;
  if (i == argument.size()) return 0;

  // The magnitude, held below 2^33 so it never overflows.
  uint64_t magnitude = 0;
  const uint64_t limit =
      hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  for (; i < argument.size(); ++i) {
    int digit =
        hex ? hexDigitValue(argument[i])
            : (argument[i] >= '0' && argument[i] <= '9' ? argument[i] - '0'
                                                        : -1);
    if (digit < 0) return 0;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (magnitude > limit) return 0;
  }
  uint32_t value = static_cast<uint32_t>(magnitude);
  if (negative) value = 0u - value;
  return static_cast<uint16_t>(value);
}

void loadHostConfiguration(Env& env, const CommandLine& commandLine,
                           std::string_view extension,
                           std::string_view insertName,
                           std::string_view directory, HostConfiguration* out,
                           HostRecordCache* cache, bool withArea) {
  bool cached = false;
  if (cache != nullptr) {
    std::string path = hostFilePath(env, "config.ra");
    cached = !cache->rule.mustRead(path, env.stampOf(path));
  }
  if (cached) {
    out->record = cache->record;
  } else {
    std::unique_ptr<File> config = openHostFile(env, "config.ra");
    if (cache != nullptr) cache->rule.forget();
    config->readRecord(0, out->record.data(), HostConfigRecord::kSize);
    config->close();
    if (cache != nullptr) {
      cache->record = out->record;
      cache->rule.noteRead(config->dosPath(), config->stamp());
    }
  }
  out->fileBaseDirectory = out->record.fileBaseDirectory();
  int k = chooseArchiver(out->record, extension);
  UnpackCommand command =
      buildUnpackCommand(out->record.unpackCommand(k), insertName);
  out->unpackProgram = std::move(command.program);
  out->unpackTail = std::move(command.tail);

  if (!withArea) {
    out->areaNumber = 0;
    return;
  }
  if (upperCased(commandLine.argument(1)) == "AREA") {
    out->areaNumber = readAreaArgument(commandLine.argument(2));
    return;
  }
  std::unique_ptr<File> files = openHostFile(env, "files.ra");
  out->areaNumber = lookUpArea(*files, directory);
  files->close();
}

}  // namespace pellax
