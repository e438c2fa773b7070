// End to end: every entry an archive lists must come out of its unpack, with
// the real unzip, zip, 7z, arj, lha and unar, the real clamscan with the
// EICAR signature, and LZH archives written here (no LZH maker is
// installed) at header levels 0, 1 and 2, whole and damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/coding.h"
#include "host_fixture.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// The area and the uploads' records, for the description import.
const char kArea[] =
    "area C:\\FILES\\UP\n"
    "file 1 NEW.ZIP old text\nfile 1 NEW.7Z old text\n"
    "file 1 NEW.ARJ old text\nfile 1 NEW.LZH old text\n";

const char kArchivers[] =
    "archiver ZIP /usr/bin/unzip -o -qq @\n"
    "archiver LZH /usr/bin/lha -xqf @\n"
    "archiver ARJ /usr/bin/arj x -y @\n"
    "archiver 7Z /usr/bin/7z x -y -bd @\n"
    "archiver RAR /usr/bin/unar -q -f -D @\n";

uint16_t crc16(std::string_view data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                      : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// One stored (-lh0-) LZH entry at header level 0, 1 or 2, its header sum
// (levels 0 and 1) or header CRC (level 2) right.
std::string lzhEntry(int level, const std::string& name,
                     const std::string& data) {
  const auto size = static_cast<uint32_t>(data.size());
  std::string fields = "-lh0-";
  putFixed32(&fields, size);
  putFixed32(&fields, size);
  putFixed32(&fields, level == 2 ? 0x60000000 : 0x5A210000);
  fields += '\x20';
  fields += static_cast<char>(level);
  if (level == 2) {
    putFixed16(&fields, crc16(data));
    fields += 'M';
    std::string header;
    const size_t total = 2 + fields.size() + 5 + 3 + name.size() + 2;
    putFixed16(&header, static_cast<uint16_t>(total));
    header += fields;
    const size_t crcAt = header.size() + 3;
    putFixed16(&header, 5);  // the common header: its CRC
    header += '\0';
    putFixed16(&header, 0);
    putFixed16(&header, static_cast<uint16_t>(3 + name.size()));
    header += '\x01';  // the file name
    header += name;
    putFixed16(&header, 0);
    uint16_t crc = crc16(header);
    header[crcAt] = static_cast<char>(crc & 0xFF);
    header[crcAt + 1] = static_cast<char>(crc >> 8);
    return header + data;
  }
  fields += static_cast<char>(name.size());
  fields += name;
  putFixed16(&fields, crc16(data));
  if (level == 1) {
    fields += 'M';
    putFixed16(&fields, 0);  // no extended header
  }
  unsigned sum = 0;
  for (unsigned char byte : fields) sum += byte;
  std::string out;
  out += static_cast<char>(fields.size());
  out += static_cast<char>(sum & 0xFF);
  return out + fields + data;
}

std::string lzh(int level,
                const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  for (const auto& [name, data] : files) out += lzhEntry(level, name, data);
  return out + '\0';
}

// One byte of the stored name of the entry named so changed: its header
// no longer matches its sum (or CRC).
std::string damageName(std::string archive, const std::string& name) {
  size_t at = archive.find(name);
  EXPECT_NE(at, std::string::npos);
  archive[at] = 'K';
  return archive;
}

class EntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/lha", "/usr/bin/arj", "/usr/bin/7z",
                             "/usr/bin/unar", "/usr/bin/lsar"}) {
      ASSERT_TRUE(haveProgram(tool)) << tool << " is needed (scripts/deps)";
    }
    host.makeHost(std::string("filebase C:\\FDB\n") + kArchivers + kArea);
  }

  // The bytes of an archive made by the real tool (ZIP, 7Z, ARJ) from
  // name → content, names stored as given.
  std::string made(
      const std::string& type,
      const std::vector<std::pair<std::string, std::string>>& files) {
    std::string staging = host.at("staging");
    fs::remove_all(staging);
    std::string command = "cd '" + staging + "'";
    for (const auto& [name, content] : files) {
      fs::create_directories(fs::path(staging + "/" + name).parent_path());
      writeFile(staging + "/" + name, content);
      if (type == "ZIP") command += " && /usr/bin/zip -q OUT.ZIP " + name;
      if (type == "7Z") {
        command += " && /usr/bin/7z a -bd OUT.7Z " + name + " >/dev/null";
      }
      if (type == "ARJ") {
        command += " && /usr/bin/arj a -y OUT.ARJ " + name + " >/dev/null";
      }
    }
    RunResult run = host.run({"/bin/sh", "-c", command});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string bytes = readFile(staging + "/OUT." + type);
    fs::remove_all(staging);
    return bytes;
  }

  HostFixture host;
};

