// The workers of the reader: each takes the window's files in the
// listing's order into its lanes, and hands their facts back under the
// crew's lock.
#include "reading/crew.h"

#include <chrono>
#include <new>

namespace {

// What is left to digest of a file that makes it big (WorkRound): at a
// lane's pace among 16 (a sixteenth of the lanes' pace), some 40 ms.
const uint64_t kBigRest = 4u << 20;

bool Settled(SlotState state) { return state == SlotState::kDone || state == SlotState::kGone; }

// With the crew's lock held, where slots wait to be taken: wakes a worker
// that waits for work, unless one is on its way already (it wakes the next
// when it finds slots left).  Waking one costs a call of the system, and
// waking many at once costs the waker one for each: the waking is spread
// among the workers, off the reader's thread.
void WakeOne(Crew* crew) {
  if (crew->idle == 0 || crew->waking > 0) return;
  crew->waking++;
  GiveSignal(&crew->work);
}

// A slot whose facts a round settled, and how.
struct Outcome {
  Slot* slot;
  SlotState state;
};

// Gives back, with the crew's lock held, everything worker holds, unread:
// its lanes' files closed, its slots gone.
void GiveBack(Crew* crew, Worker* worker) {
  LaneSet* set = worker->lanes;
  AbandonLanes(set);
  for (int i = 0; i < set->finishedCount; i++) set->finished[i]->state = SlotState::kGone;
  crew->filesOpen -= set->finishedCount;
  crew->closings += static_cast<uint64_t>(set->finishedCount);
  set->finishedCount = 0;
  for (int i = 0; i < worker->heldCount; i++) {
    Slot* slot = worker->held[i];
    if (slot->open) {
      CloseReadableFile(&slot->file);
      slot->open = false;
    }
    slot->state = SlotState::kGone;
  }
  worker->heldCount = 0;
  worker->shortOfHandles = false;
  if (worker->holding) {
    worker->holding = false;
    crew->holding--;
  }
  if (crew->readerWaits) GiveSignal(&crew->reported);
}

// Opens the file of a slot that worker holds: the one opened ahead, or an
// opening now, by the listing's descriptor of its directory (never by the
// current directory, which is the walk's).  *advised when the system was
// told to read it ahead already.
OpenResult OpenHeld(Crew* crew, Worker* worker, Slot* slot, ReadableFile* file, bool* advised) {
  *advised = false;
  if (slot->open) {
    *file = slot->file;
    slot->open = false;
    *advised = true;
    return OpenResult::kOpened;
  }
  ListingAccess* access = worker->access;
  // Slots of several listings may pass through a worker's lanes: access is
  // pointed at the one of each in turn.
  if (worker->accessed != slot->from->serial) {
    AccessListing(access, slot->from->listing);
    worker->accessed = slot->from->serial;
  }
  const char* name = slot->facts.entry.cFileName;
  OpenResult result = OpenAccessedFile(access, name, &slot->facts.entry, file);
  if (result == OpenResult::kNoHandle && !crew->threaded &&
      CloseFilesOpenedAhead(crew->window, crew->cache)) {
    result = OpenAccessedFile(access, name, &slot->facts.entry, file);
  }
  return result;
}

// Counts count files of the workers' closed (or openings given up), and
// wakes the workers waiting for one.  The closings counted so far.
uint64_t NoteClosings(Crew* crew, int count) {
  TakeLock(&crew->lock);
  crew->filesOpen -= count;
  crew->closings += static_cast<uint64_t>(count);
  uint64_t closings = crew->closings;
  if (crew->shortWaits > 0) GiveSignalToAll(&crew->closed);
  DropLock(&crew->lock);
  return closings;
}

// Waits, unless the crew is giving up, until a worker's lanes give a file
// back after the closings counted in *seen, while other files are open;
// *seen is then the new count (filesOpen counts openings under way too).  False when the crew is abandoning or
// stopping (the slot is to be given back).
bool AwaitClosing(Crew* crew, uint64_t* seen) {
  TakeLock(&crew->lock);
  while (!crew->abandoning && !crew->stopping && crew->closings == *seen && crew->filesOpen > 0) {
    crew->shortWaits++;
    AwaitSignal(&crew->closed, &crew->lock);
    crew->shortWaits--;
  }
  bool goOn = !crew->abandoning && !crew->stopping;
  *seen = crew->closings;
  DropLock(&crew->lock);
  return goOn;
}

// Opens the slots that worker holds into its idle lanes, in their order,
// and settles those that can't be opened: described by themselves (unless
// the listing described them), reported without contents, or not at all
// when they have vanished.  One that finds no descriptor to spare waits,
// held, for a lane of this worker to give one back; or, when this worker's
// lanes are idle, for another's (if the crew has threads and other files
// are open); else it is settled as one that can't be opened.
void OpenHeldSlots(Crew* crew, Worker* worker, uint64_t closingsSeen, Outcome* settled,
                   int* settledCount) {
  LaneSet* set = worker->lanes;
  int done = 0;
  while (done < worker->heldCount) {
    int lane = IdleLane(set);
    if (lane < 0) break;
    Slot* slot = worker->held[done];
    ReadableFile file;
    bool advised = false;
    // Counted before it is opened: the descriptors an opening holds on the
    // way are ones another worker short of them may wait for.
    crew->filesOpen++;
    OpenResult result = OpenHeld(crew, worker, slot, &file, &advised);
    if (result == OpenResult::kOpened) {
      StartInLane(set, lane, slot, file, advised, crew->cache);
      done++;
      continue;
    }
    // An opening of its own given up is no closing to wait for.
    uint64_t closings = NoteClosings(crew, 1);
    if (result == OpenResult::kNoHandle) {
      closingsSeen = closings;
      if (BusyLanes(set) > 0) {
        worker->shortOfHandles = true;
        break;
      }
      if (crew->threaded && crew->filesOpen > 0) {
        if (AwaitClosing(crew, &closingsSeen)) continue;
        break;  // given back by the next round
      }
    }
    // Described by the listing that OpenHeld pointed the access at.
    bool present =
        slot->described ||
        DescribeAccessedEntry(worker->access, slot->facts.entry.cFileName, &slot->facts.entry);
    settled[(*settledCount)++] = {slot, present ? SlotState::kDone : SlotState::kGone};
    done++;
  }
  for (int i = done; i < worker->heldCount; i++) worker->held[i - done] = worker->held[i];
  worker->heldCount -= done;
}

// With the crew's lock held: once the cache is found cold, starts the
// control of reads under way (from the system's word on the disk), and
// gives it the bytes worker's lanes read.
void ControlReads(Crew* crew, Worker* worker) {
  LaneSet* set = worker->lanes;
  if (crew->threaded && !crew->controlled && FoundCold(*crew->cache)) {
    StartReadControl(&crew->control, crew->size, crew->diskSeeks);
    crew->controlled = true;
  }
  if (crew->controlled && set->bytesRead > 0) {
    double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    NoteBytesRead(&crew->control, set->bytesRead, now);
  }
  set->bytesRead = 0;
}

// One round of a worker's work: takes slots into its idle lanes (files
// first to idle workers: one busy with files takes more only while none
// waits), opens them, moves its lanes on, and hands back what it settled.
// False when the crew is stopping, or when there was nothing to do and
// mayWait is false (otherwise it waits for work).
bool WorkRound(Worker* worker, bool mayWait) {
  Crew* crew = worker->crew;
  EntryWindow* window = crew->window;
  LaneSet* set = worker->lanes;
  TakeLock(&crew->lock);
  bool moreToCome = false;
  while (true) {
    if (crew->stopping) {
      DropLock(&crew->lock);
      return false;
    }
    if (crew->abandoning) GiveBack(crew, worker);
    int busy = BusyLanes(set);
    // A big file in a worker's lanes takes no company: shared with lanes
    // kept full, it would go at a lane's pace to the end, and the run
    // would wait for it; among threads, it soon goes on alone, in the
    // scalar engine.
    const bool big = crew->threaded && LanesHoldMoreThan(set, kBigRest);
    // With the reads under way controlled: a worker holding nothing takes
    // slots only under the limit, and one at a time when it is one.
    int room = set->lanes;
    bool mayTake = !worker->shortOfHandles && !big;
    if (crew->controlled) {
      if (worker->heldCount + busy == 0 && crew->holding >= crew->control.limit) mayTake = false;
      if (crew->control.limit == 1) room = 1;
    }
    if (mayTake) {
      while (worker->heldCount + busy < room &&
             (worker->heldCount + busy == 0 || crew->idle == 0)) {
        Slot* slot = TakeNextToOpen(window);
        if (slot == nullptr) break;
        worker->held[worker->heldCount++] = slot;
      }
    }
    if (!worker->holding && worker->heldCount + busy > 0) {
      worker->holding = true;
      crew->holding++;
    }
    moreToCome = mayTake && room > 1 && crew->idle == 0 && window->cursor < window->count;
    if (worker->heldCount > 0 || busy > 0) break;
    if (!mayWait) {
      DropLock(&crew->lock);
      return false;
    }
    crew->idle++;
    AwaitSignal(&crew->work, &crew->lock);
    crew->idle--;
    if (crew->waking > 0) crew->waking--;
  }
  // Slots left for those still waiting: the next of them is woken.
  if (window->cursor < window->count) WakeOne(crew);
  uint64_t closingsSeen = crew->closings;
  DropLock(&crew->lock);

  Outcome settled[kMd5MaxLanes];
  int settledCount = 0;
  OpenHeldSlots(crew, worker, closingsSeen, settled, &settledCount);
  if (!crew->threaded && !worker->shortOfHandles) OpenAhead(window, crew->cache);
  AdvanceLanes(set, moreToCome || worker->heldCount > 0);
  if (settledCount == 0 && set->finishedCount == 0) return true;

  if (set->finishedCount > 0) worker->shortOfHandles = false;
  TakeLock(&crew->lock);
  ControlReads(crew, worker);
  for (int i = 0; i < settledCount; i++) settled[i].slot->state = settled[i].state;
  for (int i = 0; i < set->finishedCount; i++) set->finished[i]->state = SlotState::kDone;
  crew->filesOpen -= set->finishedCount;
  crew->closings += static_cast<uint64_t>(set->finishedCount);
  // The reader's thread waits for the oldest entry alone.
  if (crew->readerWaits && Settled(SlotAt(window, 0).state)) GiveSignal(&crew->reported);
  if (crew->shortWaits > 0 && set->finishedCount > 0) GiveSignalToAll(&crew->closed);
  set->finishedCount = 0;
  if (worker->holding && worker->heldCount + BusyLanes(set) == 0) {
    // Another may take slots under the limit now.
    worker->holding = false;
    crew->holding--;
    if (crew->controlled && window->cursor < window->count) WakeOne(crew);
  }
  DropLock(&crew->lock);
  return true;
}

void RunWorker(void* argument) {
  Worker* worker = static_cast<Worker*>(argument);
  Crew* crew = worker->crew;
  // This thread opens entries: the names mean what they say, never a
  // redirected folder (a 32-bit build on 64-bit Windows).
  TurnOffFileSystemRedirection();
  // A table of descriptors of its own, started on this thread.
  ListingAccess* access = StartListingAccess(true);
  TakeLock(&crew->lock);
  worker->access = access;
  worker->ready = true;
  GiveSignalToAll(&crew->started);
  DropLock(&crew->lock);
  if (access == nullptr) return;
  while (WorkRound(worker, true)) {
  }
  // The lanes are idle (StopCrew): what the access holds is this thread's.
  EndListingAccess(access);
  worker->access = nullptr;
}

// A crew of one worker on the reader's thread, which shares the walk's
// descriptors: workers[0], its lanes made.
bool StartAlone(Crew* crew) {
  crew->threaded = false;
  crew->size = 1;
  Worker& worker = crew->workers[0];
  worker.access = StartListingAccess(false);
  return worker.access != nullptr;
}

}  // namespace

