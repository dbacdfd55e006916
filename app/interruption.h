// The run's interruption: SIGINT, SIGTERM and SIGHUP on Linux, Ctrl+C,
// Ctrl+Break and the closing of the console on Windows, each only asking
// for the run to end.  The walk ends at the next entry boundary, run
// control closes both reports, and the process then ends as the signal
// would have ended it.
#ifndef FILETALLY_APP_INTERRUPTION_H_
#define FILETALLY_APP_INTERRUPTION_H_

#include <atomic>

// From now on those signals (events) only set the request that
// InterruptionRequest gives; a signal that the process was started with
// ignored (under nohup, in a background job) stays ignored.  A call again
// changes nothing.
void CatchInterruption();

// Set once the first of them came, never cleared; read between entries.
const std::atomic<bool>& InterruptionRequest();

// When one of them came, ends the process as it would have ended it
// uncaught, after flushing standard output: on Linux by the signal's own
// default action (so that a shell sees the signal), on Windows with status
// -1.  Otherwise returns.
void EndIfInterrupted();

#endif  // FILETALLY_APP_INTERRUPTION_H_
