// Writes the seed corpus of every fuzz target into <dir>/<target>/, in each
// target's input layout (see the targets' LLVMFuzzerTestOneInput comments).
// Run by hand when a layout changes:  make_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/stored_zip.h"
#include "config/host_records.h"
#include "filebase/file_records.h"

namespace {

// Set once by main before the first seed() call; seed() builds its paths from it.
std::string root;

// Running again is harmless: existing directories are accepted and a file of the same name is
// replaced. Binary mode and the view's own length keep CR LF pairs and NUL bytes exactly as given.
void seed(const std::string& target, const std::string& name,
          std::string_view bytes) {
  std::filesystem::create_directories(root + "/" + target);
  std::ofstream(root + "/" + target + "/" + name, std::ios::binary) << bytes;
}

// The length is one byte, so text must stay within 255 characters; 256 would be stored as 0. The
// longest passed here is 79.
std::string counted(std::string_view text) {
  return std::string(1, static_cast<char>(text.size())) + std::string(text);
}

// Must hold no NUL, since its conversion to a string view stops at the first one.
const char kSettings[] =
    "WORKDIR C:\\PELLAX\\WORK\r\n"
    "LOGFILE C:\\PELLAX\\PELLAX.LOG\r\n"
    "SCANNER C:\\SCAN\\SCAN.EXE /NOMEM /SUB\r\n"
    "COMMENT ZIP C:\\BIN\\ZIP.EXE -z @ < C:\\PELLAX\\ZIP.CMT\r\n"
    "COMMENT ARJ C:\\BIN\\ARJ.EXE c @ -zC:\\PELLAX\\ARJ.CMT\r\n"
    "\x1a";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus directory>\n");
    return 2;
  }
  root = argv[1];

  seed("settings", "pellax_cfg", kSettings);
  // Mixes line ends, repeats a key in another case and leaves the last line open; the later
  // WORKDIR wins, giving "two".
  seed("settings", "lowercase_lf",
       "workdir /srv/work\nlogfile x.log\r\nscanner scan\r\nWORKDIR  two");
  // SCANNER and LOGFILE have no value and set nothing, while WORKDIR counts despite its leading
  // blank.
  seed("settings", "no_blank", "SCANNER\r\n WORKDIR x\r\nLOGFILE \r\n");

  seed("line_reader", "crlf", std::string("\x02\x05\x40", 3) + kSettings);
  // The literal is split before "after" because its "a" and "f" are hex digits and would join the
  // \x1a escape.
  seed("line_reader", "bare_cr_lf",
       std::string("\x01\x01", 2) +
           "A\rB\n\r\nC\r\r\nD\x1a"
           "after");
  // The explicit length 1 keeps the NUL; without it the prefix would be empty.
  seed("line_reader", "long_line",
       std::string("\x00", 1) + std::string(300, 'L') + "\r\nshort");

  pellax::HostConfigRecord config;
  config.setFileBaseDirectory("C:\\RA\\FILEBASE");
  config.setArchiver(1, "ZIP", "PKUNZIP.EXE -d -o @ *.*");
  config.setArchiver(2, "ARJ", "ARJ.EXE x -y @");
  config.setArchiver(3, "LZH", "LHA.EXE x /m @");
  config.setArchiver(10, "", "UNKNOWN.EXE @");
  std::string configBytes(config.bytes());
  seed("host_records", "config_ra",
       counted("ARJ") + counted("D:\\FILES\\UP") + configBytes);
  pellax::FileAreaRecord area;
  area.setAreaPath("C:\\FILES\\UPLOADS\\");
  // A second copy, altered in one byte, so the seed holds an ordinary record followed by one with
  // 255 at kAreaPath.
  std::string overlong(area.bytes());
  overlong[pellax::FileAreaRecord::kAreaPath] = '\xff';
  seed("host_records", "files_ra",
       counted("zip") + counted("C:\\FILES\\UPLOADS\\") +
           std::string(area.bytes()) + overlong);
  seed("host_records", "short",
       counted("") + counted("") +
           "\x05"
           "ABC");

  pellax::FileHeaderRecord header;
  header.setFileName("GAME.ZIP");
  header.setDescriptionOffset(1234);
  pellax::FileHeaderRecord other;
  other.setFileName("DEMO.ARJ");
  // The record with the wanted name comes second, so a search has to pass DEMO.ARJ first.
  seed("file_records", "header",
       counted("GAME.ZIP") + std::string("\x10\x00\x00\x00", 4) +
           std::string(other.bytes()) + std::string(header.bytes()));
  pellax::FileIndexRecord index;
  index.setFileName("GAME.ZIP");
  // Two whole records, then a cut third: its length byte promises 8 characters and only 2 follow.
  seed("file_records", "index_partial",
       counted("GAME.ZIP") + std::string("\xff\xff\xff\x7f", 4) +
           std::string(index.bytes()) + std::string(index.bytes()) + "\x08GA");
  seed("file_records", "empty", counted("A.ZIP") + std::string(4, '\0'));

  // Pattern, name, 53 drive-table bytes, then a DOS path.
  std::string table(53, '\x01');
  table[4] = '\x02';   // drive C: the tree's UP directory
  table[52] = '\x03';  // current drive C
  seed("dos_pattern", "zip",
       counted("*.ZIP") + counted("game.zip") + table + "C:\\a.zip");
  seed("dos_pattern", "question",
       counted("A?.Z?P") + counted("AB.ZIP") + table + "\\up\\readme.txt");
  seed("dos_pattern", "deep",
       counted("*.*") + counted(".profile") + table +
           "c:files\\deep\\x.lzh\\more");
  // LONGNAME has exactly 8 characters and TXT 3, so the name fills every "?" of the pattern.
  seed("dos_pattern", "native",
       counted("????????.???") + counted("LONGNAME.TXT") + table +
           "/usr/bin/unzip");

  seed("command_tail", "scan", "C:\\UP\\*.*  /NOMEM /SUB");
  seed("command_tail", "wildcard", "-x c:\\up\\*.ZIP C:\\UP\\?.arj c:ONE.TXT");
  seed("command_tail", "quotes", "  a;b \"$(rm -rf)\" \t x\\y  ");

  seed("unpack_command", "pkunzip",
       counted("C:\\FILES\\UP\\GAME.ZIP") + "PKUNZIP.EXE -d -o @ *.*");
  // Without an "@" the name leads the tail: "A.ARJ x -y".
  seed("unpack_command", "no_at", counted("A.ARJ") + "ARJ.EXE x -y");
  // Sits exactly on the 255 limit: the tail from its first blank is 7 + 240 = 247 characters, and
  // the 8 of the name make 255. Dropping the first "@" and its follower then leaves 253. The "@"
  // inside the name must survive.
  seed("unpack_command", "at_in_name",
       counted("N@ME.ZIP") + "UNZIP -x @@ " + std::string(240, 'o'));
  // With no blank the program is empty and the whole command is the tail, giving "LHAB.LZH".
  seed("unpack_command", "no_blank", counted("B.LZH") + "LHA@");

  const char* numbers[] = {"1",          "  -1",       "$FFFF",
                           "+$1a2B",     "2147483647", "-2147483648",
                           "2147483648", "$100000000", "000000000000042",
                           "-$FFFFFFFF"};
  int n = 0;
  for (const char* number : numbers) {
    // Files are numbered by array position, number0 to number9, so inserting a value in the middle
    // renames the later seeds.
    seed("area_argument", "number" + std::to_string(n++), number);
  }

  seed("comment", "zip",
       counted("C:\\FILES\\UP\\GAME.ZIP") + counted("ZIP") + kSettings);
  seed("comment", "no_extension",
       counted("C:\\UP\\README") + counted("") +
           "comment  NOTE.EXE @\r\nCOMMENT ZIP X\r\n");
  // Two lines share the key ARJ, the first with a 205-character value, to exercise both length and
  // repetition.
  seed("comment", "long",
       counted(std::string(79, 'P')) + counted("ARJ") + "COMMENT ARJ " +
           std::string(200, 'c') + "@tail\r\nCOMMENT ARJ second");

  std::string zip = pellax::storedZip(
      {{"README.TXT", "read me\r\n"}, {"SUB/", ""}, {"SUB/A.COM", "\xc3"}});
  seed("zip_skeleton", "stored", zip);
  std::string commented = zip;
  // The end record closes with a two-byte little-endian length, so size - 2 is its low byte; 4
  // matches the "NOTE" appended below.
  commented[commented.size() - 2] = 4;  // the comment's length
  seed("zip_skeleton", "comment", commented + "NOTE");
  // Here the length stays 0, so the four extra bytes belong to no comment.
  seed("zip_skeleton", "appended", zip + "tail");
  // No entries leaves just the 22-byte end record.
  seed("zip_skeleton", "empty", pellax::storedZip({}));
  return 0;
}