bool StartCrew(Crew* crew, int workers, Md5Engine engine, EntryWindow* window, ColdCache* cache) {
  if (workers < 1) workers = 1;
  crew->window = window;
  crew->cache = cache;
  crew->workers = new (std::nothrow) Worker[static_cast<size_t>(workers)];
  if (crew->workers == nullptr) return false;
  crew->made = workers;
  int made = 0;
  while (made < workers) {
    Worker& worker = crew->workers[made];
    worker.crew = crew;
    worker.lanes = CreateLaneSet(engine);
    if (worker.lanes == nullptr) break;
    worker.lanes->giveUp = &crew->abandoning;
    made++;
  }
  if (made == 0) {
    StopCrew(crew);
    return false;
  }
  if (made == 1) {
    if (StartAlone(crew)) return true;
    StopCrew(crew);
    return false;
  }
  // Each worker on a thread of its own, which starts its access and says
  // whether it could.  Those whose thread or access can't be had are left
  // out: idle, never counted in.  When none works, one worker runs on the
  // reader's thread.
  // Set before any thread reads it; when none works, every thread has
  // ended before StartAlone clears it.
  crew->threaded = true;
  int running = 0;
  for (int i = 0; i < made; i++) {
    Worker& worker = crew->workers[i];
    worker.started = StartThread(&worker.thread, RunWorker, &worker);
    if (!worker.started) break;
    running++;
  }
  TakeLock(&crew->lock);
  for (int i = 0; i < running; i++) {
    while (!crew->workers[i].ready) AwaitSignal(&crew->started, &crew->lock);
  }
  DropLock(&crew->lock);
  int working = 0;
  for (int i = 0; i < running; i++) {
    Worker& worker = crew->workers[i];
    if (worker.access != nullptr) {
      working++;
      continue;
    }
    JoinThread(&worker.thread);
    worker.started = false;
  }
  if (working == 0) {
    if (StartAlone(crew)) return true;
    StopCrew(crew);
    return false;
  }
  crew->size = running;
  return true;
}

