// Threads on Windows: the system's own (no thread library of the C++
// runtime is linked), and the cores this process may use from its
// affinity mask and its job object's CPU rate.
#include <new>

#include "platform/threads.h"

void TakeLock(ThreadLock* lock) { AcquireSRWLockExclusive(&lock->lock); }
// The system's slim locks try again for a while before they sleep; tried
// longer here (as on Linux) they were no faster under Wine.
void TakeLockAwake(ThreadLock* lock) { AcquireSRWLockExclusive(&lock->lock); }
void DropLock(ThreadLock* lock) { ReleaseSRWLockExclusive(&lock->lock); }

void AwaitSignal(ThreadSignal* signal, ThreadLock* lock) {
  SleepConditionVariableSRW(&signal->signal, &lock->lock, INFINITE, 0);
}

void GiveSignal(ThreadSignal* signal) { WakeConditionVariable(&signal->signal); }
void GiveSignalToAll(ThreadSignal* signal) { WakeAllConditionVariable(&signal->signal); }

namespace {

// What a thread is started with: the function and its argument.
struct Start {
  void (*run)(void*);
  void* argument;
};

DWORD WINAPI RunThread(LPVOID start) {
  Start what = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  what.run(what.argument);
  return 0;
}

int CountBits(DWORD_PTR mask) {
  int count = 0;
  for (; mask != 0; mask &= mask - 1) count++;
  return count;
}

}  // namespace

bool StartThread(Thread* thread, void (*run)(void* argument), void* argument) {
  Start* start = new (std::nothrow) Start{run, argument};
  if (start == nullptr) return false;
  HANDLE handle = CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (handle == nullptr) {
    delete start;
    return false;
  }
  thread->handle = handle;
  return true;
}

void JoinThread(Thread* thread) {
  if (thread->handle == nullptr) return;
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  thread->handle = nullptr;
}

int CoresAvailable() {
  DWORD_PTR process = 0, system = 0;
  int cores = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) cores = CountBits(process);
  if (cores <= 0) cores = 1;
  // A job's hard cap on the CPU time of its processes, in hundredths of a
  // percent of all the system's processors.
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate = {};
  if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                nullptr) &&
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) != 0 &&
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0 && rate.CpuRate > 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    unsigned long long all = info.dwNumberOfProcessors;
    unsigned long long allowed = (rate.CpuRate * all + 9999) / 10000;
    if (allowed == 0) allowed = 1;
    if (allowed < static_cast<unsigned long long>(cores)) cores = static_cast<int>(allowed);
  }
  return cores;
}
