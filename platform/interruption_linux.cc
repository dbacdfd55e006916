// The run's interruption on Linux (platform.h): SIGINT, SIGTERM and SIGHUP
// only ask for the run to end, and the process then ends by the signal.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/platform.h"

namespace {

// A handler can reach nothing but globals: the request, and the signal
// that set it first (0 before).  Both are set only by the handler, once,
// and never cleared; lock-free atomics are safe in a signal handler.
std::atomic<bool> g_requested(false);
std::atomic<int> g_signal(0);
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the request must be safe to set in a signal handler");

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnSignal(int number) {
  int none = 0;
  g_signal.compare_exchange_strong(none, number);
  g_requested.store(true);
}

}  // namespace

void CatchInterruption() {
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
}

const std::atomic<bool>& InterruptionRequest() { return g_requested; }

void EndIfInterrupted() {
  if (!g_requested.load()) return;
  fflush(stdout);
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
}
