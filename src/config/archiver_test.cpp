#include "config/archiver.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pellax {
namespace {

TEST(BuildUnpackCommandTest, Table) {
  struct Case {
    std::string command;
    std::string insertName;
    std::string program;
    std::string tail;
  };
  const std::string kName = "C:\\UP\\NEW.ZIP";
  const std::vector<Case> cases = {
      {"UNPACK.EXE -x @", kName, "UNPACK.EXE", " -x C:\\UP\\NEW.ZIP"},
      // The blank after the "@" goes with it.
      {"UNPACK.EXE -x @ *.*", kName, "UNPACK.EXE", " -x C:\\UP\\NEW.ZIP*.*"},
      {"UNPACK.EXE -x", kName, "UNPACK.EXE", "C:\\UP\\NEW.ZIP -x"},
      {"UNPACK.EXE", kName, "", "C:\\UP\\NEW.ZIPUNPACK.EXE"},
      {"", kName, "", "C:\\UP\\NEW.ZIP"},
      {"UNPACK.EXE ", kName, "UNPACK.EXE", "C:\\UP\\NEW.ZIP "},
      {"UNPACK.EXE -x @", "", "UNPACK.EXE", " -x "},
      {"UNPACK.EXE @-x", kName, "UNPACK.EXE", " C:\\UP\\NEW.ZIPx"},
      // An "@" inside the name is kept; the command's own goes.
      {"UNPACK.EXE -x @", "C:\\UP\\user@example.com", "UNPACK.EXE",
       " -x C:\\UP\\user@example.com"},
      {"UNPACK.EXE -x @ *.*", "A@B", "UNPACK.EXE", " -x A@B*.*"},
      // Two "@": the first goes with its follower, the second stays.
      {"UNPACK.EXE -x @ -o@", kName, "UNPACK.EXE", " -x C:\\UP\\NEW.ZIP-o@"},
      // An "@" in the program part is the tail's own once there is no blank.
      {"UN@PACK.EXE", "N", "", "UNNACK.EXE"},
      {"@", "N", "", "N"},
  };
  for (const Case& c : cases) {
    UnpackCommand got = buildUnpackCommand(c.command, c.insertName);
    EXPECT_EQ(got.program, c.program) << c.command << " / " << c.insertName;
    EXPECT_EQ(got.tail, c.tail) << c.command << " / " << c.insertName;
  }
}

TEST(BuildUnpackCommandTest, CutAt255BeforeTheAtIsRemoved) {
  // The tail is " -x " + name + "@ *.*": a 251-character name pushes the "@"
  // to character 256, past the cut, so nothing is removed, not even the "@"
  // that the name itself holds.
  std::string name = std::string(10, 'N') + "@" + std::string(240, 'N');
  UnpackCommand got = buildUnpackCommand("UNPACK.EXE -x @ *.*", name);
  EXPECT_EQ(got.tail, " -x " + name);
  EXPECT_EQ(got.tail.size(), 255u);

  got = buildUnpackCommand("UNPACK.EXE -x @ *.*", std::string(250, 'N'));
  EXPECT_EQ(got.tail, " -x " + std::string(250, 'N'));  // "@" last, goes

  got = buildUnpackCommand("UNPACK.EXE -x @ *.*", std::string(249, 'N'));
  EXPECT_EQ(got.tail, " -x " + std::string(249, 'N'));  // "@" and " " go

  got = buildUnpackCommand("UNPACK.EXE -x @ *.*", std::string(248, 'N'));
  EXPECT_EQ(got.tail, " -x " + std::string(248, 'N') + "*");

  got = buildUnpackCommand("U -x @", std::string(300, 'N'));
  EXPECT_EQ(got.tail, " -x " + std::string(251, 'N'));

  // Without an "@" the name goes in front and the tail is cut the same way.
  got = buildUnpackCommand("U -x", std::string(254, 'N'));
  EXPECT_EQ(got.tail, std::string(254, 'N') + " ");
}

HostConfigRecord tableOf(const std::vector<std::string>& extensions) {
  HostConfigRecord record;
  for (size_t i = 0; i < extensions.size(); ++i) {
    int k = static_cast<int>(i) + 1;
    record.setArchiver(k, extensions[i], "CMD" + std::to_string(k) + " @");
  }
  return record;
}

TEST(ChooseArchiverTest, Table) {
  struct Case {
    std::string name;
    std::vector<std::string> table;  // entries 1.. in order, rest empty
    std::string extension;
    int want;
    bool listed;  // isArchiverExtension
  };
  const std::vector<std::string> kFull = {"ARJ", "ZIP", "LZH", "ARC", "PAK",
                                          "ZOO", "RAR", "SQZ", "HYP", "UC2"};
  const std::vector<Case> cases = {
      {"first entry", kFull, "ARJ", 1, true},
      {"middle entry", kFull, "RAR", 7, true},
      {"entry 10 itself", kFull, "UC2", 10, true},
      {"no match falls back on 10", kFull, "GZ", 10, false},
      {"first of two equal", {"ARJ", "ZIP", "ZIP"}, "ZIP", 2, true},
      {"lower-case entry never matches",
       {"zip", "ARJ", "LZH", "ARC", "PAK", "ZOO", "RAR", "SQZ", "HYP", "UC2"},
       "ZIP",
       10,
       false},
      {"lower-case entry beside an upper-case one",
       {"zip", "ZIP"},
       "ZIP",
       2,
       true},
      {"no match falls back on an empty entry 10",
       {"ARJ", "ZIP", "LZH", "ARC", "PAK", "ZOO", "RAR", "SQZ", "HYP"},
       "GZ",
       10,
       false},
      {"empty extension matches the first empty entry",
       {"ARJ", "ZIP"},
       "",
       3,
       true},
      {"empty extension, no empty entry", kFull, "", 10, false},
      {"prefix is not equal", kFull, "AR", 10, false},
      {"longer is not equal", {"ZI"}, "ZIP", 10, false},
  };
  for (const Case& c : cases) {
    HostConfigRecord record = tableOf(c.table);
    EXPECT_EQ(chooseArchiver(record, c.extension), c.want) << c.name;
    EXPECT_EQ(isArchiverExtension(c.extension, record), c.listed) << c.name;
  }
}

}  // namespace
}  // namespace pellax
