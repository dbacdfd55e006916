// Threads on Linux: the C++ library's, and the cores this process may use
// from its CPU affinity and its cgroups' CPU quotas (cgroup_linux.h).
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <system_error>

#include "platform/cgroup_linux.h"
#include "platform/files_linux.h"
#include "platform/threads.h"

namespace {

// Takes lock, trying again up to tries times (with a pause between tries)
// before the thread sleeps on it.  Locks here are held for a few hundred
// instructions at most: going to sleep and being woken costs two calls of
// the system, more than the wait.
void TakeLockTrying(ThreadLock* lock, int tries) {
  for (int tried = 0; tried < tries; tried++) {
    if (lock->mutex.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock->mutex.lock();
}

}  // namespace

// Some microseconds.
void TakeLock(ThreadLock* lock) { TakeLockTrying(lock, 256); }

// Some tens of microseconds: with a thread per core taking the reader's
// lock in turn, the reader's thread, which every worker waits on, slept
// on it after a shorter try (64); the workers, tried as long, spent their
// time trying (four times the CPU time on a directory of a million
// files), and the run took longer.
void TakeLockAwake(ThreadLock* lock) { TakeLockTrying(lock, 1024); }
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

// Up to limit bytes from the start of the regular file at path into
// *text; false when it can't be opened as one or read.
bool ReadFileStart(const char* path, size_t limit, std::string* text) {
  text->clear();
  // Known to be a regular file before it is opened: nothing put in its
  // place (a device node, a named pipe) is opened.
  int fd = OpenRegularOfAnyFileSystem(path);
  if (fd < 0) return false;
  bool ok = true;
  char buffer[4096];
  int interruptions = 0;
  while (ok && text->size() < limit) {
    size_t wanted = limit - text->size() < sizeof buffer ? limit - text->size() : sizeof buffer;
    ssize_t got = read(fd, buffer, wanted);
    if (got > 0) {
      text->append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR || ++interruptions > 100) {
      ok = false;
    }
  }
  close(fd);
  return ok;
}

// A cgroup's quota file, for CgroupQuotaCores: a line of a few numbers.
bool ReadQuotaFile(const std::string& path, std::string* text, void* /*context*/) {
  return ReadFileStart(path.c_str(), 4096, text);
}

// The least cores the CPU quotas of this process's cgroups allow
// (cgroup_linux.h), from the system's texts; 0 when none is set or none
// can be told (no /proc).  The texts are read up to 64 KiB: the cgroup
// mounts come early in mountinfo (they are made at boot), and only whole
// lines are read.
int CgroupCores() {
  const size_t kLimit = 64 * 1024;
  std::string mountinfo;
  std::string cgroups;
  if (!ReadFileStart("/proc/self/mountinfo", kLimit, &mountinfo) ||
      !ReadFileStart("/proc/self/cgroup", kLimit, &cgroups)) {
    return 0;
  }
  return CgroupQuotaCores(mountinfo, cgroups, ReadQuotaFile, nullptr);
}

}  // namespace

int CoresAvailable() {
  int cores = AffinityCores();
  if (cores <= 0) cores = 1;
  int quota = 0;
  try {
    quota = CgroupCores();
  } catch (const std::bad_alloc&) {
    quota = 0;  // the texts could not be had: no quota known
  }
  if (quota > 0 && quota < cores) cores = quota;
  return cores;
}
