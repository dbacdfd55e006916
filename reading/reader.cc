// The reading of entries: the window of listed entries (window.h), the
// work on them shared among the workers (crew.h), each with its own lanes
// (lanes.h), and the facts handed back in the listing's order on the
// walk's thread.
#include "reading/reader.h"

#include <new>

#include "reading/cold_cache.h"
#include "reading/crew.h"
#include "reading/window.h"

namespace {

// Entries listed and not yet reported, at most, per worker: what may be
// read ahead of the one being reported.
const size_t kWindowPerWorker = 64;
// Entries admitted into the window before the workers are let at them:
// few enough that they start at once, enough to spare the lock.
const size_t kHandOutBatch = 16;

}  // namespace

// The reader: one per run, used for one directory at a time, on the
// walk's thread.  Invariants: the crew works on window, whose slots hold
// what the workers took; cache is the run's; between calls of
// ReadMatchingEntries the window is empty, no worker holds anything and
// the window's listing is null.
struct EntryReader {
  EntryWindow window;
  ColdCache cache;
  Crew crew;
};

EntryReader* CreateEntryReader(Md5Engine engine, int workers) {
  EntryReader* reader = new (std::nothrow) EntryReader;
  if (reader == nullptr) return nullptr;
  if (workers < 1) workers = 1;
  if (!MakeEntryWindow(&reader->window, kWindowPerWorker * static_cast<size_t>(workers))) {
    delete reader;
    return nullptr;
  }
  if (!StartCrew(&reader->crew, workers, engine, &reader->window, &reader->cache)) {
    FreeEntryWindow(&reader->window);
    delete reader;
    return nullptr;
  }
  return reader;
}

void DestroyEntryReader(EntryReader* reader) {
  if (reader == nullptr) return;
  StopCrew(&reader->crew);
  FreeEntryWindow(&reader->window);
  delete reader;
}

namespace {

// Admits listed entries into the window while it has room, handing them
// out a few at a time.
void Fill(EntryReader* reader) {
  EntryWindow* window = &reader->window;
  size_t admitted = 0;
  while (window->count + admitted < window->capacity) {
    if (!AdmitListed(window, window->count + admitted)) break;
    admitted++;
    if (admitted == kHandOutBatch) {
      HandOut(&reader->crew, admitted);
      admitted = 0;
    }
  }
  HandOut(&reader->crew, admitted);
}

// Ends the directory's reading: whatever the workers hold is given back,
// the window emptied and the listing ended.
void EndDirectory(EntryReader* reader) {
  AbandonWindow(&reader->crew);
  LetOldestGo(&reader->crew, reader->window.count);
  EndListing(reader->window.listing);
  reader->window.listing = nullptr;
  reader->window.listingEnded = true;
}

}  // namespace

void ReadMatchingEntries(EntryReader* reader, const char* mask, ReportEntry report, void* context) {
  EntryWindow* window = &reader->window;
  window->listing = StartListing(mask);
  if (window->listing == nullptr) return;
  window->listingEnded = false;
  reader->cache.noCachedReads = false;
  NewListing(&reader->crew);
  try {
    while (true) {
      Fill(reader);
      if (window->count == 0) break;
      const size_t settled = AwaitOldest(&reader->crew);
      for (size_t k = 0; k < settled; k++) {
        Slot& slot = SlotAt(window, k);
        // A worker that ran out of memory ends the run where one thread
        // would have: at that entry's turn.
        if (slot.outOfMemory) {
          LetOldestGo(&reader->crew, k);
          throw std::bad_alloc();
        }
        if (slot.state == SlotState::kDone) report(slot.facts, context);
      }
      LetOldestGo(&reader->crew, settled);
    }
  } catch (const std::bad_alloc&) {
    EndDirectory(reader);
    throw;
  }
  EndDirectory(reader);
}
