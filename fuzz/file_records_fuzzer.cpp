// The header and index search over arbitrary bytes, for both record sizes:
// findRecordInBytes gives the first whole record whose counted fileName is
// exactly the name (by the record accessors), never looks at bytes past the
// last whole record (they are cut off on the heap, so ASan sees a read), and
// the search over a file agrees with it or ends with error 100 exactly where
// the file runs out. The offset field's write touches only its four bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "filebase/description_import.h"
#include "filebase/file_records.h"
#include "fuzz_support.h"

namespace {

using pellax::fuzz::FuzzInput;

template <typename Record>
std::optional<uint64_t> referenceSearch(std::string_view bytes,
                                        std::string_view name) {
  uint64_t whole = bytes.size() / Record::kSize;
  for (uint64_t i = 0; i < whole; ++i) {
    auto record = std::make_unique<Record>();
    std::memcpy(record->data(), bytes.data() + i * Record::kSize,
                Record::kSize);
    size_t length = static_cast<unsigned char>(record->data()[0]);
    bool named = length == name.size() && record->fileName() == name;
    FUZZ_CHECK(Record::nameMatches(record->data(), name) == named);
    if (named) return i;
  }
  return std::nullopt;
}

template <typename Record>
void checkRecords(std::string_view input, std::string_view name,
                  int32_t offset) {
  // Only the whole records are kept in the buffer the search is given...
  size_t whole = input.size() / Record::kSize * Record::kSize;
  std::unique_ptr<char[]> exact(new char[whole]);
  std::memcpy(exact.get(), input.data(), whole);
  std::string_view records(exact.get(), whole);
  // ...and the search over all the bytes looks at no more of them.
  std::optional<uint64_t> hit =
      pellax::findRecordInBytes(records, Record::kSize, name);
  FUZZ_CHECK(hit == referenceSearch<Record>(records, name));
  FUZZ_CHECK(pellax::findRecordInBytes(input, Record::kSize, name) == hit);

  // Over a file: a hit in the whole records wins; otherwise a file that ends
  // in a partial record or holds none is error 100.
  pellax::fuzz::MemoryFile file(std::string(input), {});
  bool runsOut = whole == 0 || input.size() % Record::kSize != 0;
  try {
    std::optional<uint64_t> found =
        pellax::findRecordByName(file, Record::kSize, name);
    FUZZ_CHECK(found == hit);
    FUZZ_CHECK(found.has_value() || !runsOut);
  } catch (const pellax::RunEnd& end) {
    FUZZ_CHECK(end.exitCode() == 100);
    FUZZ_CHECK(!hit.has_value() && runsOut);
  }

  // The accessors of the first record, heap-exact so ASan sees an over-read.
  auto record = std::make_unique<Record>();
  std::memcpy(record->data(), input.data(),
              std::min(input.size(), Record::kSize));
  std::string fileName = record->fileName();
  size_t length = static_cast<unsigned char>(record->data()[0]);
  FUZZ_CHECK(fileName.size() == std::min(length, Record::kSize - 1));
  FUZZ_CHECK(
      std::memcmp(fileName.data(), record->data() + 1, fileName.size()) == 0);
  const std::string before(record->bytes());
  record->setDescriptionOffset(offset);
  FUZZ_CHECK(record->descriptionOffset() == offset);
  const std::string after(record->bytes());
  FUZZ_CHECK(before.substr(0, Record::kDescriptionOffset) ==
             after.substr(0, Record::kDescriptionOffset));
  FUZZ_CHECK(before.substr(Record::kDescriptionOffset + 4) ==
             after.substr(Record::kDescriptionOffset + 4));
  record->setFileName(name);
  std::string_view kept = name.substr(0, Record::kFileNameCapacity);
  FUZZ_CHECK(record->fileName() == kept);
  FUZZ_CHECK(Record::nameMatches(record->data(), kept));
  FUZZ_CHECK(record->descriptionOffset() == offset);
}

}  // namespace

// Input: a name of up to 255 bytes (counted), four offset bytes, then the
// file bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::string name(input.takeCounted(255));
  std::string_view offsetBytes = input.takeBytes(4);
  char raw[4] = {0, 0, 0, 0};
  std::memcpy(raw, offsetBytes.data(), offsetBytes.size());
  int32_t offset = pellax::decodeFixedSigned32(raw);
  std::string_view bytes = input.rest();
  checkRecords<pellax::FileHeaderRecord>(bytes, name, offset);
  checkRecords<pellax::FileIndexRecord>(bytes, name, offset);
  return 0;
}
