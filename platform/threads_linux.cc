// Threads on Linux: the C++ library's, and the cores this process may use
// from its CPU affinity and its cgroup's CPU quota.
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "platform/threads.h"

void TakeLock(ThreadLock* lock) {
  // Locks here are held for a few hundred instructions at most: a thread
  // that finds one taken tries again for a while before it sleeps, since
  // going to sleep and being woken costs two calls of the system, more
  // than the wait.
  for (int tries = 0; tries < 64; tries++) {
    if (lock->mutex.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock->mutex.lock();
}
void DropLock(ThreadLock* lock) { lock->mutex.unlock(); }

void AwaitSignal(ThreadSignal* signal, ThreadLock* lock) {
  std::unique_lock<std::mutex> held(lock->mutex, std::adopt_lock);
  signal->signal.wait(held);
  held.release();
}

void GiveSignal(ThreadSignal* signal) { signal->signal.notify_one(); }
void GiveSignalToAll(ThreadSignal* signal) { signal->signal.notify_all(); }

bool StartThread(Thread* thread, void (*run)(void* argument), void* argument) {
  // The library says that it could not start one by throwing: nothing of
  // it escapes here.
  try {
    thread->thread = std::thread(run, argument);
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void JoinThread(Thread* thread) {
  if (thread->thread.joinable()) thread->thread.join();
}

namespace {

// The CPUs of this process's affinity mask; 0 when it can't be read.
int AffinityCores() {
  // A set for as many CPUs as the system may have, grown while the
  // system says it is too small.
  for (size_t cpus = 1024; cpus <= (1u << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    int got = sched_getaffinity(0, size, set);
    int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    bool tooSmall = got != 0 && errno == EINVAL;
    CPU_FREE(set);
    if (!tooSmall) return count;
  }
  return 0;
}

// The cores that the cgroup v2 quota "QUOTA PERIOD" of the file at path
// allows (rounded up); 0 when it sets none ("max") or can't be read.
int QuotaCores(const std::string& path) {
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return 0;
  char quota[32] = {};
  unsigned long long period = 0;
  int fields = fscanf(file, "%31s %llu", quota, &period);
  fclose(file);
  if (fields != 2 || period == 0 || strcmp(quota, "max") == 0) return 0;
  char* end = nullptr;
  unsigned long long microseconds = strtoull(quota, &end, 10);
  if (end == quota || *end != '\0' || microseconds == 0) return 0;
  unsigned long long cores = (microseconds + period - 1) / period;
  return cores > 1u << 20 ? 1 << 20 : static_cast<int>(cores);
}

// The smallest quota of this process's cgroup v2 and its ancestors
// (/proc/self/cgroup's line "0::PATH", under /sys/fs/cgroup); 0 when none
// is set.
int CgroupCores() {
  FILE* file = fopen("/proc/self/cgroup", "re");
  if (file == nullptr) return 0;
  char line[4096];
  std::string group;
  bool found = false;
  while (fgets(line, sizeof line, file) != nullptr) {
    if (strncmp(line, "0::", 3) != 0) continue;
    group = line + 3;
    while (!group.empty() && (group.back() == '\n' || group.back() == '\r')) group.pop_back();
    found = true;
    break;
  }
  fclose(file);
  if (!found || group.empty() || group[0] != '/') return 0;
  int least = 0;
  while (true) {
    int cores = QuotaCores("/sys/fs/cgroup" + (group == "/" ? std::string() : group) + "/cpu.max");
    if (cores > 0 && (least == 0 || cores < least)) least = cores;
    if (group == "/") break;
    size_t slash = group.rfind('/');
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
  return least;
}

}  // namespace

int CoresAvailable() {
  int cores = AffinityCores();
  if (cores <= 0) cores = 1;
  int quota = 0;
  try {
    quota = CgroupCores();
  } catch (const std::bad_alloc&) {
    quota = 0;  // the paths could not be had: no quota known
  }
  if (quota > 0 && quota < cores) cores = quota;
  return cores;
}
