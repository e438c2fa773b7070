/*
 * Checks the host files from description to bytes and back: a text description is parsed and
 * written into a temporary directory, then the files are compared byte for byte or read again
 * through the reports. The fixture maps drive C to that directory and sets RA below it, so DOS
 * paths in descriptions and native paths in checks reach the same files. Expected records are
 * built by laying bytes at fixed offsets into zero-filled strings, without the record setters. The
 * reading of one stored description is also tested alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_end.h"
#include "config/host_records.h"
#include "dos/env.h"
#include "filebase/database_check.h"
#include "filebase/file_records.h"
#include "host/host_description.h"
#include "host/host_show.h"
#include "host/host_writer.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

using namespace std::literals;
using testing::pathExists;
using testing::readFile;
using testing::ScopedVariable;
using testing::TempDir;

// A length byte followed by the text: "ZIP" becomes 3, 'Z', 'I', 'P'. The length must fit in that
// one byte.
std::string counted(std::string_view text) {
  return static_cast<char>(text.size()) + std::string(text);
}

// Overwrites bytes without moving others, so the record keeps its size as long as offset plus
// length stays within it. It works on a copy, which lets calls be nested.
std::string place(std::string record, size_t offset, std::string_view bytes) {
  record.replace(offset, bytes.size(), bytes);
  return record;
}

std::string offsetBytes(int32_t offset) {
  std::string bytes(4, '\0');
  encodeFixedSigned32(bytes.data(), offset);
  return bytes;
}

// Archiver 2 is empty, archiver 3 has no extension, and area 2 has neither path nor files. Areas
// are numbered from 1 but records in raw lines from 0: "raw hdr 1 1 20 ee" sets byte 20 of
// OLD.ZIP's header. The raw text line stands between two file lines, so its bytes land between
// their descriptions.
constexpr std::string_view kDescription =
    "filebase C:\\HOST\\FDB\n"
    "archiver ZIP /usr/bin/unzip -o -qq @\n"
    "archiver -\n"
    "archiver - CMD @\n"
    "area C:\\FILES\\UP\n"
    "area\n"
    "area C:\\FILES\\EMPTY\n"
    "file 1 NEW.ZIP\n"
    "file 1 OLD.ZIP A description line | second line\n"
    "raw text 1 4142\n"
    "file 1 NONE.ZIP |\n"
    "raw config 100 DEAD beef\n"
    "raw config 6330 ff\n"
    "raw area 2 0 01\n"
    "raw area 2 167 02\n"
    "raw hdr 1 1 20 ee\n"
    "raw hdr 1 2 193 7f\n"
    "raw idx 1 0 12 55\n";

// A host tree: drive C is the temporary directory, RA is C:\RA.
class HostFilesTest : public ::testing::Test {
 protected:
  HostFilesTest() : ra_("RA", "C:\\RA") {
    env_ = testing::makeTestEnv({{'C', tmp_.path()}});
  }

  void make(std::string_view description) {
    writeHost(*env_, parseHostDescription(description, "hosts.txt"));
  }

  // Members are destroyed in reverse order, so env_ goes before the directory that it maps.
  TempDir tmp_;
  ScopedVariable ra_;
  std::unique_ptr<Env> env_;
};

TEST_F(HostFilesTest, WritesConfigRecordWithNamedFieldsAndRawBytes) {
  make(kDescription);
  std::string expected(HostConfigRecord::kSize, '\0');
  expected = place(expected, 3089, counted("C:\\HOST\\FDB"));
  // Archiver entries lie 126 bytes apart from 3663 on: 4 bytes of counted extension, then the
  // command. The command of entry 3 is therefore at 3663 + 252 + 4 = 3919.
  expected = place(expected, 3663, counted("ZIP"));
  expected = place(expected, 3667, counted("/usr/bin/unzip -o -qq @"));
  // Entry 2 is empty; entry 3 has an empty extension and a command.
  expected = place(expected, 3663 + 2 * 126 + 4, counted("CMD @"));
  expected = place(expected, 100, "\xde\xad\xbe\xef");
  expected = place(expected, 6330, "\xff");
  std::string config = readFile(tmp_.at("RA/config.ra"));
  ASSERT_EQ(config.size(), expected.size());
  EXPECT_EQ(config, expected);

  HostConfigRecord record;
  config.copy(record.data(), HostConfigRecord::kSize);
  EXPECT_EQ(record.fileBaseDirectory(), "C:\\HOST\\FDB");
  EXPECT_EQ(record.archiverExtension(1), "ZIP");
  EXPECT_EQ(record.unpackCommand(1), "/usr/bin/unzip -o -qq @");
  EXPECT_TRUE(record.archiverExtensionEquals(3, ""));
  EXPECT_EQ(record.unpackCommand(3), "CMD @");
}

TEST_F(HostFilesTest, WritesOneAreaRecordPerAreaLine) {
  make(kDescription);
  std::string empty(FileAreaRecord::kSize, '\0');
  // Area 2 has no path, so its record holds just the two raw bytes; it still takes its place,
  // which keeps area 3 third.
  std::string expected = place(empty, 46, counted("C:\\FILES\\UP")) +
                         place(place(empty, 0, "\x01"), 167, "\x02") +
                         place(empty, 46, counted("C:\\FILES\\EMPTY"));
  EXPECT_EQ(readFile(tmp_.at("RA/files.ra")), expected);
}

TEST_F(HostFilesTest, WritesDatabaseRecordsAndDescriptions) {
  make(kDescription);
  // "|" alone gives two empty lines.
  EXPECT_EQ(readFile(tmp_.at("HOST/FDB/TXT/FDB1.TXT")),
            "A description line\r\nsecond line\r\n \0AB\r\n\r\n \0"s);

  std::string header(FileHeaderRecord::kSize, '\0');
  // The third offset is 37: two lines with their CR LF take 20 + 13 bytes, the terminator 2 and
  // the raw "AB" 2. NEW.ZIP has no description and gets -1.
  std::string expectedHeader =
      place(place(header, 0, counted("NEW.ZIP")), 170, offsetBytes(-1)) +
      place(place(place(header, 0, counted("OLD.ZIP")), 170, offsetBytes(0)),
            20, "\xee") +
      place(place(place(header, 0, counted("NONE.ZIP")), 170, offsetBytes(37)),
            193, "\x7f");
  EXPECT_EQ(readFile(tmp_.at("HOST/FDB/HDR/FDB1.HDR")), expectedHeader);

  std::string index(FileIndexRecord::kSize, '\0');
  // The index repeats the header's offsets, in a field at byte 37 of its record; that position
  // only happens to equal the value 37 stored for NONE.ZIP.
  std::string expectedIndex =
      place(place(place(index, 0, counted("NEW.ZIP")), 37, offsetBytes(-1)), 12,
            "\x55") +
      place(place(index, 0, counted("OLD.ZIP")), 37, offsetBytes(0)) +
      place(place(index, 0, counted("NONE.ZIP")), 37, offsetBytes(37));
  EXPECT_EQ(readFile(tmp_.at("HOST/FDB/IDX/FDB1.IDX")), expectedIndex);

  // An area with a path and no files gets empty files; one without either
  // gets none.
  for (const char* kind : {"HDR", "IDX", "TXT"}) {
    std::string name = std::string(kind) + "/FDB3." + kind;
    EXPECT_EQ(readFile(tmp_.at("HOST/FDB/" + name)), "") << name;
    EXPECT_FALSE(
        pathExists(tmp_.at("HOST/FDB/" + std::string(kind) + "/FDB2." + kind)));
  }
  EXPECT_FALSE(pathExists(tmp_.at("FILES")));  // area directories not made
}

TEST_F(HostFilesTest, MadeDatabaseIsSound) {
  make(
      "filebase C:\\HOST\\FDB\narea C:\\UP\n"
      "file 1 A.ZIP\nfile 1 B.ZIP one | two\nfile 1 C.ZIP x\n");
  EXPECT_EQ(checkFileDatabase(*env_, "C:\\HOST\\FDB", "FDB1"),
            std::vector<std::string>{});
  // A damaged one is not.
  make("filebase C:\\HOST\\FDB\narea C:\\UP\nfile 1 A.ZIP @50\n");
  // The text file is empty here, so the fixed offset 50 points past its end.
  EXPECT_FALSE(checkFileDatabase(*env_, "C:\\HOST\\FDB", "FDB1").empty());
}

TEST_F(HostFilesTest, MakingAgainReplacesTheFiles) {
  make("filebase C:\\HOST\\FDB\narea C:\\UP\nfile 1 A.ZIP x\nfile 1 B.ZIP\n");
  make("filebase C:\\HOST\\FDB\narea C:\\UP\nfile 1 A.ZIP\n");
  // The second description gives less header and text than the first, so leftover bytes would show
  // here.
  EXPECT_EQ(readFile(tmp_.at("HOST/FDB/HDR/FDB1.HDR")).size(),
            FileHeaderRecord::kSize);
  EXPECT_EQ(readFile(tmp_.at("HOST/FDB/TXT/FDB1.TXT")), "");
}

TEST_F(HostFilesTest, NoFileBaseMeansNoDatabaseFiles) {
  make("area C:\\UP\n");
  EXPECT_TRUE(pathExists(tmp_.at("RA/files.ra")));
  EXPECT_FALSE(pathExists(tmp_.at("HOST")));
  EXPECT_EQ(readFile(tmp_.at("RA/config.ra")),
            std::string(HostConfigRecord::kSize, '\0'));
}

TEST(HostWriterTest, WithoutRaTheFilesGoToTheRootOfTheCurrentDrive) {
  TempDir tmp;
  ScopedVariable ra("RA", nullptr);
  // WORK is the current directory, so finding the files one level up shows that they went to the
  // root.
  testing::makeDirectories(tmp.at("WORK"));
  std::unique_ptr<Env> env =
      testing::makeTestEnv({{'C', tmp.path()}}, tmp.at("WORK"));
  writeHost(*env, parseHostDescription("area C:\\UP\n", "h.txt"));
  EXPECT_EQ(readFile(tmp.at("config.ra")).size(), HostConfigRecord::kSize);
  EXPECT_EQ(readFile(tmp.at("files.ra")).size(), FileAreaRecord::kSize);
}

TEST_F(HostFilesTest, ReportsShowWhatWasMade) {
  // The writer does not create area directories, so this one is reported as existing and
  // FILES/EMPTY as missing.
  testing::makeDirectories(tmp_.at("FILES/UP"));
  make(kDescription);
  const std::string root = tmp_.path();
  std::vector<std::string> expected = {
      "config.ra: C:\\RA\\config.ra [" + root + "/RA/config.ra]",
      "file base: C:\\HOST\\FDB [" + root + "/HOST/FDB] exists",
      "archiver 1: ZIP \"/usr/bin/unzip -o -qq @\" program /usr/bin/unzip "
      "[/usr/bin/unzip] " +
          std::string(env_->fileExists("/usr/bin/unzip") ? "exists"
                                                         : "missing"),
      "archiver 2: empty",
  };
  std::vector<std::string> report = hostReport(*env_);
  // One config line, one file-base line, 10 archivers, the files.ra line and 3 areas make 16,
  // which puts files.ra at index 12.
  ASSERT_EQ(report.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(report.begin(), report.begin() + 4),
            expected);
  EXPECT_EQ(report[4].substr(0, 24), "archiver 3: - \"CMD @\" pr");
  EXPECT_EQ(report[12],
            "files.ra: C:\\RA\\files.ra [" + root + "/RA/files.ra] 3 areas");
  EXPECT_EQ(report[13], "area 1: C:\\FILES\\UP [" + root + "/FILES/UP] exists");
  EXPECT_EQ(report[14], "area 2: no path");
  EXPECT_EQ(report[15],
            "area 3: C:\\FILES\\EMPTY [" + root + "/FILES/EMPTY] missing");

  // The 43 text bytes are the 37 before the last description, its two empty lines (4) and its
  // terminator (2).
  std::vector<std::string> files = {
      "FDB1 in C:\\HOST\\FDB: 3 header records, 3 index records, 43 text "
      "bytes",
      "record 0: NEW.ZIP offset -1, no description",
      "record 1: OLD.ZIP offset 0",
      "  | A description line",
      "  | second line",
      "record 2: NONE.ZIP offset 37",
      "  | ",
      "  | ",
  };
  EXPECT_EQ(fileReport(*env_, 1), files);
}

TEST_F(HostFilesTest, FileReportOfAMissingDatabaseIsFatal) {
  // The only area has no path and no files, so neither its database nor the database directories
  // are written.
  make("filebase C:\\HOST\\FDB\narea\n");
  try {
    fileReport(*env_, 1);
    ADD_FAILURE() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), 3);  // its HDR directory is missing
  }
}

TEST(StoredDescriptionTest, ReadsLinesUpToTheTerminator) {
  using Status = StoredDescription::Status;
  // The length 15 is given because the text holds zero bytes. Lines start at 0 and 4, terminators
  // at 7 and 9, "X" is at 11 and "Y" at 14; 15 is the end, still allowed, and 16 lies outside.
  const std::string text("AB\r\nC\r\n \0 \0X\r\nY", 15);
  struct Case {
    int32_t offset;
    Status status;
    std::vector<std::string> lines;
  } cases[] = {
      {-1, Status::kNone, {}},         {0, Status::kComplete, {"AB", "C"}},
      {4, Status::kComplete, {"C"}},   {7, Status::kComplete, {}},
      {9, Status::kComplete, {}},      {11, Status::kUnterminated, {"X", "Y"}},
      {15, Status::kUnterminated, {}}, {16, Status::kOutside, {}},
      {-2, Status::kOutside, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    StoredDescription d = storedDescriptionAt(text, c.offset);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.lines, c.lines);
  }
}

}  // namespace
}  // namespace pellax
