// pellax-list: lists archives for PELLAX, which compares each listing with
// what the archive's unpacker brought out. It runs confined, as an unpacker
// does, for the whole run, and reads only what it is handed: standard input
// is a socket on which each question arrives as one line ("L" and the
// library's format names) with the archive's descriptor attached; each
// answer (archive_listing.h's encodeListing) goes back on it framed as its
// length in decimal, "\n" and the bytes. It ends at the socket's end.

#include <archive.h>
#include <archive_entry.h>
#include <sys/types.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/question_channel.h"
#include "os/unique_fd.h"
#include "tools/archive_listing.h"

namespace {

using pellax::ArchiveListing;
using pellax::ListedEntry;

constexpr int kSocket = 0;
// The library's words for a file that no format it was given recognises.
constexpr std::string_view kUnrecognized = "Unrecognized archive format";
constexpr size_t kLongestQuestion = 512;
// More entries than any bound of PELLAX.CFG lets an unpack bring out.
constexpr size_t kMostEntries = size_t{4} << 20;

bool supportFormat(archive* reader, std::string_view format) {
  if (format == "zip") return archive_read_support_format_zip(reader) == 0;
  if (format == "7zip") return archive_read_support_format_7zip(reader) == 0;
  if (format == "rar") return archive_read_support_format_rar(reader) == 0;
  if (format == "rar5") return archive_read_support_format_rar5(reader) == 0;
  if (format == "lha") return archive_read_support_format_lha(reader) == 0;
  if (format == "cab") return archive_read_support_format_cab(reader) == 0;
  if (format == "xar") return archive_read_support_format_xar(reader) == 0;
  if (format == "iso9660") {
    return archive_read_support_format_iso9660(reader) == 0;
  }
  if (format == "tar" || format == "cpio") {
    if (archive_read_support_filter_all(reader) != 0 &&
        archive_errno(reader) != ARCHIVE_WARN) {
      // Filters that need a program of their own are not there: fine.
    }
    return (format == "tar" ? archive_read_support_format_tar(reader)
                            : archive_read_support_format_cpio(reader)) == 0;
  }
  return false;
}

std::string errorOf(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr && *text != '\0' ? text : "the archive is damaged";
}

// The size of the entry whose header was just read: as listed, or by
// reading its data where the header does not say.
bool entrySize(archive* reader, archive_entry* entry, uint64_t* size) {
  if (archive_entry_size_is_set(entry)) {
    int64_t listed = archive_entry_size(entry);
    if (listed < 0) return false;
    *size = static_cast<uint64_t>(listed);
    return true;
  }
  *size = 0;
  char block[65536];
  for (;;) {
    la_ssize_t got = archive_read_data(reader, block, sizeof block);
    if (got < 0) return false;
    if (got == 0) return true;
    *size += static_cast<uint64_t>(got);
  }
}

// Lists with the formats given, or with every format the library reads
// when formats is empty.
ArchiveListing listWith(int fd, const std::vector<std::string>& formats) {
  ArchiveListing listing;
  archive* reader = archive_read_new();
  if (reader == nullptr) {
    listing.failure = "out of memory";
    return listing;
  }
  // An empty file holds no entry (and no format says so of itself).
  if (pellax::isEmptyRegularFile(fd)) {
    archive_read_free(reader);
    return listing;
  }
  for (const std::string& format : formats) {
    if (!supportFormat(reader, format)) {
      listing.failure = "the library does not read " + format;
    }
  }
  if (formats.empty()) {
    archive_read_support_format_all(reader);
    archive_read_support_filter_all(reader);
  }
  if (listing.ok() && archive_read_open_fd(reader, fd, 65536) != ARCHIVE_OK) {
    listing.failure = errorOf(reader);
  }
  while (listing.ok()) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      listing.failure = errorOf(reader);
      break;
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) {
      listing.failure = "an entry's name cannot be read";
      break;
    }
    ListedEntry listed;
    listed.name = name;
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      listed.kind = ListedEntry::Kind::kDirectory;
    } else if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      listed.kind = ListedEntry::Kind::kOther;
    } else if (!entrySize(reader, entry, &listed.size)) {
      listing.failure =
          "the size of " + listed.name + " cannot be read: " + errorOf(reader);
      break;
    }
    if (listing.entries.size() == kMostEntries) {
      listing.failure = "it lists too many entries";
      break;
    }
    listing.entries.push_back(std::move(listed));
  }
  archive_read_free(reader);
  if (!listing.ok()) listing.entries.clear();
  return listing;
}

// The archive read as the formats of its type; one that none of them
// recognises as any format the library reads (its unpacker may read more
// than its type: 7z, unar). Either way each entry the listing names must
// be in the tree.
ArchiveListing listArchive(int fd, const std::vector<std::string>& formats) {
  ArchiveListing listing = listWith(fd, formats);
  if (listing.ok() || formats.empty() || listing.failure != kUnrecognized) {
    return listing;
  }
  if (!pellax::rewindFile(fd)) return listing;
  return listWith(fd, {});
}

std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < line.size()) {
    size_t blank = line.find(' ', start);
    if (blank == std::string_view::npos) blank = line.size();
    if (blank > start) words.emplace_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

}  // namespace

int main() {
  // Nothing it parses may reach a console: standard output and error are
  // /dev/null whatever it was started with.
  if (!pellax::silenceStandardOutput()) return 1;
  // Names stay the bytes they are stored as, UTF-8 ones too.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  pellax::QuestionChannel channel(kSocket);
  std::string line;
  pellax::UniqueFd fd;
  while (channel.read(kLongestQuestion, &line, &fd)) {
    std::vector<std::string> words = wordsOf(line);
    ArchiveListing listing;
    if (words.empty() || words.front() != "L" || !fd.valid()) {
      listing.failure = "a question it does not know";
    } else {
      words.erase(words.begin());
      listing = listArchive(fd.get(), words);
    }
    fd.reset();
    std::string answer = pellax::encodeListing(listing);
    if (!channel.answer(std::to_string(answer.size()) + "\n" + answer)) {
      return 1;
    }
  }
  return 0;
}