void StopCrew(Crew* crew) {
  if (crew->workers == nullptr) return;
  TakeLock(&crew->lock);
  crew->stopping = true;
  GiveSignalToAll(&crew->work);
  GiveSignalToAll(&crew->closed);
  DropLock(&crew->lock);
  for (int i = 0; i < crew->made; i++) {
    Worker& worker = crew->workers[i];
    if (worker.started) JoinThread(&worker.thread);
    // A thread ends its own access; the reader's thread, the lone one's.
    if (!worker.started && worker.access != nullptr) EndListingAccess(worker.access);
    DestroyLaneSet(worker.lanes);
  }
  delete[] crew->workers;
  crew->workers = nullptr;
  crew->size = 0;
  crew->made = 0;
}

void NoteListing(Crew* crew, const Listing* listing) {
  if (crew->diskAsked) return;
  bool seeks = ListedDirectorySeeks(listing);
  TakeLockAwake(&crew->lock);
  crew->diskSeeks = seeks;
  crew->diskAsked = true;
  DropLock(&crew->lock);
}

void HandOut(Crew* crew, size_t added) {
  if (added == 0) return;
  TakeLockAwake(&crew->lock);
  crew->window->count += added;
  WakeOne(crew);
  DropLock(&crew->lock);
}

size_t AwaitOldest(Crew* crew) {
  TakeLockAwake(&crew->lock);
  while (true) {
    if (Settled(SlotAt(crew->window, 0).state)) break;
    if (!crew->threaded) {
      DropLock(&crew->lock);
      WorkRound(&crew->workers[0], false);
      TakeLockAwake(&crew->lock);
      continue;
    }
    crew->readerWaits = true;
    AwaitSignal(&crew->reported, &crew->lock);
    crew->readerWaits = false;
  }
  size_t settled = 1;
  while (settled < crew->window->count && Settled(SlotAt(crew->window, settled).state)) settled++;
  DropLock(&crew->lock);
  return settled;
}

