/*
 * Turns the host's binary files into console lines, opening them for reading only. Both reports
 * start from the config record, whose file-base directory leads on to an area's header, index and
 * text files. Whole files are loaded as bytes and cut into fixed-size records, and the offset in a
 * header record is then followed into the text. No state is kept between calls. The index is only
 * compared with the headers, never used to find a description.
 */
#include "host/host_show.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "config/host_config.h"
#include "config/host_records.h"
#include "dos/env.h"
#include "filebase/description_import.h"
#include "filebase/file_records.h"

namespace pellax {
namespace {

// "PATH [NATIVE]", the way fatal reports name a path.
std::string mapped(Env& env, std::string_view dosPath) {
  std::string native = env.nativePath(dosPath);
  std::string text(dosPath);
  text += native.empty() ? " [unmapped drive]" : " [" + native + "]";
  return text;
}

const char* existence(bool exists) { return exists ? " exists" : " missing"; }

HostConfigRecord readConfig(Env& env) {
  HostConfigRecord config;
  std::unique_ptr<File> file =
      env.openFile(hostFilePath(env, "config.ra"), OpenMode::kRead);
  file->readRecord(0, config.data(), HostConfigRecord::kSize);
  file->close();
  return config;
}

std::string archiverLine(Env& env, const HostConfigRecord& config, int k) {
  std::string line = "archiver " + std::to_string(k) + ":";
  std::string extension = config.archiverExtension(k);
  std::string command = config.unpackCommand(k);
  // An entry counts as empty only when both fields are; with a command alone it is still listed,
  // with "-" as its extension.
  if (extension.empty() && command.empty()) return line + " empty";
  line += ' ';
  line += extension.empty() ? "-" : extension;
  line += " \"" + command + "\"";
  // The program is the text before the first blank: "/usr/bin/unzip -o -qq @" gives
  // "/usr/bin/unzip". Without a blank no program is named and no file is looked up.
  size_t blank = command.find(' ');
  if (blank == std::string::npos) return line + " no program (no blank)";
  std::string program = command.substr(0, blank);
  line += " program " + mapped(env, program);
  return line + existence(env.fileExists(program));
}

template <typename Record>
std::vector<Record> records(std::string_view bytes) {
  // Integer division drops a partial record at the end, so two and a half records give 2. Callers
  // work out the remainder themselves to report it.
  std::vector<Record> result(bytes.size() / Record::kSize);
  for (size_t i = 0; i < result.size(); ++i) {
    bytes.substr(i * Record::kSize, Record::kSize)
        .copy(result[i].data(), Record::kSize);
  }
  return result;
}

std::string recordText(std::string_view label, size_t k, std::string_view name,
                       int32_t offset) {
  return std::string(label) + " " + std::to_string(k) + ": " +
         std::string(name) + " offset " + std::to_string(offset);
}

}  // namespace

StoredDescription storedDescriptionAt(std::string_view text, int32_t offset) {
  StoredDescription description;
  if (offset == -1) return description;
  // An offset equal to the text's size is let through: it leaves an empty rest and ends as
  // kUnterminated with no lines.
  if (offset < 0 || static_cast<uint64_t>(offset) > text.size()) {
    description.status = StoredDescription::Status::kOutside;
    return description;
  }
  std::string_view rest = text.substr(static_cast<size_t>(offset));
  while (true) {
    // The terminator counts only at the start of a line; a blank and a zero byte inside a line are
    // ordinary text. The length 2 is given because the literal would otherwise end at its zero
    // byte and match every line that starts with a blank.
    if (rest.starts_with(std::string_view(" \0", 2))) {
      description.status = StoredDescription::Status::kComplete;
      return description;
    }
    size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) {
      // Text after the last CR LF is kept as a line: "X\r\nY" gives "X" and "Y".
      if (!rest.empty()) description.lines.emplace_back(rest);
      description.status = StoredDescription::Status::kUnterminated;
      return description;
    }
    description.lines.emplace_back(rest.substr(0, end));
    // At least the two bytes of the CR LF go each time, so the loop ends.
    rest.remove_prefix(end + 2);
  }
}

std::string readWholeFile(Env& env, std::string_view dosPath) {
  std::unique_ptr<File> file = env.openFile(dosPath, OpenMode::kRead);
  std::string bytes;
  // A read of 0 bytes ends the loop. Appending by count keeps zero bytes, which the description
  // terminator contains.
  char buffer[8192];
  while (size_t n = file->read(buffer, sizeof buffer)) bytes.append(buffer, n);
  file->close();
  return bytes;
}

std::string readFileBaseDirectory(Env& env) {
  return readConfig(env).fileBaseDirectory();
}

