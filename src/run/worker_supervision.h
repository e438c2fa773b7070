// JOBS: PELLAX's side of a parallel walk. It starts the workers, hands out
// the files in walk order, counts what the workers send back, and gives up
// on a worker that is lost: one that died, and one that keeps its file past
// the bound worker_watch.h sets, which is killed.
//
// A file whose worker is lost is named on the console, in the log and in
// the per-file report as not checked, and counted worked:
//   - lost past FILETIMEOUT in its test: it fails as damaged with the
//     FILETIMEOUT word (120), and with NOSTOP a worker is started in the
//     killed one's place;
//   - died, or hung after its test: an error (162) that ends the walk, no
//     file handed out after it;
//   - not ended within the grace of an interrupt: interrupted (255).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/host_records.h"
#include "os/workers.h"
#include "run/session.h"

namespace pellax {

// What worker k (from 1) runs, given its end of the channel; restarted: it
// is started in the place of one that was killed. Gives its exit code.
using WorkerMain = std::function<int(int k, bool restarted, WorkerLink& link)>;

// Works the files of names with up to session.jobs workers started through
// workers, each running main, as workFilesInParallel (parallel_walk.h) says;
// record: the area the files are in. The clock of the bounds is
// session.env's monotonic clock. Gives false when the walk must stop.
bool superviseWorkers(Session& session, Workers& workers,
                      const WorkerMain& main,
                      const std::vector<std::string>& names,
                      const FileAreaRecord& record, bool goOn);

}  // namespace pellax
