/*
 * Reads samples, commands and tables out of the project's documents and builds small archives for
 * tests to run them on. The README readers each take their lines from one function that loads the
 * whole file anew, then track code fences with a flag; the man page reader does the same with
 * roff's block requests. What is not found comes back empty, so it is the caller that must check.
 * Archives come from external programs run in a staging directory under the test's host, except
 * LZH, whose bytes are assembled here with their own checksums.
 */
#include "readme_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string_view>

#include "base/coding.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// Bitwise CRC-16, low bit first, starting from 0 with the reflected polynomial 0xA001. Empty data
// gives 0, and the single byte 0x01 gives 0xC0C1.
uint16_t crc16(std::string_view data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

}  // namespace

std::vector<std::string> readmeLines() {
  std::vector<std::string> lines;
  std::istringstream in(
      readFile(std::string(PELLAX_SOURCE_DIR) + "/README.md"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> codeLinesStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  bool inCode = false;
  for (const std::string& line : readmeLines()) {
    // Only a fence at the very start of a line counts; the fence line itself is never matched
    // against the prefix.
    if (line.rfind("```", 0) == 0) {
      inCode = !inCode;
      continue;
    }
    if (inCode && line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// The marker must stand outside a code block: the next fence after its line is taken as an opening
// one, so from inside a block the closing fence would start the capture.
std::string codeBlockAfter(const std::string& marker) {
  std::string block;
  bool seen = false, inCode = false;
  for (const std::string& line : readmeLines()) {
    if (!seen) {
      seen = line.find(marker) != std::string::npos;
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      if (inCode) break;
      inCode = true;
      continue;
    }
    if (inCode) block += line + "\n";
  }
  return block;
}

std::string manPageBlockAfter(const std::string& page,
                              const std::string& marker) {
  std::istringstream in(
      readFile(std::string(PELLAX_SOURCE_DIR) + "/docs/" + page));
  std::string block;
  bool seen = false, inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (!seen) {
      seen = line.find(marker) != std::string::npos;
      continue;
    }
    if (!inBlock) {
      inBlock = line == ".nf";
      continue;
    }
    if (line == ".fi") break;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '\\') {
        block += line[i];
        continue;
      }
      // Takes the character after the backslash and steps past it, so "C:\eFILES" becomes
      // "C:\FILES". A backslash that ends the line yields a zero byte and is reported as a
      // failure.
      char escaped = i + 1 < line.size() ? line[++i] : '\0';
      if (escaped == 'e') {
        block += '\\';
      } else if (escaped == '-') {
        block += '-';
      } else if (escaped != '&') {
        ADD_FAILURE() << page << ": an escape the test does not read: " << line;
      }
    }
    block += "\n";
  }
  return block;
}

std::vector<std::pair<std::string, std::string>> archiverRows() {
  // The command must begin with a slash, which keeps the table's heading and separator rows out.
  static const std::regex row(R"(^\| [^|]+ \| `([A-Z0-9]+) (/[^`]+)` \|$)");
  std::vector<std::pair<std::string, std::string>> rows;
  for (const std::string& line : readmeLines()) {
    std::smatch m;
    if (std::regex_match(line, m, row)) rows.emplace_back(m[1], m[2]);
  }
  return rows;
}

std::string lzhArchive(const std::string& name, const std::string& data) {
  std::string header = "-lh0-";
  putFixed32(&header, static_cast<uint32_t>(data.size()));
  putFixed32(&header, static_cast<uint32_t>(data.size()));
  putFixed32(&header, 0x5A210000);  // a DOS date and time
  header += '\x20';                 // attribute
  header += '\0';                   // header level
  // The name's length has to fit one byte, as must the header size below: 22 fixed bytes plus the
  // name, so 31 for EICAR.COM and at most 233 characters of name.
  header += static_cast<char>(name.size());
  header += name;
  putFixed16(&header, crc16(data));
  // The sum covers the header from the method to the CRC, without the size and sum bytes put
  // before it, so it is taken only once the header is complete.
  unsigned sum = 0;
  for (unsigned char byte : header) sum += byte;
  std::string out;
  out += static_cast<char>(header.size());
  out += static_cast<char>(sum & 0xFF);
  // The closing zero byte stands where a next header's size would, which ends the archive.
  return out + header + data + '\0';
}

bool makeArchive(HostFixture& host, const std::string& extension,
                 const std::string& relative, const std::string& member,
                 const std::string& content) {
  std::string staging = host.at("staging");
  fs::remove_all(staging);
  makeDirectories(staging);
  writeFile(staging + "/" + member, content);
  makeDirectories(fs::path(host.at(relative)).parent_path().string());
  std::string target = host.at(relative);
  std::string command;
  if (extension == "ZIP" || extension == "RAR") {
    command = "/usr/bin/zip -q " + target + " " + member;
  } else if (extension == "7Z" || extension == "WIM") {
    command = "/usr/bin/7z a -bd " +
              std::string(extension == "WIM" ? "-twim " : "") + target + " " +
              member + " >/dev/null";
  } else if (extension == "CAB") {
    command = "/usr/bin/gcab -c " + target + " " + member;
  } else if (extension == "ARC") {
    // nomarch cannot make one; arc can.
    command = "/usr/bin/arc a " + target + " " + member +
              " >/dev/null && chmod 644 " + target;
  } else if (extension == "ARJ") {
    command = "/usr/bin/arj a -y " + target + " " + member + " >/dev/null";
  } else if (extension == "LZH") {
    writeFile(target, lzhArchive(member, content));
    fs::remove_all(staging);
    return true;
  } else {
    return false;
  }
  // Running inside staging lets the tools store the bare member name, without directories.
  RunResult made =
      host.run({"/bin/sh", "-c", "cd " + staging + " && " + command});
  EXPECT_EQ(made.exitCode, 0) << made.output;
  fs::remove_all(staging);
  return made.exitCode == 0;
}

}  // namespace pellax::testing
