#include "app/interruption.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// A handler can reach nothing but globals: the request, and on Linux the
// signal that set it first (0 before).  Both are set only by the handlers,
// once, and never cleared.  On Windows the handler runs in a thread of its
// own, hence atomics rather than a sig_atomic_t; lock-free ones are safe in
// a signal handler too.
std::atomic<bool> g_requested(false);
std::atomic<int> g_signal(0);
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the request must be safe to set in a signal handler");

#ifdef _WIN32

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

#else

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnSignal(int number) {
  int none = 0;
  g_signal.compare_exchange_strong(none, number);
  g_requested.store(true);
}

#endif

}  // namespace

void CatchInterruption() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  for (int number : kSignals) {
    struct sigaction old;
    if (sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    // Every call the signal lands in goes on as if it had not come (a read,
    // a write of a report); the walk looks at the request between entries.
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(number, &action, nullptr);
  }
#endif
}

const std::atomic<bool>& InterruptionRequest() { return g_requested; }

void EndIfInterrupted() {
  if (!g_requested.load()) return;
  fflush(stdout);
#ifdef _WIN32
  exit(-1);
#else
  int number = g_signal.load();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  // The default action of each of them ends the process; should it not:
  _exit(128 + number);
#endif
}
