/*
 * Builds ZIP archives in memory, with chosen faults, and checks what zipSkeleton gives or refuses.
 * A case describes its archive as a list of parts plus bytes around them; the builder turns that
 * into the file and counts the entry data in it, and a reader over the string hands it to the
 * walk. Admitted archives must come back with exactly the uncounted bytes. Refused ones must name
 * the expected reason, so that a case cannot pass because of some other fault.
 */
#include "run/zip_skeleton.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/coding.h"

namespace pellax {
namespace {

// An entry as the test writes it, with the faults a case may give it.
struct Part {
  // Without a method the data is deflated (8); 0 stores it. The remaining faults are set on the
  // fields after construction.
  Part(std::string n, std::string d, uint16_t m = 8, uint32_t mode = 0)
      : name(std::move(n)), data(std::move(d)), method(m), unixMode(mode) {}
  std::string name;
  std::string data;
  uint16_t method = 8;
  bool descriptor = false;  // sizes and CRC after the data, with a signature
  uint32_t unixMode = 0;    // 0: a DOS entry
  uint16_t flags = 0;       // added to the descriptor flag
  std::string junk;         // after the deflated stream, counted as its data
  std::string gapAfter;     // bytes after the entry that no entry holds
  std::string localName;    // the local header's name; "": the name
  // Goes into the local header, the directory and the descriptor alike, so the headers still agree
  // and only the check of the data can notice it.
  uint32_t crcXor = 0;      // the headers' CRC differs by this
  size_t cut = 0;           // bytes cut off the end of the deflated stream
  // Unsigned, so a delta of -1 wraps and makes the told size one byte too small.
  uint32_t sizeDelta = 0;   // added to the headers' uncompressed size
};

struct Zip {
  explicit Zip(std::vector<Part> p, std::string c = "")
      : parts(std::move(p)), comment(std::move(c)) {}
  // Written before the first local header. The offsets count it, so the directory still points at
  // the right places.
  std::string prefix;
  std::vector<Part> parts;
  std::string beforeDirectory;
  std::string comment;
  // Written behind the comment and not counted in the comment's length.
  std::string suffix;
  bool secondAtFirstOffset = false;  // the last entry listed at the first's
};

std::string deflated(const std::string& data) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  // Raw deflate, through negative window bits, as the walk inflates it.
  EXPECT_EQ(
      deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  // deflateBound leaves room for the whole result, so a single call with Z_FINISH must reach the
  // end of the stream.
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  // zlib's next_in may be declared without const, though deflate does not write to its input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

uint32_t crcOf(const std::string& data) {
  return static_cast<uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uInt>(data.size())));
}

// The archive's bytes; *payload: how many of them are entries' data.
std::string build(const Zip& zip, uint64_t* payload) {
  std::string out = zip.prefix;
  std::string directory;
  *payload = 0;
  uint32_t firstOffset = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < zip.parts.size(); ++i) {
    const Part& part = zip.parts[i];
    // Only method 8 is deflated. Other numbers, such as the 12 of a refused case, keep the data as
    // it is, which is enough because the walk refuses the method before it reads data.
    std::string stored =
        (part.method == 8 ? deflated(part.data) : part.data) + part.junk;
    // The cut comes before the sizes are written, so the headers tell the shortened length and the
    // archive stays whole around it. The cut must not be longer than the data.
    stored.resize(stored.size() - part.cut);
    const uint32_t size =
        static_cast<uint32_t>(part.data.size()) + part.sizeDelta;
    uint16_t flags =
        static_cast<uint16_t>(part.flags | (part.descriptor ? 8 : 0));
    uint32_t crc = crcOf(part.data) ^ part.crcXor;
    uint32_t offset = static_cast<uint32_t>(out.size());
    const std::string& localName =
        part.localName.empty() ? part.name : part.localName;
    putFixed32(&out, 0x04034B50);
    putFixed16(&out, 20);
    putFixed16(&out, flags);
    putFixed16(&out, part.method);
    putFixed32(&out, 0);  // time and date
    // With a descriptor the local header holds 0 for the CRC and both sizes, and the real values
    // follow the data.
    putFixed32(&out, part.descriptor ? 0 : crc);
    putFixed32(&out,
               part.descriptor ? 0 : static_cast<uint32_t>(stored.size()));
    putFixed32(&out, part.descriptor ? 0 : size);
    putFixed16(&out, static_cast<uint16_t>(localName.size()));
    putFixed16(&out, 4);
    out += localName;
    // The length is given because the text holds zero bytes, at which a plain literal would end.
    out += std::string("\xFE\xCA\0\0", 4);  // an empty extra field
    out += stored;
    *payload += stored.size();
    if (part.descriptor) {
      putFixed32(&out, 0x08074B50);
      putFixed32(&out, crc);
      putFixed32(&out, static_cast<uint32_t>(stored.size()));
      putFixed32(&out, size);
    }
    out += part.gapAfter;
    // Lists the last part at the first part's offset, while its own local header stays in the file
    // unlisted.
    bool atFirst = zip.secondAtFirstOffset && i + 1 == zip.parts.size();
    putFixed32(&directory, 0x02014B50);
    // The high byte names the host: 3 is Unix, which makes the walk read the mode from the upper
    // half of the attributes. With 20 the high byte is 0, and the mode is ignored.
    putFixed16(&directory, part.unixMode != 0 ? 0x031E : 20);
    putFixed16(&directory, 20);
    putFixed16(&directory, flags);
    putFixed16(&directory, part.method);
    putFixed32(&directory, 0);
    putFixed32(&directory, crc);
    putFixed32(&directory, static_cast<uint32_t>(stored.size()));
    putFixed32(&directory, size);
    putFixed16(&directory, static_cast<uint16_t>(part.name.size()));
    putFixed16(&directory, 0);
    putFixed16(&directory, 0);  // comment
    putFixed16(&directory, 0);  // disk
    putFixed16(&directory, 0);
    putFixed32(&directory, part.unixMode != 0 ? part.unixMode << 16 : 0x20);
    putFixed32(&directory, atFirst ? firstOffset : offset);
    directory += part.name;
  }
  out += zip.beforeDirectory;
  uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  putFixed32(&out, 0x06054B50);
  // Two 16-bit disk numbers in one write, both 0.
  putFixed32(&out, 0);
  putFixed16(&out, static_cast<uint16_t>(zip.parts.size()));
  putFixed16(&out, static_cast<uint16_t>(zip.parts.size()));
  putFixed32(&out, static_cast<uint32_t>(directory.size()));
  putFixed32(&out, directoryOffset);
  putFixed16(&out, static_cast<uint16_t>(zip.comment.size()));
  out += zip.comment;
  out += zip.suffix;
  return out;
}

