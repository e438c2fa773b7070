// The skeleton walk over arbitrary bytes read as a ZIP upload: it never
// crashes, reads nothing past the file, refuses with a reason, and what it
// gives is the file's own bytes in their order, ending with the file's last
// bytes (the end record and the comment), with every entry of a regular
// file or directory it names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "run/zip_skeleton.h"

namespace {

// True when every byte of part stands in whole, in the same order.
bool isSubsequence(std::string_view part, std::string_view whole) {
  size_t at = 0;
  for (char c : whole) {
    if (at < part.size() && part[at] == c) ++at;
  }
  return at == part.size();
}

}  // namespace

// Input: the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  pellax::ReadAt read = [file](uint64_t offset, char* buffer, size_t n) {
    FUZZ_CHECK(offset <= file.size() && n <= file.size() - offset);
    std::memcpy(buffer, file.data() + offset, n);
    return true;
  };
  std::string why;
  std::optional<pellax::ZipSkeleton> skeleton =
      pellax::zipSkeleton(read, file.size(), &why);
  if (!skeleton) {
    FUZZ_CHECK(!why.empty());
    return 0;
  }
  const std::string& bytes = skeleton->bytes;
  FUZZ_CHECK(bytes.size() >= 22 && bytes.size() <= file.size());
  FUZZ_CHECK(bytes.size() <= pellax::kMaxZipSkeleton);
  FUZZ_CHECK(file.ends_with(std::string_view(bytes).substr(bytes.size() - 22)));
  FUZZ_CHECK(isSubsequence(bytes, file));
  FUZZ_CHECK(skeleton->entries.empty() || file.starts_with("PK\x03\x04"));
  return 0;
}
