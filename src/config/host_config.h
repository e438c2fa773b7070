// The host's configuration for one file: the unpack command for its
// extension, the file database's directory, and the number of the file area
// its directory belongs to (or the one the command line names).
//
// Both host files live in the directory named by the RA variable and are
// read anew on every call, so a change to them takes effect at the next
// file; with a HostRecordCache, config.ra is opened and read only when its
// stamp shows it may have changed since (config/reread_rule.h).
// Both are opened for reading and writing, as the host opens them, although
// nothing is ever written: a host file that may not be written makes the open
// fail, which is fatal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/command_line.h"
#include "config/host_records.h"
#include "config/reread_rule.h"
#include "dos/env.h"

namespace pellax {

// What one call gives; every call overwrites all of it.
struct HostConfiguration {
  std::string unpackProgram;
  std::string unpackTail;
  // Set by chooseUnpackerByContent (run/nested_unpack.h): the second entry
  // that unpacks the upload, and the container type no entry opens.
  std::string alsoExtension;
  std::string unopenedType;
  std::string fileBaseDirectory;
  uint16_t areaNumber = 0;
  HostConfigRecord record;  // config.ra's first 6331 bytes, whole
};

// config.ra's first record as last read, for a run that works many files.
struct HostRecordCache {
  RereadRule rule;
  HostConfigRecord record;
};

// The RA variable's value + "\" + fileName, its first 79 characters (the
// root of the current drive when RA is unset or empty).
std::string hostFilePath(Env& env, std::string_view fileName);

// Opens the host file at hostFilePath for reading only: PELLAX never writes
// config.ra or files.ra, so the run user needs no right to. Fatal; when RA is
// unset the report says so and how to mend it.
std::unique_ptr<File> openHostFile(Env& env, std::string_view fileName);

// An area number as written on the command line: leading blanks, an optional
// "+" or "-", then decimal digits or "$" and hexadecimal digits (either
// case). The low 16 bits of the number, so "-1" gives 65535. Anything that is
// not wholly such a number, an empty text, a decimal number outside the
// signed 32-bit range and a hexadecimal one of more than 32 bits give 0.
uint16_t readAreaArgument(std::string_view argument);

// Step 4 of loadHostConfiguration over files.ra opened as files: the number
// (from 1) of the first record whose areaPath equals directory, the last
// record's number when none does. Fatal (100) for an empty files.ra or a
// partial last record that the lookup reaches.
uint16_t lookUpArea(File& files, std::string_view directory);

// Fills *out for one file, in this order:
// 1. opens config.ra, reads its first record whole (a shorter file is error
//    100) and copies it and its fileBaseDirectory; with a cache, the file is
//    opened and read only when the rule of the cache says so, and the
//    record taken from the cache otherwise;
// 2. chooses the archiver for extension (chooseArchiver) and builds the
//    unpack command for insertName (buildUnpackCommand); closes config.ra;
// 3. when argument 1, upper-cased, is "AREA": areaNumber is
//    readAreaArgument(argument 2) and files.ra is not opened;
// 4. otherwise areaNumber is the number (counted from 1) of the first
//    files.ra record whose areaPath equals directory (same length, same
//    bytes). The lookup stops at the last record without comparing it, so
//    no match gives the last record's number. A files.ra that is empty, or
//    whose partial last record the lookup reaches, is error 100. Without
//    withArea (for a file of a walk that knows its area) neither 3 nor 4
//    is done: areaNumber is 0 and files.ra is not opened.
// Every failed file operation is fatal (RunEnd).
void loadHostConfiguration(Env& env, const CommandLine& commandLine,
                           std::string_view extension,
                           std::string_view insertName,
                           std::string_view directory, HostConfiguration* out,
                           HostRecordCache* cache = nullptr,
                           bool withArea = true);

}  // namespace pellax
