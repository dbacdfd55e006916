// Threads, their locks and their signals, and the cores this process may
// use: the few services the reader of entries needs to share its work
// among threads (reading/crew.h), the only part of Filetally that starts
// any.  On Linux the C++ library's threads (threads_linux.cc); on Windows
// the system's own (threads_win32.cc), so that the program needs no thread
// library beside the system's.
#ifndef FILETALLY_PLATFORM_THREADS_H_
#define FILETALLY_PLATFORM_THREADS_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

// A lock that one thread holds at a time.
struct ThreadLock {
#ifdef _WIN32
  SRWLOCK lock = SRWLOCK_INIT;
#else
  std::mutex mutex;
#endif
};

// What threads that hold a lock wait on until another one signals.
struct ThreadSignal {
#ifdef _WIN32
  CONDITION_VARIABLE signal = CONDITION_VARIABLE_INIT;
#else
  std::condition_variable signal;
#endif
};

// A thread started by StartThread, until JoinThread.
struct Thread {
#ifdef _WIN32
  HANDLE handle = nullptr;
#else
  std::thread thread;
#endif
};

void TakeLock(ThreadLock* lock);
// TakeLock for the thread that the others wait on: it tries for longer
// before it sleeps on a lock found taken (on Linux; on Windows the two
// are one).
void TakeLockAwake(ThreadLock* lock);
void DropLock(ThreadLock* lock);

// Waits, with lock held, until signal is given (or, rarely, for nothing:
// the caller checks what it waits for again); lock is held again on
// return.
void AwaitSignal(ThreadSignal* signal, ThreadLock* lock);

// Wakes one thread waiting on signal, or all of them.
void GiveSignal(ThreadSignal* signal);
void GiveSignalToAll(ThreadSignal* signal);

// Starts a thread that runs run(argument).  False when the system can't
// start one (thread is then as it was).
bool StartThread(Thread* thread, void (*run)(void* argument), void* argument);

// Waits for a thread that StartThread started to end.
void JoinThread(Thread* thread);

// The number of cores this process may run on at once, at least 1: its
// CPU affinity, cut to the CPU quota of its cgroup or of its job object,
// rounded up, where one is set.  Linux: the least quota of its groups and
// their ancestors, in cgroup v2 (cpu.max) and in cgroup v1's cpu
// controller (cpu.cfs_quota_us over cpu.cfs_period_us), wherever their
// file systems are mounted (cgroup_linux.h).  Windows: the job's CPU
// rate.
int CoresAvailable();

#endif  // FILETALLY_PLATFORM_THREADS_H_
