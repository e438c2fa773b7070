/*
 * Checks the JSON line, the time format, the run id and the report file itself. The line is parsed
 * back before it is compared, so the order of its keys plays no part. The file tests go through
 * the POSIX Env in a temporary directory.
 */
#include "log/file_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/run_end.h"
#include "testing/fault_env.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

using nlohmann::json;

TEST(ReportLineTest, EveryFieldAndNamesAsTheirBytes) {
  ReportEntry entry;
  entry.time = "2026-03-05T09:07:03+01:00";
  entry.run = "0123456789abcdef";
  entry.area = 3;
  entry.name = "NEW.ZIP";
  entry.path = "/srv/bbs/files/up/new.zip";
  entry.verdict = "infected";
  entry.exit = 121;
  // A word of 0 must appear as the number 0; null is kept for a program that did not run, which
  // the cases below get by resetting the field.
  entry.unpacker = 0;
  entry.scanner = 1;
  entry.signatures = {"Eicar-Test-Signature"};
  entry.inner = 2;
  entry.description = "not-asked";
  entry.comment = false;
  entry.ms = 42;
  json line = json::parse(reportLine(entry));
  EXPECT_EQ(line, json::parse(R"({"time":"2026-03-05T09:07:03+01:00",
      "run":"0123456789abcdef","area":3,"name":"NEW.ZIP",
      "path":"/srv/bbs/files/up/new.zip","verdict":"infected","exit":121,
      "unpacker":0,"scanner":1,"signatures":["Eicar-Test-Signature"],
      "inner":2,"description":"not-asked","comment":false,"ms":42})"));

  // The byte 0xE9 alone is not UTF-8, so path shows U+FFFD and path_bytes ends in e9. The pair C3
  // A9 is valid and passes unchanged, as do control characters, which JSON escapes.
  struct Case {
    std::string path;
    std::string shown;
    std::string bytes;  // "" : no path_bytes field
  } cases[] = {
      {"/srv/a \"quoted\"\\back\nline", "/srv/a \"quoted\"\\back\nline", ""},
      {"/srv/caf\xc3\xa9", "/srv/caf\xc3\xa9", ""},  // UTF-8 as it is
      {"/srv/caf\xe9", "/srv/caf\xef\xbf\xbd", "2f7372762f636166e9"},
      {"\x01\x1f", "\x01\x1f", ""},
  };
  for (const Case& c : cases) {
    ReportEntry odd = entry;
    odd.path = c.path;
    odd.unpacker.reset();
    std::string text = reportLine(odd);
    // A raw line end would split the entry in two for a reader that goes line by line.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    json parsed = json::parse(text);
    EXPECT_EQ(parsed["path"], c.shown) << text;
    EXPECT_TRUE(parsed["unpacker"].is_null());
    if (c.bytes.empty()) {
      EXPECT_FALSE(parsed.contains("path_bytes")) << text;
    } else {
      EXPECT_EQ(parsed["path_bytes"], c.bytes) << text;
    }
  }
}

TEST(IsoTimeTest, Table) {
  LocalTime t{5, 3, 9, 7, 3, 2026, 60};
  EXPECT_EQ(isoTime(t), "2026-03-05T09:07:03+01:00");
  // -330 minutes is five and a half hours behind, so the minutes must not carry a sign of their
  // own.
  t.utcOffsetMinutes = -330;
  EXPECT_EQ(isoTime(t), "2026-03-05T09:07:03-05:30");
  t.utcOffsetMinutes = 0;
  EXPECT_EQ(isoTime(t), "2026-03-05T09:07:03+00:00");
}

TEST(FileReportTest, AppendsLinesAndRefusesAFifo) {
  testing::TempDir dir;
  auto env = makePosixEnv();
  std::string path = dir.at("R.JSONL");
  testing::writeFile(path, "kept\n");
  for (int run = 0; run < 2; ++run) {
    // A new FileReport each round opens the file again, so the second opening has to keep the
    // first one's line.
    FileReport report(*env);
    report.open(path);
    ReportEntry entry;
    entry.name = "F" + std::to_string(run);
    report.write(entry);
  }
  std::string text = testing::readFile(path);
  ASSERT_EQ(text.rfind("kept\n", 0), 0u) << text;
  // One line end from the seeded text and one from each of the two entries.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_NE(text.find("\"name\":\"F1\""), std::string::npos) << text;

  std::string fifo = dir.at("FIFO");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FileReport refused(*env);
  try {
    refused.open(fifo);
    ADD_FAILURE() << "a FIFO was opened";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), 5);
  }
}

TEST(NewRunIdTest, SixteenHexDigitsAndNewEveryRun) {
  auto env = makePosixEnv();
  std::string a = newRunId(*env), b = newRunId(*env);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  // Two ids of 64 random bits agree by chance only once in 2^64 pairs.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace pellax