TEST_F(EntriesTest, EveryListedEntryMustComeOut) {
  const std::string virus = HostFixture::eicar();
  const std::string diz = "An archive checked to the end.";
  struct Case {
    std::string name;
    std::string upload;  // its name
    std::function<std::string()> bytes;
    std::vector<int> codes;  // either, where the virus is still scanned
    bool scanUpload = true;
    // The unpacker itself fails (so the listing is not what stops it).
    bool unpackerFails = false;
  };
  std::vector<Case> cases;
  // Clean archives of every tool, with a description, a subdirectory and
  // names in both cases: they pass, and FILE_ID.DIZ is imported.
  const std::vector<std::pair<std::string, std::string>> clean = {
      {"FILE_ID.DIZ", diz},
      {"readme.txt", "read me\n"},
      {"DOCS/Manual.Txt", "manual"},
      {"EMPTY.DAT", ""}};
  for (const char* type : {"ZIP", "7Z", "ARJ"}) {
    cases.push_back({std::string("clean ") + type,
                     std::string("NEW.") + type,
                     [this, type, clean] { return made(type, clean); },
                     {0}});
  }
  for (int level : {0, 1, 2}) {
    const std::string tag = " LZH level " + std::to_string(level);
    cases.push_back(
        {"clean" + tag,
         "NEW.LZH",
         [level, diz] {
           return lzh(level, {{"FILE_ID.DIZ", diz}, {"README.TXT", "r\n"}});
         },
         {0}});
    const std::string hidden =
        lzh(level, {{"FILE_ID.DIZ", diz}, {"CLAM.EXE", virus}});
    // lha skips the damaged entry and exits 0.
    cases.push_back({"damaged header" + tag,
                     "NEW.LZH",
                     [hidden] { return damageName(hidden, "CLAM.EXE"); },
                     {120},
                     false});
    cases.push_back({"damaged header" + tag + " inside a ZIP",
                     "NEW.ZIP",
                     [this, hidden] {
                       return made("ZIP",
                                   {{"FILE_ID.DIZ", "d"},
                                    {"A.LZH", damageName(hidden, "CLAM.EXE")}});
                     },
                     {120}});
    cases.push_back(
        {"damaged header" + tag + " inside an ARJ",
         "NEW.ARJ",
         [this, hidden] {
           return made("ARJ", {{"A.LZH", damageName(hidden, "CLAM.EXE")}});
         },
         {120}});
    // The virus and then a 10-byte file, both CLAM.EXE: lha writes the
    // second over the first.
    const std::string twice =
        lzh(level, {{"CLAM.EXE", virus}, {"CLAM.EXE", "0123456789"}});
    cases.push_back({"one name twice" + tag,
                     "NEW.LZH",
                     [twice] { return twice; },
                     {120},
                     false});
    // Not checked to the end, but the scanner reads the upload, where the
    // virus is: it wins.
    cases.push_back({"one name twice" + tag + " inside a ZIP",
                     "NEW.ZIP",
                     [this, twice] {
                       return made("ZIP", {{"A.LZH", twice}});
                     },
                     {121}});
    // Cut inside the virus's data: lha brings out what it can.
    const std::string cut = hidden.substr(0, hidden.size() - 20);
    cases.push_back({"cut short" + tag + " inside a ZIP",
                     "NEW.ZIP",
                     [this, cut] {
                       return made("ZIP", {{"A.LZH", cut}});
                     },
                     {120, 121},
                     true,
                     /*unpackerFails=*/true});
  }
  // A ZIP whose bytes are no archive at all that its unpacker reads:
  // unzip fails on it itself.
  cases.push_back({"a ZIP that is none",
                   "NEW.ZIP",
                   [] { return std::string("PK\x03\x04 not really"); },
                   {120},
                   true,
                   /*unpackerFails=*/true});
  // A type that no lister reads is never passed as checked (last: it
  // changes the host).
  cases.push_back({"a file unpacked as a type no lister reads",
                   "NEW.CAT",
                   [this] {
                     return made("ZIP", {{"A.TXT", "a"}});
                   },
                   {120}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(host.at("FILES/UP"));
    fs::create_directories(host.at("FILES/UP"));
    host.writeStandardSettings(c.scanUpload
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{"SCANUPLOAD NO"});
    writeFile(host.at("FILES/UP/" + c.upload), c.bytes());
    if (c.upload == "NEW.CAT") {
      host.makeHost(std::string("filebase C:\\FDB\n") + kArchivers +
                    "archiver CAT /usr/bin/unzip -o -qq @\n" + kArea);
    }
    RunResult run = host.runPellax({"C:\\FILES\\UP\\" + c.upload, "DIZ"});
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), run.exitCode),
              c.codes.end())
        << run.exitCode << "\n"
        << run.output;
    if (c.codes == std::vector<int>{0}) {
      EXPECT_EQ(countOf(run.output, "not checked to the end"), 0u)
          << run.output;
      EXPECT_EQ(countOf(run.output, "no description imported"), 0u)
          << run.output;
      EXPECT_NE(host.log().find(c.upload), std::string::npos);
    } else if (run.exitCode == 120 && !c.unpackerFails) {
      EXPECT_NE(run.output.find(" is not checked to the end: "),
                std::string::npos)
          << run.output;
    }
  }
}

}  // namespace
}  // namespace pellax::testing
