/*
 * Walks a ZIP archive from its end record through its central directory to its local headers, and
 * copies out the bytes that are not entry data. The steps need this order: the end record gives
 * the offsets and the entry count, the directory gives the list of entries, and the pass over the
 * local headers, by offset, appends to the shared output as it goes. Entry data is read in blocks,
 * checked for size and CRC, and dropped. The first step that fails writes its reason to the
 * caller's string and returns false, which ends the walk without a result.
 */
#include "run/zip_skeleton.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/coding.h"

namespace pellax {
namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
// The comment's length is a 16-bit field, so the end record begins within the last 22 + 65535 =
// 65557 bytes of the file.
constexpr size_t kMaxComment = 0xFFFF;
// Bounds one read of entry data and one piece of inflated output, so a check's memory does not
// grow with the entry.
constexpr size_t kBlock = 256 * 1024;

// Flags that hide an entry's data or its headers: encrypted, strongly
// encrypted, local headers masked.
constexpr uint16_t kHidingFlags = 0x0001 | 0x0040 | 0x2000;
// The sizes and CRC follow the data in a descriptor.
constexpr uint16_t kDescriptorFlag = 0x0008;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint32_t kUnixHost = 3;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kUnixDirectory = 0040000;

uint16_t decodeFixed16(const char* p) {
  // Through unsigned char, so that a byte from 0x80 up is not sign-extended: FF 00 gives 255.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

struct Entry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
  bool directory = false;
};

// The size and CRC of an entry's data, read block by block: stored data as
// it is, deflated data inflated, whose stream must end with its last byte.
// Inflates no more than limit bytes.
class DataCheck {
 public:
  // Stored data has no stream to end, so ended_ starts true for it and finish() has nothing to do.
  DataCheck(bool deflated, uint64_t limit)
      : deflated_(deflated), ended_(!deflated), limit_(limit) {
    std::memset(&stream_, 0, sizeof stream_);
    // Negative window bits select raw deflate, the form ZIP holds, without zlib's header and
    // checksum. A caller must ask ready() before it adds data.
    ready_ = !deflated || inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    if (deflated) out_.resize(kBlock);
  }
  ~DataCheck() {
    if (deflated_ && ready_) inflateEnd(&stream_);
  }
  // A copy would share inflate's state, and both destructors would free it.
  DataCheck(const DataCheck&) = delete;
  DataCheck& operator=(const DataCheck&) = delete;

  bool ready() const { return ready_; }
  uint64_t produced() const { return produced_; }
  uint32_t crc() const { return static_cast<uint32_t>(crc_); }

  // Takes the next block of the data; gives the fault, "" when none.
  std::string add(std::string* block) {
    if (!deflated_) {
      take(block->data(), block->size());
      return "";
    }
    stream_.next_in = reinterpret_cast<Bytef*>(block->data());
    stream_.avail_in = static_cast<uInt>(block->size());
    while (stream_.avail_in > 0) {
      // The stream has ended but input is left, in the same block or in a later one.
      if (ended_) return "bytes behind its deflated data";
      int status = inflateBlock(Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status != Z_OK) {
        return "its deflated data is broken";
      }
      // Tested after each piece of output, so a stream that inflates far too much is stopped at
      // most one kBlock past the limit.
      if (produced_ > limit_) return "it inflates past its size";
    }
    return "";
  }

  // After the last block: what inflate held back; the fault, "" when none.
  std::string finish() {
    // inflate can use up its last input while output still waits for room, so it is called on
    // without input until it reports the end. A turn that gives neither a byte nor the end means
    // that the data was too short; a deflated entry of compressed size 0 is refused this way too.
    while (!ended_) {
      uint64_t before = produced_;
      int status = inflateBlock(Z_FINISH);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (produced_ == before) {
        return "its deflated data ends short";
      }
      if (produced_ > limit_) return "it inflates past its size";
    }
    return "";
  }

 private:
  // Overwrites the output of the call before. What it gives is counted whatever the status, since
  // the call that ends the stream can bring bytes as well.
  int inflateBlock(int flush) {
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream_.avail_out = static_cast<uInt>(out_.size());
    int status = inflate(&stream_, flush);
    take(out_.data(), out_.size() - stream_.avail_out);
    return status;
  }
  void take(const char* data, size_t n) {
    crc_ = ::crc32(crc_, reinterpret_cast<const Bytef*>(data),
                   static_cast<uInt>(n));
    produced_ += n;
  }