void LetOldestGo(Crew* crew, size_t count) {
  ListingRecord* finished[16];
  size_t left = count;
  while (left > 0) {
    // The listings whose last entries went are ended out of the lock, a
    // few at a time.
    size_t ended = 0;
    TakeLockAwake(&crew->lock);
    while (left > 0 && ended < 16) {
      ListingRecord* record = PopOldest(crew->window);
      if (record != nullptr) finished[ended++] = record;
      left--;
    }
    DropLock(&crew->lock);
    for (size_t i = 0; i < ended; i++) EndListingRecord(crew->window, finished[i]);
  }
}

size_t CountSettled(Crew* crew) {
  TakeLockAwake(&crew->lock);
  size_t settled = 0;
  while (settled < crew->window->count && Settled(SlotAt(crew->window, settled).state)) settled++;
  DropLock(&crew->lock);
  return settled;
}

namespace {

bool AnyTaken(EntryWindow* window) {
  for (size_t k = 0; k < window->count; k++) {
    if (SlotAt(window, k).state == SlotState::kTaken) return true;
  }
  return false;
}

}  // namespace

void AbandonWindow(Crew* crew) {
  TakeLockAwake(&crew->lock);
  EntryWindow* window = crew->window;
  for (size_t k = window->cursor; k < window->count; k++) {
    Slot& slot = SlotAt(window, k);
    if (slot.state != SlotState::kToOpen) continue;
    slot.state = SlotState::kGone;
    if (slot.open) CloseReadableFile(&slot.file);
    slot.open = false;
  }
  window->cursor = window->count;
  crew->abandoning = true;
  if (!crew->threaded) GiveBack(crew, &crew->workers[0]);
  GiveSignalToAll(&crew->work);
  GiveSignalToAll(&crew->closed);
  while (AnyTaken(window)) {
    crew->readerWaits = true;
    AwaitSignal(&crew->reported, &crew->lock);
    crew->readerWaits = false;
  }
  crew->abandoning = false;
  DropLock(&crew->lock);
}
