// End to end: with SCANNER clamd: (by its socket and over TCP) a ZIP upload
// that was unpacked to the end reaches clamd as its tree and its skeleton
// (the bytes that are no entry's data), never whole, so clamd does not
// unpack it again; any upload with bytes that are neither goes whole, as
// before. Against a real clamd whose signatures are made at test time: the
// EICAR file's hash, ClamAV's clam.exe's hash, and EICAR's text anywhere in
// a file. The console says where clamd found it: in the tree (C:\WORK\...),
// in the skeleton (C:\WORK\HEADERS~1\NEW.ZIP) or in the upload whole.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reliability_support.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

const std::string kCorpus = "/usr/share/clamav-testfiles";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Bytes that do not deflate: an upload of them stays as large as they are.
std::string noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

std::string hexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

class ReadOnceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir;
    HostFixture staging;
    writeFile(staging.at("clam.exe"), readFile(kCorpus + "/clam.exe"));
    RunResult hashed = staging.run(
        {"/bin/sh", "-c",
         "cd '" + staging.root() + "' && /usr/bin/sigtool --md5 clam.exe"});
    EXPECT_EQ(hashed.exitCode, 0) << hashed.output;
    port_ = freePort();
    clamd_ = TestClamd::start(
                 home_->at("clamd"),
                 "TCPSocket " + std::to_string(port_) + "\nTCPAddr 127.0.0.1\n",
                 {{"clam.hdb", hashed.output},
                  {"body.ndb",
                   "EICAR.Body:0:*:" + hexOf(HostFixture::eicar()) + "\n"}})
                 .release();
  }
  static void TearDownTestSuite() {
    delete clamd_;
    clamd_ = nullptr;
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(clamd_, nullptr) << "no clamd for this suite";
    ASSERT_TRUE(pathExists(kCorpus + "/clam.zip"))
        << "clamav-testfiles is not installed (scripts/deps test)";
    host.makeStandardHost({"C:\\FILES\\UP"});
    makeDirectories(host.at("FILES/UP"));
  }

  // The two forms of SCANNER clamd: over the suite's clamd.
  std::vector<std::vector<std::string>> scannerForms() const {
    return {{"SCANNER clamd:" + clamd_->socket()},
            {"SCANNER clamd:tcp://127.0.0.1:" + std::to_string(port_),
             "SCANNET 127.0.0.1"}};
  }

  // Runs a shell command in the host's root; fails the test when it fails.
  void shell(const std::string& command) {
    RunResult run =
        host.run({"/bin/sh", "-c", "cd '" + host.root() + "' && " + command});
    ASSERT_EQ(run.exitCode, 0) << command << "\n" << run.output;
  }

  static TempDir* home_;
  static TestClamd* clamd_;
  static int port_;
  HostFixture host;
};

TempDir* ReadOnceTest::home_ = nullptr;
TestClamd* ReadOnceTest::clamd_ = nullptr;
int ReadOnceTest::port_ = 0;