  const bool deflated_;
  bool ended_;
  bool ready_ = false;
  const uint64_t limit_;
  z_stream stream_;
  std::string out_;
  uLong crc_ = ::crc32(0L, Z_NULL, 0);
  uint64_t produced_ = 0;
};

// Serves for one run, which moves the result out. It holds the reader by reference and the
// caller's string by pointer, so both must outlive it.
class SkeletonWalk {
 public:
  SkeletonWalk(const ReadAt& read, uint64_t size, std::string* why)
      : read_(read), size_(size), why_(why) {}

  std::optional<ZipSkeleton> run() {
    if (!findEnd() || !readDirectory() || !walkEntries()) return std::nullopt;
    // The rest of the file in one piece: directory, end record and comment. Appended after the
    // local headers, it keeps the skeleton in the file's order.
    if (!append(directoryOffset_, size_ - directoryOffset_)) {
      return std::nullopt;
    }
    ZipSkeleton skeleton;
    skeleton.bytes = std::move(skeleton_);
    // walkEntries has sorted these, so they come out by offset, not in the directory's order.
    for (const Entry& entry : entriesRead_) {
      skeleton.entries.push_back({entry.name, entry.size,
                                  entry.directory
                                      ? ListedEntry::Kind::kDirectory
                                      : ListedEntry::Kind::kRegular});
    }
    return skeleton;
  }

 private:
  bool refuse(std::string what) {
    *why_ = std::move(what);
    return false;
  }
  bool refuseEntry(const Entry& entry, std::string_view what) {
    return refuse("entry \"" + entry.name + "\": " + std::string(what));
  }

  bool readBytes(uint64_t offset, size_t n, std::string* out) {
    out->resize(n);
    // The offset is tested first so that the subtraction cannot wrap. In a file of 10 bytes,
    // offset 8 with n = 3 fails, as 3 > 2. For n = 0 the reader is not called.
    if (offset > size_ || n > size_ - offset ||
        (n > 0 && !read_(offset, out->data(), n))) {
      return refuse("cannot read " + std::to_string(n) + " bytes at " +
                    std::to_string(offset));
    }
    return true;
  }

  // Appends the file's bytes [offset, offset + n) to the skeleton.
  bool append(uint64_t offset, uint64_t n) {
    if (skeleton_.size() + n > kMaxZipSkeleton) {
      return refuse("its headers and comments pass " +
                    std::to_string(kMaxZipSkeleton) + " bytes");
    }
    std::string bytes;
    if (!readBytes(offset, static_cast<size_t>(n), &bytes)) return false;
    skeleton_ += bytes;
    return true;
  }

  // The one end record whose comment ends the file.
  bool findEnd() {
    if (size_ < kEndSize) return refuse("too short for a ZIP");
    uint64_t tailStart =
        size_ > kEndSize + kMaxComment ? size_ - (kEndSize + kMaxComment) : 0;
    std::string tail;
    if (!readBytes(tailStart, static_cast<size_t>(size_ - tailStart), &tail)) {
      return false;
    }
    int found = 0;
    size_t at = 0;
    for (size_t p = 0; p + kEndSize <= tail.size(); ++p) {
      if (decodeFixed32(tail.data() + p) != kEndSignature) continue;
      // The record counts only if its comment reaches the last byte. In a file of 100 bytes, a
      // record at 78 needs comment length 0, and one at 70 needs 8. The search goes on after a
      // match, because a second one makes the archive ambiguous.
      if (p + kEndSize + decodeFixed16(tail.data() + p + 20) != tail.size()) {
        continue;
      }
      ++found;
      at = p;
    }
    if (found == 0) {
      return refuse("no end record ends the file (bytes after the archive?)");
    }
    if (found > 1) return refuse("more than one end record could end it");
    const char* end = tail.data() + at;
    endOffset_ = tailStart + at;
    uint16_t disk = decodeFixed16(end + 4);
    uint16_t directoryDisk = decodeFixed16(end + 6);
    uint16_t onDisk = decodeFixed16(end + 8);
    entries_ = decodeFixed16(end + 10);
    uint32_t directorySize = decodeFixed32(end + 12);
    directoryOffset_ = decodeFixed32(end + 16);
    if (disk != 0 || directoryDisk != 0 || onDisk != entries_) {
      return refuse("it spans more than one disk");
    }
    if (entries_ == 0xFFFF || directorySize == 0xFFFFFFFF ||
        directoryOffset_ == 0xFFFFFFFF) {
      return refuse("it uses the 64-bit extension");
    }
    // directoryOffset_ has 64 bits, so the sum of two large 32-bit fields cannot wrap into a
    // match. Equality also proves directoryOffset_ <= endOffset_, on which the subtraction in
    // readDirectory relies.
    if (directoryOffset_ + directorySize != endOffset_) {
      return refuse(
          "its central directory does not reach exactly to its end record");
    }
    return true;
  }

