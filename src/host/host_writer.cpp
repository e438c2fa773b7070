/*
 * Turns a parsed host description into the bytes of the host's files and then writes them.
 * Building touches no file, and writing starts only when all bytes are ready. Named fields are set
 * first and raw bytes are laid over them, so raw bytes win. Directories are created before the
 * files that need them.
 */
#include "host/host_writer.h"

#include <cstddef>
#include <memory>

#include "base/separators.h"
#include "config/host_config.h"
#include "config/host_records.h"
#include "dos/env.h"
#include "filebase/description_import.h"
#include "filebase/file_records.h"

namespace pellax {
namespace {

// Each range must already fit inside the record. Where two overlap, the later one wins.
void applyRaw(char* record, const std::vector<RawBytes>& raw) {
  for (const RawBytes& r : raw) r.bytes.copy(record + r.offset, r.bytes.size());
}

template <typename Record>
void applyRecordRaw(std::string* file, const std::vector<RecordBytes>& raw) {
  // Records are numbered from 0, so record 1 with offset 20 lands at kSize + 20. The record must
  // exist by now, so this runs after all have been appended.
  for (const RecordBytes& r : raw) {
    r.raw.bytes.copy(file->data() + r.record * Record::kSize + r.raw.offset,
                     r.raw.bytes.size());
  }
}

HostFiles::Database buildDatabase(uint16_t area, const AreaDatabase* database) {
  HostFiles::Database files;
  files.area = area;
  if (database == nullptr) return files;
  for (const DatabaseItem& item : database->items) {
    // Text items add bytes to the text file without a record, and so move the descriptions after
    // them.
    if (item.kind == DatabaseItem::Kind::kText) {
      files.text += item.text;
      continue;
    }
    int32_t offset = item.fixedOffset.value_or(-1);
    if (item.description) {
      // The offset is the text's length before the description is added, and it replaces a fixed
      // one. With 37 bytes already there, the description starts at 37.
      offset = static_cast<int32_t>(files.text.size());
      for (const std::string& line : *item.description) {
        files.text += line;
        files.text += "\r\n";
      }
      files.text += std::string_view(" \0", 2);
    }
    FileHeaderRecord header;
    header.setFileName(item.fileName);
    header.setDescriptionOffset(offset);
    files.header.append(header.bytes());
    FileIndexRecord index;
    index.setFileName(item.fileName);
    index.setDescriptionOffset(offset);
    files.index.append(index.bytes());
  }
  applyRecordRaw<FileHeaderRecord>(&files.header, database->headerRaw);
  applyRecordRaw<FileIndexRecord>(&files.index, database->indexRaw);
  return files;
}

void writeWhole(Env& env, const std::string& dosPath, std::string_view bytes) {
  std::unique_ptr<File> file = env.openFile(dosPath, OpenMode::kCreate);
  file->write(bytes.data(), bytes.size());
  file->close();
}

}  // namespace

HostFiles buildHostFiles(const HostDescription& description) {
  HostFiles files;
  HostConfigRecord config;
  if (description.hasFileBase) {
    config.setFileBaseDirectory(description.fileBaseDirectory);
  }
  for (size_t i = 0; i < description.archivers.size(); ++i) {
    const DescribedArchiver& archiver = description.archivers[i];
    config.setArchiver(static_cast<int>(i) + 1, archiver.extension,
                       archiver.unpackCommand);
  }
  applyRaw(config.data(), description.configRaw);
  files.config = std::string(config.bytes());

  for (size_t i = 0; i < description.areas.size(); ++i) {
    const DescribedArea& area = description.areas[i];
    FileAreaRecord record;
    record.setAreaPath(area.path);
    applyRaw(record.data(), area.raw);
    files.areas.append(record.bytes());
    if (!description.hasFileBase) continue;
    // The description holds at most kLastArea areas.
    auto number = static_cast<uint16_t>(i + 1);
    auto found = description.databases.find(number);
    // An area with neither path nor database items gets no database; one with just a path gets
    // empty files through the null pointer below.
    if (found == description.databases.end() && area.path.empty()) continue;
    files.databases.push_back(buildDatabase(
        number,
        found == description.databases.end() ? nullptr : &found->second));
  }
  return files;
}

void makeDirectories(Env& env, std::string_view dosPath) {
  // Tries each prefix that ends before a separator, then the whole path: "C:\RA\FDB" gives "C:",
  // "C:\RA" and "C:\RA\FDB". Parents come first, so a new directory has a place to go.
  for (size_t end = 0; end <= dosPath.size(); ++end) {
    if (end < dosPath.size() && !isSeparator(dosPath[end])) continue;
    std::string_view prefix = dosPath.substr(0, end);
    // Skips prefixes that name no new directory: an empty one, one ending in a separator (from
    // doubled or trailing separators) and a bare drive.
    bool bare = prefix.empty() || isSeparator(prefix.back()) ||
                (prefix.size() == 2 && prefix[1] == ':');
    if (!bare && !env.directoryExists(prefix)) env.makeDirectory(prefix);
  }
}

std::vector<std::string> writeHost(Env& env,
                                   const HostDescription& description) {
  HostFiles files = buildHostFiles(description);
  std::vector<std::string> written;
  auto write = [&](const std::string& dosPath, std::string_view bytes) {
    writeWhole(env, dosPath, bytes);
    written.push_back(dosPath);
  };
  std::string ra = env.getVariable("RA");
  if (!ra.empty()) makeDirectories(env, ra);
  write(hostFilePath(env, "config.ra"), files.config);
  write(hostFilePath(env, "files.ra"), files.areas);
  // Databases are built only when a file base was described, so the directory used below comes
  // from the description.
  if (files.databases.empty()) return written;
  const std::string& base = description.fileBaseDirectory;
  for (std::string_view kind : {"HDR", "IDX", "TXT"}) {
    makeDirectories(env, base + "\\" + std::string(kind));
  }
  for (const HostFiles::Database& database : files.databases) {
    std::string name = fileDatabaseName(database.area);
    write(headerFilePath(base, name), database.header);
    write(indexFilePath(base, name), database.index);
    write(textFilePath(base, name), database.text);
  }
  return written;
}

bool isDriveRoot(std::string_view dosPath) {
  // "C:\" shrinks to "C:" and counts as a root; "C:\RA\" shrinks to "C:\RA" and does not.
  while (!dosPath.empty() && isSeparator(dosPath.back())) {
    dosPath.remove_suffix(1);
  }
  return dosPath.empty() || (dosPath.size() == 2 && dosPath[1] == ':');
}

}  // namespace pellax
