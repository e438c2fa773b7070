// The host records over arbitrary bytes. The input fills a config.ra record
// and a files.ra record (cut or padded with zeros); every counted string read
// from them is the bytes behind its length byte, cut at the record's end and
// never read past it (the records live on the heap, so ASan sees any byte
// beyond); the archiver choice agrees with a plain search; and writing a
// field changes no byte outside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "config/archiver.h"
#include "config/host_records.h"
#include "fuzz_support.h"

namespace {

using pellax::FileAreaRecord;
using pellax::HostConfigRecord;

// The counted string at offset by the plain rule: the length byte, then as
// many of the following bytes as it gives and the record holds.
std::string counted(std::string_view record, size_t offset) {
  size_t length = static_cast<unsigned char>(record[offset]);
  return std::string(record.substr(offset + 1, length));
}

bool countedEquals(std::string_view record, size_t offset,
                   std::string_view text) {
  size_t length = static_cast<unsigned char>(record[offset]);
  return length == text.size() && counted(record, offset) == text;
}

// True when before and after differ only in [from, from + count).
bool onlyChanged(std::string_view before, std::string_view after, size_t from,
                 size_t count) {
  return before.substr(0, from) == after.substr(0, from) &&
         before.substr(from + count) == after.substr(from + count);
}

void checkConfigRecord(std::string_view bytes, std::string_view extension,
                       std::string_view text) {
  auto record = std::make_unique<HostConfigRecord>();
  std::memcpy(record->data(), bytes.data(),
              std::min(bytes.size(), HostConfigRecord::kSize));
  const std::string_view raw = record->bytes();

  FUZZ_CHECK(record->fileBaseDirectory() ==
             counted(raw, HostConfigRecord::kFileBaseDirectory));
  int expectedChoice = 0;
  bool anyEqual = false;
  for (int k = 1; k <= HostConfigRecord::kArchiverCount; ++k) {
    size_t entry = HostConfigRecord::entryOffset(k);
    FUZZ_CHECK(entry + HostConfigRecord::kArchiverEntrySize <=
               HostConfigRecord::kSize);
    std::string ext = record->archiverExtension(k);
    FUZZ_CHECK(ext == counted(raw, entry + HostConfigRecord::kEntryExtension));
    FUZZ_CHECK(record->unpackCommand(k) ==
               counted(raw, entry + HostConfigRecord::kEntryUnpackCommand));
    bool equal = countedEquals(raw, entry, extension);
    FUZZ_CHECK(record->archiverExtensionEquals(k, extension) == equal);
    FUZZ_CHECK(record->archiverExtensionEquals(k, ext));
    if (equal && !anyEqual) expectedChoice = k;
    anyEqual = anyEqual || equal;
  }
  if (!anyEqual) expectedChoice = HostConfigRecord::kArchiverCount;
  FUZZ_CHECK(pellax::chooseArchiver(*record, extension) == expectedChoice);
  FUZZ_CHECK(pellax::isArchiverExtension(extension, *record) == anyEqual);

  // Writing a field touches its length byte and the characters written, no
  // other byte.
  const std::string before(raw);
  int k = 1 + static_cast<int>(
                  static_cast<unsigned char>(text.empty() ? 0 : text[0]) %
                  HostConfigRecord::kArchiverCount);
  record->setArchiver(k, extension, text);
  size_t entry = HostConfigRecord::entryOffset(k);
  std::string afterExtension(before);
  size_t extLength =
      std::min(extension.size(), HostConfigRecord::kEntryExtensionCapacity);
  afterExtension[entry] = static_cast<char>(extLength);
  afterExtension.replace(entry + 1, extLength, extension.substr(0, extLength));
  FUZZ_CHECK(onlyChanged(afterExtension, record->bytes(),
                         entry + HostConfigRecord::kEntryUnpackCommand,
                         1 + HostConfigRecord::kEntryUnpackCommandCapacity));
  FUZZ_CHECK(onlyChanged(before, record->bytes(), entry,
                         HostConfigRecord::kArchiverEntrySize));
  FUZZ_CHECK(record->archiverExtension(k) ==
             extension.substr(0, HostConfigRecord::kEntryExtensionCapacity));
  FUZZ_CHECK(record->unpackCommand(k) ==
             text.substr(0, HostConfigRecord::kEntryUnpackCommandCapacity));
  FUZZ_CHECK(
      pellax::isArchiverExtension(record->archiverExtension(k), *record));
  FUZZ_CHECK(pellax::chooseArchiver(*record, record->archiverExtension(k)) <=
             k);

  const std::string beforeDirectory(record->bytes());
  record->setFileBaseDirectory(text);
  FUZZ_CHECK(onlyChanged(beforeDirectory, record->bytes(),
                         HostConfigRecord::kFileBaseDirectory,
                         1 + HostConfigRecord::kFileBaseDirectoryCapacity));
  FUZZ_CHECK(record->fileBaseDirectory() ==
             text.substr(0, HostConfigRecord::kFileBaseDirectoryCapacity));
}

void checkAreaRecord(std::string_view bytes, std::string_view directory) {
  auto record = std::make_unique<FileAreaRecord>();
  std::memcpy(record->data(), bytes.data(),
              std::min(bytes.size(), FileAreaRecord::kSize));
  const std::string_view raw = record->bytes();

  // The path's length byte may count up to 255 characters, more than the
  // record holds behind it: the read stops at the record's end.
  std::string path = record->areaPath();
  FUZZ_CHECK(path == counted(raw, FileAreaRecord::kAreaPath));
  FUZZ_CHECK(path.size() <=
             FileAreaRecord::kSize - FileAreaRecord::kAreaPath - 1);
  FUZZ_CHECK(record->areaPathEquals(directory) ==
             countedEquals(raw, FileAreaRecord::kAreaPath, directory));
  // A path cut at the record's end equals nothing, not even itself.
  size_t length = static_cast<unsigned char>(raw[FileAreaRecord::kAreaPath]);
  FUZZ_CHECK(record->areaPathEquals(path) == (length == path.size()));

  const std::string before(raw);
  record->setAreaPath(directory);
  FUZZ_CHECK(onlyChanged(before, record->bytes(), FileAreaRecord::kAreaPath,
                         1 + FileAreaRecord::kAreaPathCapacity));
  std::string_view kept =
      directory.substr(0, FileAreaRecord::kAreaPathCapacity);
  FUZZ_CHECK(record->areaPath() == kept);
  FUZZ_CHECK(record->areaPathEquals(kept));
}

}  // namespace

// Input: a byte n, then an extension of n % 8 bytes, a text of up to 255
// bytes (counted), then the record bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellax::fuzz::FuzzInput input(data, size);
  std::string extension(input.takeCounted(7));
  std::string text(input.takeCounted(255));
  std::string_view bytes = input.rest();
  checkConfigRecord(bytes, extension, text);
  // files.ra records are taken from the input's end, so the same input also
  // reaches the path field with a length byte of its choosing.
  std::string_view tail = bytes.substr(
      bytes.size() - std::min(bytes.size(), FileAreaRecord::kSize));
  checkAreaRecord(bytes, text);
  checkAreaRecord(tail, extension);
  return 0;
}
