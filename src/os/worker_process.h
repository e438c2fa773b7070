// Worker processes of one run (JOBS): a child forked from PELLAX itself after
// start-up, joined to it by one socket pair over which whole messages go
// both ways.
//
// A worker shares nothing with PELLAX but what fork copies: its own memory,
// its own current directory, the open descriptors (the log among them). It
// is sent SIGTERM when PELLAX itself ends first, so no worker outlives the
// run. Messages are framed by their length, so a message is read whole or
// not at all; a send never raises SIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellax {

struct WorkerProcess {
  pid_t pid = -1;
  int socket = -1;  // PELLAX's end; -1 once closed
  bool inputEnded = false;
};

// Forks a worker that runs body with its end of the socket and then ends
// with the code body gives (without running destructors or exit handlers:
// what the worker holds open is PELLAX's too). The worker first closes the
// descriptors in closeInWorker (the other workers' sockets), gets handlers
// of its own for the interrupt signals (a wake descriptor of its own) and
// asks for SIGTERM when PELLAX ends. PELLAX becomes the subreaper of what
// its workers start, so what a killed worker leaves is found below it.
// Gives pid -1 when no process or socket could be made.
WorkerProcess startWorker(const std::function<int(int socket)>& body,
                          const std::vector<int>& closeInWorker);

// Sends one message whole; false when the other end is gone.
bool sendMessage(int socket, std::string_view message);

// Reads one whole message, waiting for it; nullopt at the other end's close
// (or a broken frame). An interrupt does not end the wait.
std::optional<std::string> receiveMessage(int socket);

// Waits until one of sockets is readable and gives the indices of the
// readable ones (a closed or failed socket counts as readable). With
// untilInterrupt, an interrupt recorded before or during the wait ends it
// too, with an empty list; so does the end of timeoutMs (-1: none).
std::vector<size_t> waitForMessages(const std::vector<int>& sockets,
                                    bool untilInterrupt, int timeoutMs = -1);

// Tells the worker there is nothing more to send it: it reads the end of
// the stream, and may still send. Nothing the second time.
void endWorkerInput(WorkerProcess& worker);

// Closes PELLAX's end of the worker's socket; nothing when it is closed
// already.
void closeWorkerSocket(WorkerProcess& worker);

// Sends the worker SIGTERM, an interrupt to it, and SIGCONT, so that a
// worker that was stopped takes it.
void interruptWorker(const WorkerProcess& worker);

// Waits for the worker to end; gives its exit code, 128 + n for a signal.
int reapWorker(WorkerProcess& worker);

// Ends a worker that PELLAX gives up on, stopped or not: SIGKILL, reaped,
// its socket closed; gives its code as reapWorker does. Then every program
// it left (they come to PELLAX, which startWorker made their subreaper) is
// killed with what it started, within the grace period; the workers in
// spared and their programs are left alone.
int killWorker(WorkerProcess& worker, const std::vector<pid_t>& spared);

// Kills what the workers that are gone left running (see killWorker),
// sparing the workers in spared; for a worker that died by itself.
void killProgramsOfGoneWorkers(const std::vector<pid_t>& spared);

}  // namespace pellax