  bool readDirectory() {
    if (endOffset_ - directoryOffset_ > kMaxZipSkeleton) {
      return refuse("its central directory passes " +
                    std::to_string(kMaxZipSkeleton) + " bytes");
    }
    std::string directory;
    if (!readBytes(directoryOffset_,
                   static_cast<size_t>(endOffset_ - directoryOffset_),
                   &directory)) {
      return false;
    }
    size_t at = 0;
    for (unsigned i = 0; i < entries_; ++i) {
      // at moves on only after the record's lengths were tested, so it stays within the directory
      // and the subtraction cannot wrap.
      if (directory.size() - at < kCentralSize ||
          decodeFixed32(directory.data() + at) != kCentralSignature) {
        return refuse("its central directory holds fewer entries than told");
      }
      const char* h = directory.data() + at;
      size_t nameLength = decodeFixed16(h + 28);
      size_t rest = nameLength + decodeFixed16(h + 30) + decodeFixed16(h + 32);
      if (directory.size() - at - kCentralSize < rest) {
        return refuse("its central directory is cut short");
      }
      Entry entry;
      entry.name.assign(h + kCentralSize, nameLength);
      entry.flags = decodeFixed16(h + 8);
      entry.method = decodeFixed16(h + 10);
      entry.crc = decodeFixed32(h + 16);
      entry.compressed = decodeFixed32(h + 20);
      entry.size = decodeFixed32(h + 24);
      entry.offset = decodeFixed32(h + 42);
      // admit also sets entry.directory, so it must run before the entry is moved into the list.
      if (!admit(entry, decodeFixed16(h + 4) >> 8, decodeFixed16(h + 34),
                 decodeFixed32(h + 38))) {
        return false;
      }
      entriesRead_.push_back(std::move(entry));
      at += kCentralSize + rest;
    }
    if (at != directory.size()) {
      return refuse("its central directory holds more than its entries");
    }
    return true;
  }

  bool admit(Entry& entry, uint32_t host, uint16_t disk, uint32_t attributes) {
    if (disk != 0) return refuseEntry(entry, "on another disk");
    if (entry.flags & kHidingFlags) return refuseEntry(entry, "encrypted");
    if (entry.method != kStored && entry.method != kDeflated) {
      return refuseEntry(entry,
                         "compression method " + std::to_string(entry.method));
    }
    if (entry.compressed == 0xFFFFFFFF || entry.size == 0xFFFFFFFF ||
        entry.offset == 0xFFFFFFFF) {
      return refuseEntry(entry, "the 64-bit extension");
    }
    if (entry.method == kStored && entry.compressed != entry.size) {
      return refuseEntry(entry, "stored, with two sizes");
    }
    // The Unix mode is the upper half of the attributes: 0x41ED0000 gives 040755, whose type bits
    // are 0040000, a directory. Type 0, from another host or a mode without type bits, is let
    // through, and the name decides.
    uint32_t type = host == kUnixHost ? (attributes >> 16) & kUnixTypeMask : 0;
    if (type != 0 && type != kUnixRegular && type != kUnixDirectory) {
      return refuseEntry(entry, "neither a file nor a directory");
    }
    entry.directory = type == kUnixDirectory || entry.name.ends_with('/') ||
                      entry.name.ends_with('\\');
    // Only the inflated size must be 0: a deflated empty entry still has a few compressed bytes.
    if (entry.directory && entry.size != 0) {
      return refuseEntry(entry, "a directory that holds data");
    }
    return true;
  }