TEST_F(ReadOnceTest, EveryVirusIsFoundWhereverTheUploadHidesIt) {
  const std::string eicar = HostFixture::eicar();
  const std::string upload = "FILES/UP/NEW.ZIP";
  const std::string whole = " in C:\\FILES\\UP\\NEW.ZIP";
  const std::string skeleton = " in C:\\WORK\\HEADERS~1\\NEW.ZIP";
  // Every upload but the small one is past the size from which on clamd is
  // given the skeleton (upload_scan.h: 64 KiB).
  const std::string pad = noise(80 * 1024);
  struct Case {
    std::string name;
    std::function<void()> make;  // writes the upload
    int code;
    std::string found;     // "SIGNATURE in PATH" on the console, for 121
    std::string notFound;  // what the console must not name
  };
  const std::vector<Case> cases = {
      {"clean, with a comment",
       [&] {
         host.makeZip(upload, {{"README.TXT", "a text\n"}, {"PAD.BIN", pad}});
         writeFile(host.at("comment.txt"), "Uploaded to a BBS\n");
         shell("/usr/bin/zip -q -z " + upload + " < comment.txt");
       },
       0, "", "HEADERS~"},
      {"EICAR as an entry",
       [&] {
         host.makeZip(upload, {{"EICAR.COM", eicar}, {"PAD.BIN", pad}});
       },
       121, "in C:\\WORK\\EICAR.COM", whole},
      {"EICAR in a ZIP inside the ZIP",
       [&] {
         host.makeZip(upload, {{"INNER.ZIP", host.zipBytes({{"E.COM", eicar}})},
                               {"PAD.BIN", pad}});
       },
       121, "\\E.COM", whole},
      {"EICAR in the ZIP's comment",
       [&] {
         host.makeZip(upload, {{"README.TXT", "a text\n"}, {"PAD.BIN", pad}});
         writeFile(host.at("comment.txt"), eicar);
         shell("/usr/bin/zip -q -z " + upload + " < comment.txt");
       },
       121, "EICAR.Body.UNOFFICIAL" + skeleton, whole},
      {"EICAR in the comment beside the upload's own HEADERS~1 and headers~2",
       [&] {
         host.makeZip(upload, {{"HEADERS~1/README.TXT", "a text\n"},
                               {"headers~2/README.TXT", "a text\n"},
                               {"PAD.BIN", pad}});
         writeFile(host.at("comment.txt"), eicar);
         shell("/usr/bin/zip -q -z " + upload + " < comment.txt");
       },
       121, "EICAR.Body.UNOFFICIAL in C:\\WORK\\HEADERS~2\\NEW.ZIP", whole},
      {"EICAR in the comment of a ZIP too small to be worth a skeleton",
       [&] {
         host.makeZip(upload, {{"README.TXT", "a text\n"}});
         writeFile(host.at("comment.txt"), eicar);
         shell("/usr/bin/zip -q -z " + upload + " < comment.txt");
       },
       121, "EICAR.Body.UNOFFICIAL" + whole, "HEADERS~"},
      {"EICAR appended after the ZIP",
       [&] {
         writeFile(host.at(upload), host.zipBytes({{"README.TXT", "a text\n"},
                                                   {"PAD.BIN", pad}}) +
                                        eicar);
       },
       121, "EICAR.Body.UNOFFICIAL" + whole, "HEADERS~"},
      {"EICAR in a stub before the ZIP, its offsets adjusted",
       [&] {
         writeFile(host.at(upload), "MZ" + eicar +
                                        host.zipBytes({{"README.TXT", "a\n"},
                                                       {"PAD.BIN", pad}}));
         shell("/usr/bin/zip -q -A " + upload);
       },
       121, "EICAR.Body.UNOFFICIAL" + whole, "HEADERS~"},
      // Uploads that once passed unseen: the tree alone judges them.
      {"an inner archive's file of the same name as the outer's",
       [&] {
         host.makeZip(upload,
                      {{"EICAR.COM", eicar},
                       {"INNER.ZIP", host.zipBytes({{"EICAR.COM", "none"}})},
                       {"PAD.BIN", pad}});
       },
       121, "in C:\\WORK\\EICAR.COM", whole},
      {"an inner archive's link over the outer's file",
       [&] {
         host.makeZip(upload, {{"EICAR.COM", eicar},
                               {"INNER.ZIP",
                                storedZip({{"EICAR.COM", "/dev/null", true}})},
                               {"PAD.BIN", pad}});
       },
       121, "in C:\\WORK\\EICAR.COM", whole},
      {"a link to outside that the inner archive writes through",
       [&] {
         writeFile(
             host.at(upload),
             storedZip({{"D", "../FILES/UP", true},
                        {"INNER.ZIP", host.zipBytes({{"D/F.COM", eicar}})},
                        {"PAD.BIN", pad}}));
       },
       121, "\\F.COM", ""},
      {"ClamAV's clam.exe in a ZIP",
       [&] {
         host.makeZip(upload, {{"clam.exe", readFile(kCorpus + "/clam.exe")},
                               {"PAD.BIN", pad}});
       },
       121, "in C:\\WORK\\clam.exe", whole},
  };
  for (const std::vector<std::string>& scanner : scannerForms()) {
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG"};
    lines.insert(lines.end(), scanner.begin(), scanner.end());
    host.writeSettings(lines);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " with " + scanner[0]);
      fs::remove_all(host.at("FILES/UP"));
      makeDirectories(host.at("FILES/UP"));
      c.make();
      const std::string before = readFile(host.at(upload));
      if (!contains(c.name, "too small")) {
        EXPECT_GE(before.size(), 64u * 1024) << "the row needs more padding";
      }
      RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
      EXPECT_EQ(run.exitCode, c.code) << run.output;
      if (!c.found.empty()) {
        EXPECT_TRUE(contains(run.output, c.found)) << run.output;
      }
      if (!c.notFound.empty()) {
        EXPECT_FALSE(contains(run.output, c.notFound)) << run.output;
      }
      EXPECT_EQ(readFile(host.at(upload)), before);
      EXPECT_TRUE(host.entries("WORK").empty())
          << ::testing::PrintToString(host.entries("WORK"));
    }
  }
}

// ClamAV's ZIPs of its test file, each by another method (stored, deflated,
// imploded, bzip2, Deflate64), too small for a skeleton: none passes.
TEST_F(ReadOnceTest, EveryCorpusZipEndsWith121) {
  std::vector<std::string> zips;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    if (entry.path().extension() == ".zip") zips.push_back(entry.path());
  }
  ASSERT_GE(zips.size(), 3u);
  for (const std::vector<std::string>& scanner : scannerForms()) {
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG"};
    lines.insert(lines.end(), scanner.begin(), scanner.end());
    host.writeSettings(lines);
    for (const std::string& zip : zips) {
      SCOPED_TRACE(zip + " with " + scanner[0]);
      fs::remove_all(host.at("FILES/UP"));
      makeDirectories(host.at("FILES/UP"));
      fs::copy_file(zip, host.at("FILES/UP/NEW.ZIP"));
      RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
      EXPECT_EQ(run.exitCode, 121) << run.output;
      EXPECT_TRUE(host.entries("WORK").empty());
    }
  }
}

}  // namespace
}  // namespace pellax::testing