ReadAt readerOf(const std::string& bytes) {
  // The reader holds a reference, so the string must outlive it.
  return [&bytes](uint64_t offset, char* buffer, size_t n) {
    // The offset is tested first, so the subtraction cannot wrap.
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    std::memcpy(buffer, bytes.data() + offset, n);
    return true;
  };
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A text that deflates well and that no header holds.
std::string payload(const std::string& tag) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += tag + std::to_string(i) + "\n";
  return text;
}

TEST(ZipSkeletonTest, AdmittedArchivesGiveEveryByteButTheirEntriesData) {
  // Stored, this is read as 256, 256 and 88 KiB. Deflated, it fits into one input block but fills
  // more than one output block.
  const std::string big(600 * 1024, 'x');  // past one read block
  Part described("A.TXT", payload("DESCRIBED"));
  described.descriptor = true;
  struct Case {
    std::string name;
    Zip zip;
  };
  const std::vector<Case> cases = {
      {"no entry, a comment", Zip({}, "NOTHING HERE")},
      {"stored and deflated", Zip({Part("A.TXT", payload("STORED"), 0),
                                   Part("SUB/B.TXT", payload("DEFLATED"))})},
      {"a comment and a data descriptor",
       Zip({described}, "A COMMENT THAT HIDES SOMETHING")},
      {"an empty directory and an empty file",
       Zip({Part("DIR/", "", 0, 040755), Part("EMPTY.TXT", "", 0),
            Part("DIR/C.TXT", payload("INSIDE"), 8, 0100644)})},
      {"an entry larger than a read block",
       Zip({Part("BIG.DAT", big), Part("BIG2.DAT", big, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t data = 0;
    std::string bytes = build(c.zip, &data);
    std::string why;
    std::optional<ZipSkeleton> skeleton =
        zipSkeleton(readerOf(bytes), bytes.size(), &why);
    // Must stop the test on failure, because the lines below look into the result.
    ASSERT_TRUE(skeleton.has_value()) << why;
    // The sizes match only if no header byte was dropped or taken twice and no entry data slipped
    // in.
    EXPECT_EQ(skeleton->bytes.size(), bytes.size() - data);
    ASSERT_EQ(skeleton->entries.size(), c.zip.parts.size());
    for (size_t i = 0; i < c.zip.parts.size(); ++i) {
      const Part& part = c.zip.parts[i];
      // The result is ordered by offset, which is the order in which build writes the parts, so
      // one index serves both.
      const ListedEntry& entry = skeleton->entries[i];
      // Once in the local header and once in the directory.
      EXPECT_GE(countOf(skeleton->bytes, part.name), 2u) << part.name;
      EXPECT_EQ(entry.name, part.name);
      EXPECT_EQ(entry.size, part.data.size()) << part.name;
      EXPECT_EQ(entry.kind, part.name.ends_with('/')
                                ? ListedEntry::Kind::kDirectory
                                : ListedEntry::Kind::kRegular)
          << part.name;
    }
    // A line of the stored payload, which would be readable in the skeleton if its data were kept.
    EXPECT_FALSE(contains(skeleton->bytes, "STORED1"));
    EXPECT_TRUE(skeleton->bytes.ends_with(c.zip.comment));
  }
}

TEST(ZipSkeletonTest, AnythingButEntriesAndTheirDirectoryIsRefused) {
  const std::string eicarLike = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR";
  // Each case starts from the same sound archive of one deflated and one stored entry and changes
  // one thing, so the reason it gets belongs to that change.
  auto with = [&](const std::function<void(Zip*)>& change) {
    Zip zip({Part("A.TXT", payload("ONE")), Part("B.TXT", payload("TWO"), 0)});
    change(&zip);
    return zip;
  };
  // A whole end record of 4 + 16 + 2 = 22 bytes with comment length 0. As the archive's comment it
  // reaches the file's last byte, and so does the real record with its comment length of 22: two
  // matches.
  std::string endRecordInComment;
  putFixed32(&endRecordInComment, 0x06054B50);
  endRecordInComment += std::string(16, '\0');
  putFixed16(&endRecordInComment, 0);
  struct Case {
    std::string name;
    Zip zip;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a self-extractor's stub", with([](Zip* z) { z->prefix = "MZ stub"; }),
       "bytes before its first entry"},
      {"bytes appended after the archive",
       with([&](Zip* z) { z->suffix = eicarLike; }), "no end record ends"},
      {"bytes between two entries",
       with([&](Zip* z) { z->parts[0].gapAfter = eicarLike; }),
       "bytes between two entries"},
      {"bytes before the central directory",
       with([&](Zip* z) { z->beforeDirectory = eicarLike; }),
       "between its last entry and its central directory"},
      {"a comment that ends with an end record of its own",
       with([&](Zip* z) { z->comment = endRecordInComment; }),
       "more than one end record"},
      {"bytes behind a deflated stream, inside its size",
       with([&](Zip* z) { z->parts[0].junk = eicarLike; }),
       "bytes behind its deflated data"},
      {"an encrypted entry", with([](Zip* z) { z->parts[1].flags = 1; }),
       "encrypted"},
      {"another method", with([](Zip* z) { z->parts[1].method = 12; }),
       "compression method 12"},
      {"a symbolic link", with([](Zip* z) { z->parts[1].unixMode = 0120777; }),
       "neither a file nor a directory"},
      {"a directory with data", with([](Zip* z) { z->parts[1].name = "B/"; }),
       "a directory that holds data"},
      {"deflated data cut short", with([](Zip* z) { z->parts[0].cut = 10; }),
       "ends short"},
      {"a size that the data does not give",
       with([](Zip* z) { z->parts[0].sizeDelta = 1; }), "another size"},
      {"a size that the data passes",
       with([](Zip* z) { z->parts[0].sizeDelta = static_cast<uint32_t>(-1); }),
       "inflates past its size"},
      {"a CRC that the data does not give",
       with([](Zip* z) { z->parts[0].crcXor = 1; }), "another CRC"},
      {"a local header of another name",
       with([](Zip* z) { z->parts[1].localName = "C.TXT"; }),
       "names another entry"},
      {"two directory entries for one local entry",
       with([](Zip* z) { z->secondAtFirstOffset = true; }), "overlaps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t data = 0;
    std::string bytes = build(c.zip, &data);
    std::string why;
    EXPECT_FALSE(zipSkeleton(readerOf(bytes), bytes.size(), &why).has_value());
    // The reason is compared, not just the refusal, since a mistake in build would get the archive
    // refused too.
    EXPECT_TRUE(contains(why, c.why)) << why;
  }
}

TEST(ZipSkeletonTest, FilesThatAreNoWholeZipAreRefused) {
  uint64_t data = 0;
  const std::string zip = build(Zip({Part("A.TXT", payload("A"))}), &data);
  // The archive has no comment, so the lost byte belongs to the end record, which then no longer
  // fits into the file.
  std::string shortZip = zip.substr(0, zip.size() - 1);
  // Everything moves 4 bytes forward while the stored offset stays, so the directory no longer
  // reaches exactly to the end record.
  std::string headless = zip.substr(4);
  const std::pair<std::string, std::string> cases[] = {
      {"", "too short"},
      {"plain text, no archive at all", "no end record"},
      {shortZip, "no end record"},
      {headless, ""},
  };
  for (const auto& [bytes, why] : cases) {
    SCOPED_TRACE(bytes.substr(0, 20));
    std::string said;
    EXPECT_FALSE(zipSkeleton(readerOf(bytes), bytes.size(), &said));
    EXPECT_TRUE(contains(said, why)) << said;
    EXPECT_FALSE(said.empty());
  }
  // A directory too large to hold is never read.
  std::string huge(kMaxZipSkeleton + 1, '\0');
  // An end record whose directory begins at 0 and is one byte over the limit. Offset and size add
  // up to the record's own place, so findEnd accepts it and the size test in readDirectory must
  // refuse it.
  putFixed32(&huge, 0x06054B50);
  putFixed32(&huge, 0);
  putFixed32(&huge, 0);
  putFixed32(&huge, static_cast<uint32_t>(kMaxZipSkeleton + 1));
  putFixed32(&huge, 0);
  putFixed16(&huge, 0);
  std::string said;
  EXPECT_FALSE(zipSkeleton(
      [&huge](uint64_t offset, char* buffer, size_t n) {
        // The largest read allowed is the search for the end record, 65535 + 22 bytes. Loading the
        // directory would break this.
        EXPECT_LE(n, 64u * 1024 + 22) << "read at " << offset;
        return readerOf(huge)(offset, buffer, n);
      },
      huge.size(), &said));
  EXPECT_TRUE(contains(said, "central directory passes")) << said;
  // A reader that fails is a refusal, never a skeleton.
  EXPECT_FALSE(zipSkeleton([](uint64_t, char*, size_t) { return false; },
                           zip.size(), &said));
  EXPECT_TRUE(contains(said, "cannot read")) << said;
}

}  // namespace
}  // namespace pellax