  // The entries in the order of their offsets, each beginning where the one
  // before it ends, the first at 0, the last ending at the directory.
  bool walkEntries() {
    std::sort(
        entriesRead_.begin(), entriesRead_.end(),
        [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    uint64_t expected = 0;
    for (const Entry& entry : entriesRead_) {
      if (entry.offset != expected) {
        if (entry.offset < expected) return refuseEntry(entry, "overlaps");
        // expected is 0 only before the first entry, since each one moves it on by at least its
        // 30-byte header.
        return refuse(expected == 0 ? "bytes before its first entry"
                                    : "bytes between two entries");
      }
      if (!walkEntry(entry, &expected)) return false;
    }
    // Without entries expected is still 0, so the directory must then begin the file.
    if (expected != directoryOffset_) {
      return refuse("bytes between its last entry and its central directory");
    }
    return true;
  }

  // Checks one entry and sets *next to the first byte behind it. At offset 0 with a 5-byte name, 4
  // extra bytes and 100 bytes of data, the data begins at 30 + 5 + 4 = 39 and ends at 139; a
  // descriptor with its signature moves *next to 155, one without it to 151.
  bool walkEntry(const Entry& entry, uint64_t* next) {
    std::string header;
    if (!readBytes(entry.offset, kLocalSize, &header)) return false;
    const char* h = header.data();
    if (decodeFixed32(h) != kLocalSignature) {
      return refuseEntry(entry, "no local header at its offset");
    }
    uint16_t flags = decodeFixed16(h + 6);
    uint32_t crc = decodeFixed32(h + 14);
    uint32_t compressed = decodeFixed32(h + 18);
    uint32_t size = decodeFixed32(h + 22);
    size_t nameLength = decodeFixed16(h + 26);
    size_t extraLength = decodeFixed16(h + 28);
    bool sizesLater = (entry.flags & kDescriptorFlag) != 0;
    // With the descriptor flag, a local value may be 0 because it was not known yet. Any other
    // value must equal the directory's, flag or not.
    auto agrees = [&](uint32_t local, uint32_t central) {
      return local == central || (sizesLater && local == 0);
    };
    if (flags != entry.flags || decodeFixed16(h + 8) != entry.method ||
        !agrees(crc, entry.crc) || !agrees(compressed, entry.compressed) ||
        !agrees(size, entry.size)) {
      return refuseEntry(entry, "its local header differs from its directory");
    }
    std::string name;
    if (!readBytes(entry.offset + kLocalSize, nameLength, &name)) return false;
    if (name != entry.name) {
      return refuseEntry(entry, "its local header names another entry");
    }
    uint64_t dataStart = entry.offset + kLocalSize + nameLength + extraLength;
    uint64_t dataEnd = dataStart + entry.compressed;
    // Past this test dataEnd <= directoryOffset_, so the room left for a descriptor cannot wrap
    // below.
    if (dataEnd > directoryOffset_) {
      return refuseEntry(entry, "its data runs into the central directory");
    }
    if (!append(entry.offset, dataStart - entry.offset) ||
        !checkData(entry, dataStart)) {
      return false;
    }
    *next = dataEnd;
    if (!sizesLater) return true;
    std::string descriptor;
    if (!readBytes(dataEnd, std::min<uint64_t>(16, directoryOffset_ - dataEnd),
                   &descriptor)) {
      return false;
    }
    size_t at = descriptor.size() >= 4 &&
                        decodeFixed32(descriptor.data()) == kDescriptorSignature
                    ? 4
                    : 0;
    // Fewer than 16 bytes may have been left before the directory, so the length is tested before
    // the fields are decoded.
    if (descriptor.size() < at + 12 ||
        decodeFixed32(descriptor.data() + at) != entry.crc ||
        decodeFixed32(descriptor.data() + at + 4) != entry.compressed ||
        decodeFixed32(descriptor.data() + at + 8) != entry.size) {
      return refuseEntry(entry,
                         "its data descriptor differs from its directory");
    }
    *next = dataEnd + at + 12;
    return append(dataEnd, at + 12);
  }

  // The entry's data gives exactly its size and CRC; deflated data ends
  // exactly at its compressed size.
  bool checkData(const Entry& entry, uint64_t start) {
    DataCheck check(entry.method == kDeflated, entry.size);
    if (!check.ready()) return refuseEntry(entry, "no memory to inflate it");
    std::string in;
    std::string fault;
    // A failed read has already written its reason and returns at once; a fault in the data ends
    // the loop and gets the entry's name below.
    for (uint64_t done = 0; fault.empty() && done < entry.compressed;) {
      size_t n = static_cast<size_t>(
          std::min<uint64_t>(kBlock, entry.compressed - done));
      if (!readBytes(start + done, n, &in)) return false;
      done += n;
      fault = check.add(&in);
    }
    if (fault.empty()) fault = check.finish();
    // Only deflated data that gives too few bytes gets here: too many were refused on the way, and
    // admit made sure that a stored entry's two sizes are equal.
    if (fault.empty() && check.produced() != entry.size) fault = "another size";
    if (fault.empty() && check.crc() != entry.crc) fault = "another CRC";
    if (!fault.empty()) return refuseEntry(entry, fault);
    return true;
  }

  const ReadAt& read_;
  const uint64_t size_;
  std::string* why_;
  uint64_t endOffset_ = 0;
  uint64_t directoryOffset_ = 0;
  unsigned entries_ = 0;
  std::vector<Entry> entriesRead_;
  std::string skeleton_;
};

}  // namespace

std::optional<ZipSkeleton> zipSkeleton(const ReadAt& read, uint64_t size,
                                       std::string* why) {
  return SkeletonWalk(read, size, why).run();
}

}  // namespace pellax
