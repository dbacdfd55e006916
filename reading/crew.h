// The workers of the reader (crew.cc): the threads among which the work on
// a window's entries is shared (opening, describing, reading, the version
// block, the digest), each with lanes of its own (reading/lanes.h), the
// facts handed back to the reader's thread, which alone reports them, in
// the listing's order.
#ifndef FILETALLY_READING_CREW_H_
#define FILETALLY_READING_CREW_H_

#include <atomic>
#include <cstdint>

#include "digest/md5_lanes.h"
#include "platform/threads.h"
#include "reading/cold_cache.h"
#include "reading/lanes.h"
#include "reading/read_control.h"
#include "reading/window.h"

// One worker: its lanes and the slots it took and holds.  Invariants:
// held[0, heldCount) are kTaken slots of the window not yet in a lane, in
// the listing's order, taken by this worker and by no other; heldCount +
// the busy lanes <= the lanes; shortOfHandles while an opening of
// held[0] found no descriptor to spare and none of its lanes gave one back
// since.  Only its own thread touches it (the reader's thread, for a crew
// without threads).
struct Worker {
  struct Crew* crew = nullptr;
  LaneSet* lanes = nullptr;
  // What this worker opens and describes entries by (platform.h), started
  // on its own thread, pointed at the listing whose serial is accessed.
  ListingAccess* access = nullptr;
  uint64_t accessed = 0;
  Slot* held[kMd5MaxLanes];
  int heldCount = 0;
  bool shortOfHandles = false;
  bool holding = false;  // it holds slots (held or in its lanes)
  bool started = false;  // thread runs it
  bool ready = false;    // its thread has started its access (or failed to)
  Thread thread;
};

// The crew.  Invariants:
// - size >= 1 workers; threaded when each of them runs on a thread of its
//   own (size > 1), otherwise the one worker runs on the reader's thread
//   whenever the oldest entry waits for its facts, and nothing waits;
// - lock guards the window's count, cursor and slot states, and every
//   member below but the atomics; a kTaken slot is touched only by the
//   worker that holds it, until that worker sets it done or gone under
//   lock;
// - idle counts the workers waiting on work (for slots to take), waking
//   those of them woken and not yet running (at most one is woken at a
//   time: each woken worker that finds slots left wakes the next, so the
//   reader's thread, which hands the slots out, wakes at most one);
//   abandoning, while set, makes every worker give back what it holds,
//   unread; stopping makes them end;
// - filesOpen counts the files open in the workers' lanes and the openings
//   under way, closings the files their lanes gave back and the openings
//   given up (it only grows).
struct Crew {
  // Taken by the reader's thread with TakeLockAwake, since the workers
  // wait on that thread, and by the workers with TakeLock.
  ThreadLock lock;
  ThreadSignal work;      // workers wait here for slots to take
  ThreadSignal reported;  // the reader's thread waits here for the oldest
  ThreadSignal closed;    // workers short of descriptors wait here
  EntryWindow* window = nullptr;
  ColdCache* cache = nullptr;
  Worker* workers = nullptr;
  int made = 0;  // workers[0, made) allocated; the first size of them work
  int size = 0;
  bool threaded = false;
  int idle = 0;
  int waking = 0;
  bool readerWaits = false;
  int shortWaits = 0;
  // Also read without the lock, by a worker's lanes going on alone with a
  // big file (LaneSet::giveUp), so that they give it up at once.
  std::atomic<bool> abandoning{false};
  bool stopping = false;
  std::atomic<int> filesOpen{0};
  uint64_t closings = 0;
  // Once the cache is found cold (with threads), at most control.limit
  // workers hold slots at once (holding counts those that do), each of
  // them one only when the limit is one: as many reads under way as pay
  // (reading/read_control.h).
  bool controlled = false;
  ReadControl control;
  // What the system says of the disk of the run's first directory
  // (ListedDirectorySeeks, asked on the walk's thread): where the control
  // starts.
  bool diskSeeks = false;
  bool diskAsked = false;
  int holding = 0;
  ThreadSignal started;  // StartCrew waits here for its workers' accesses
};

// Makes a crew of up to workers workers (at least one: threads are started
// only for more than one), each with lanes of engine, over window and
// cache.  A worker whose memory or thread can't be had is left out.  False
// when not even one can be had.
bool StartCrew(Crew* crew, int workers, Md5Engine engine, EntryWindow* window, ColdCache* cache);

// Ends the crew's threads (each finishes what it is at) and frees its
// workers.  The window must hold no kTaken slot.
void StopCrew(Crew* crew);

// Called by the reader's thread with each listing it starts, before any of
// its entries is handed out: the first one's disk is asked whether it seeks.
void NoteListing(Crew* crew, const Listing* listing);

// Called by the reader's thread after admitting entries into the window
// (SlotAt(window, count) onwards): counts added of them in and lets the
// workers take them.
void HandOut(Crew* crew, size_t added);

// Returns once the oldest entry of the window is done or gone, having
// worked on the window meanwhile when the crew has no threads: the number
// of entries from the oldest on that are done or gone (at least 1), which
// the reader's thread may then report without the lock.
size_t AwaitOldest(Crew* crew);

// The number of entries from the oldest on that are done or gone, now.
size_t CountSettled(Crew* crew);

// Lets the count oldest entries of the window go (PopOldest) under the
// crew's lock, and ends the listings of which no entry is left.
void LetOldestGo(Crew* crew, size_t count);

// Takes every entry of the window out of the workers' hands: none is taken
// any more, those held are given back unread (their files closed), and it
// returns once no slot is kTaken.  Then the window may be emptied.
void AbandonWindow(Crew* crew);

#endif  // FILETALLY_READING_CREW_H_
