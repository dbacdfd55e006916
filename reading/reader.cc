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

// Entries admitted into the window before the workers are let at them:
// few enough that they start at once, enough to spare the lock.
const size_t kHandOutBatch = 16;

}  // namespace

// Whether the entries of a directory may still be read once the walk has
// moved on to the next (platform.h).
const bool kEntriesOutliveTheirDirectory = kListedEntriesOutliveTheirDirectory;

// Listings in the window at once, at most (each holds two descriptors of
// its directory until its last entry is reported).
const size_t kListingsAtOnce = 64;

// The reader: one per run, on the walk's thread.  Invariants: the crew
// works on window, whose slots hold what the workers took; cache is the
// run's; the window holds entries
// between calls of ReadMatchingEntries only when the crew has threads and
// kEntriesOutliveTheirDirectory (FinishReadingEntries reports them), and
// never one of a listing being admitted; once stopped, it stays so, and the
// window is empty between calls.
struct EntryReader {
  EntryWindow window;
  ColdCache cache;
  Crew crew;
  bool stopped = false;  // by StopReading, for good
};

EntryReader* CreateEntryReader(Md5Engine engine, int workers) {
  EntryReader* reader = new (std::nothrow) EntryReader;
  if (reader == nullptr) return nullptr;
  if (workers < 1) workers = 1;
  size_t capacity = kWindowPerWorker * static_cast<size_t>(workers);
  if (capacity > kWindowMost) capacity = kWindowMost;
  if (!MakeEntryWindow(&reader->window, capacity)) {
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

namespace {

// Admits listed entries of the listing being admitted into the window
// while it has room, handing them out a few at a time.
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

// Reports the oldest entries whose facts are complete, each to its
// listing's callback, and lets them go: having waited for the oldest when
// wait, else only those complete now.  An entry whose reading ran out of
// memory ends it with std::bad_alloc at its turn, as it would have ended
// had one thread read it.
void ReportSettled(EntryReader* reader, bool wait) {
  EntryWindow* window = &reader->window;
  if (window->count == 0) return;
  const size_t settled = wait ? AwaitOldest(&reader->crew) : CountSettled(&reader->crew);
  for (size_t k = 0; k < settled; k++) {
    Slot& slot = SlotAt(window, k);
    if (slot.outOfMemory) {
      LetOldestGo(&reader->crew, k);
      throw std::bad_alloc();
    }
    if (slot.state == SlotState::kDone) slot.from->report(slot.facts, slot.from->context);
    if (reader->stopped) {
      // Stopped from the callback: nothing more is handed on.
      LetOldestGo(&reader->crew, k + 1);
      return;
    }
  }
  LetOldestGo(&reader->crew, settled);
}

// Gives up every entry of the window: whatever the workers hold is given
// back, the window emptied and every listing ended.
void AbandonEntries(EntryReader* reader) {
  EntryWindow* window = &reader->window;
  AbandonWindow(&reader->crew);
  ListingRecord* admitting = window->admitting;
  window->admitting = nullptr;
  if (admitting != nullptr) admitting->ended = true;
  // The record being admitted ends with its last entry, or here.
  if (admitting != nullptr && admitting->entries == 0) EndListingRecord(window, admitting);
  LetOldestGo(&reader->crew, window->count);
}

}  // namespace

void DestroyEntryReader(EntryReader* reader) {
  if (reader == nullptr) return;
  AbandonEntries(reader);
  StopCrew(&reader->crew);
  FreeEntryWindow(&reader->window);
  delete reader;
}

void StopReading(EntryReader* reader) { reader->stopped = true; }

bool ReadMatchingEntries(EntryReader* reader, const char* mask, ReportEntry report, void* context) {
  if (reader->stopped) return true;
  EntryWindow* window = &reader->window;
  ListingRecord* record = nullptr;
  try {
    // Each listing in the window holds its directory's descriptors: no
    // more than a few of them at once, whatever the directories hold.
    while (window->listings >= kListingsAtOnce && window->count > 0 && !reader->stopped) {
      ReportSettled(reader, true);
    }
    if (reader->stopped) {
      AbandonEntries(reader);
      return true;
    }
    record = StartListingRecord(window, mask);
  } catch (const std::bad_alloc&) {
    AbandonEntries(reader);
    throw;
  }
  if (record == nullptr) return true;
  NoteListing(&reader->crew, record->listing);
  record->report = report;
  record->context = context;
  window->admitting = record;
  try {
    // The whole listing is read while its directory is the current one
    // (each part is checked against the directory's path); where the window
    // has no more room, the oldest entries are reported first.
    while (!reader->stopped) {
      Fill(reader);
      if (record->ended) break;
      ReportSettled(reader, true);
    }
    if (reader->stopped) {
      AbandonEntries(reader);
      return true;
    }
    window->admitting = nullptr;
    const bool mayHoldSubdirectory = !ListingShowedNoSubdirectory(record->listing);
    if (record->entries == 0) EndListingRecord(window, record);
    if (reader->crew.threaded && kEntriesOutliveTheirDirectory) {
      // The workers go on with what is left while the walk lists and
      // enters the next directories.
      ReportSettled(reader, false);
    } else {
      while (window->count > 0 && !reader->stopped) ReportSettled(reader, true);
    }
    if (reader->stopped) AbandonEntries(reader);
    return mayHoldSubdirectory;
  } catch (const std::bad_alloc&) {
    AbandonEntries(reader);
    throw;
  }
}

void FinishReadingEntries(EntryReader* reader) {
  try {
    while (reader->window.count > 0 && !reader->stopped) ReportSettled(reader, true);
    if (reader->stopped) AbandonEntries(reader);
  } catch (const std::bad_alloc&) {
    AbandonEntries(reader);
    throw;
  }
}
