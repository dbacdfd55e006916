// The run's interruption on Windows (platform.h): Ctrl+C, Ctrl+Break and
// the closing of the console only ask for the run to end, and the process
// then ends with status -1.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace {

// The request, set only by the handler (which the system calls in a thread
// of its own), once, and never cleared: a global, as nothing else reaches
// a handler.
std::atomic<bool> g_requested(false);

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    g_requested.store(true);
    return TRUE;
  }
  if (event == CTRL_CLOSE_EVENT) {
    // The system ends the process as soon as this returns: it waits here
    // for the main thread, which ends the process once the reports are
    // closed (or the system does, at its own time limit).
    g_requested.store(true);
    Sleep(INFINITE);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void CatchInterruption() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

const std::atomic<bool>& InterruptionRequest() { return g_requested; }

void EndIfInterrupted() {
  if (!g_requested.load()) return;
  fflush(stdout);
  exit(-1);
}
