// JOBS: the files of an area run worked by several worker processes at once.
//
// PELLAX works in its current directory, the work directory, and starts its
// programs there, so the workers are processes, forked from PELLAX after
// start-up. Worker 1 works in WORKDIR itself; worker k (2 to 64) in the
// directory beside it whose name is WORKDIR's last name part with ".k" as
// its extension (C:\WORK gives C:\WORK.2, C:\WORK.3...; C:\TMP\SCAN.DIR
// gives C:\TMP\SCAN.2). Each is made by PELLAX (mode 0700) when its worker
// first starts, so only workers that get a file have one, and kept for the
// next run, which finds it recorded as used. It is taken as WORKDIR is:
// refused at start-up where its emptying would hurt the host, and refused
// there too when anything but nothing or a directory the record names stands
// under its name (a symbolic link, a file, a directory PELLAX never made);
// entered without following a link, locked for the run (a second run with
// the same WORKDIR waits), admitted only when made now or recorded as used
// (work_directory_use.h; no file is handed out before every worker's
// directory is admitted), and emptied before its first file and after every
// file.
//
// PELLAX itself hands out the files in walk order and counts what the
// workers send back over their sockets: one log (each worker writes a file's
// lines in one append write when the file is done), one console, one
// summary. A single upload never uses workers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/host_records.h"
#include "run/session.h"

namespace pellax {

// The highest JOBS.
constexpr int kMaxJobs = kMaxSettingsJobs;

// The work directory of worker k (2 and up) for the work directory workDir:
// workDir's last name part with ".k" as its extension.
std::string workerDirectoryOf(std::string_view workDir, int k);

// Start-up, before the work directory is entered: with session.jobs above 1
// in an area run, fills session.workerDirectories (workers 2 to jobs, as
// absolute paths) and refuses each as WORKDIR is refused
// (refuseHostWorkDirectory) and where it is not PELLAX's
// (refuseForeignWorkerDirectory); sets session.jobs to 1 for any other run.
// Fatal (99) for a worker directory that would be WORKDIR itself.
void prepareWorkerDirectories(Session& session,
                              const std::string& settingsPath);

// Works the files of one listing with up to session.jobs workers, as
// workFiles does one at a time: without goOn (NOSTOP) no file is handed out
// after the first that failed, the files under way finish, and the tally
// then holds the first failure in walk order as its first failed file and
// its verdict; with goOn every file is worked and the gravest verdict wins.
// A RunEnd in a worker (an interrupt among them) ends the handing out; once
// every worker has ended it is thrown here, with the closing block naming
// that worker's file. An interrupt of PELLAX is passed to every worker.
// Gives false when the walk must stop.
bool workFilesInParallel(Session& session,
                         const std::vector<std::string>& names,
                         const FileAreaRecord& record, bool listedArea,
                         bool goOn);

}  // namespace pellax