std::vector<std::string> hostReport(Env& env) {
  std::vector<std::string> lines;
  std::string configPath = hostFilePath(env, "config.ra");
  HostConfigRecord config = readConfig(env);
  lines.push_back("config.ra: " + mapped(env, configPath));
  std::string base = config.fileBaseDirectory();
  lines.push_back(base.empty() ? std::string("file base: none")
                               : "file base: " + mapped(env, base) +
                                     existence(env.directoryExists(base)));
  // Archiver numbers start at 1. Empty entries are listed too, so the lines after them keep their
  // positions.
  for (int k = 1; k <= HostConfigRecord::kArchiverCount; ++k) {
    lines.push_back(archiverLine(env, config, k));
  }

  std::string areasPath = hostFilePath(env, "files.ra");
  std::string areaBytes = readWholeFile(env, areasPath);
  std::vector<FileAreaRecord> areas = records<FileAreaRecord>(areaBytes);
  lines.push_back("files.ra: " + mapped(env, areasPath) + " " +
                  std::to_string(areas.size()) + " areas");
  for (size_t i = 0; i < areas.size(); ++i) {
    std::string line = "area " + std::to_string(i + 1) + ": ";
    std::string path = areas[i].areaPath();
    if (path.empty()) {
      line += "no path";
    } else {
      line += mapped(env, path) + existence(env.directoryExists(path));
    }
    lines.push_back(line);
  }
  // The remainder is what records() left out above; a whole number of records gives 0 and no line.
  if (size_t partial = areaBytes.size() % FileAreaRecord::kSize) {
    lines.push_back("files.ra ends in a partial record of " +
                    std::to_string(partial) + " bytes");
  }
  return lines;
}

namespace {

// The lines of header record k: its name and offset, the description it
// points at in text (of the database name), what is wrong with that, and
// how index (nullptr: none) differs from it.
void describeRecord(size_t k, const FileHeaderRecord& header,
                    const FileIndexRecord* index, const std::string& text,
                    const std::string& name, std::vector<std::string>* lines) {
  int32_t offset = header.descriptionOffset();
  std::string line = recordText("record", k, header.fileName(), offset);
  StoredDescription description = storedDescriptionAt(text, offset);
  if (description.status == StoredDescription::Status::kNone) {
    line += ", no description";
  }
  lines->push_back(line);
  for (const std::string& textLine : description.lines) {
    lines->push_back("  | " + textLine);
  }
  if (description.status == StoredDescription::Status::kOutside) {
    lines->push_back("  offset outside " + name + ".TXT");
  } else if (description.status == StoredDescription::Status::kUnterminated) {
    lines->push_back("  no 0x20 0x00 terminator before the end of " + name +
                     ".TXT");
  }
  // Header and index are matched by position, not by name; a difference in either field prints the
  // index record's own values.
  if (index == nullptr) {
    lines->push_back("  no index record");
  } else if (index->fileName() != header.fileName() ||
             index->descriptionOffset() != offset) {
    lines->push_back("  " +
                     recordText("index record", k, index->fileName(),
                                index->descriptionOffset()) +
                     " differs");
  }
}

}  // namespace

// All three database files are read before the first line is made, so one unreadable file means no
// report at all.
std::vector<std::string> fileReport(Env& env, uint16_t area) {
  std::string base = readFileBaseDirectory(env);
  std::string name = fileDatabaseName(area);
  std::string headerBytes = readWholeFile(env, headerFilePath(base, name));
  std::string indexBytes = readWholeFile(env, indexFilePath(base, name));
  std::string text = readWholeFile(env, textFilePath(base, name));
  std::vector<FileHeaderRecord> headers =
      records<FileHeaderRecord>(headerBytes);
  std::vector<FileIndexRecord> indexes = records<FileIndexRecord>(indexBytes);

  std::vector<std::string> lines;
  lines.push_back(name + " in " + base + ": " + std::to_string(headers.size()) +
                  " header records, " + std::to_string(indexes.size()) +
                  " index records, " + std::to_string(text.size()) +
                  " text bytes");
  auto notePartial = [&](const std::string& bytes, size_t size,
                         const char* kind) {
    if (size_t partial = bytes.size() % size) {
      lines.push_back(name + kind + " ends in a partial record of " +
                      std::to_string(partial) + " bytes");
    }
  };
  notePartial(headerBytes, FileHeaderRecord::kSize, ".HDR");
  notePartial(indexBytes, FileIndexRecord::kSize, ".IDX");

  // Runs to the longer of the two counts, so surplus records on either side are shown. With 2
  // headers and 3 index records, k = 2 has no header, and its description is not looked up.
  for (size_t k = 0; k < std::max(headers.size(), indexes.size()); ++k) {
    if (k >= headers.size()) {
      lines.push_back(recordText("index record", k, indexes[k].fileName(),
                                 indexes[k].descriptionOffset()) +
                      " has no header record");
      continue;
    }
    describeRecord(k, headers[k], k < indexes.size() ? &indexes[k] : nullptr,
                   text, name, &lines);
  }
  return lines;
}

}  // namespace pellax
