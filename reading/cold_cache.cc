// The reader's policy for a cold cache: files opened ahead and read ahead
// by the system while the cache is found cold.
#include "reading/cold_cache.h"

// Relaxed order is enough, as FoundCold only weighs the two tallies against each other.
void NoteStart(ColdCache* cache, bool inMemory) {
  (inMemory ? cache->startsInMemory : cache->startsNotInMemory)
      .fetch_add(1, std::memory_order_relaxed);
}

namespace {

bool ReadsAhead(const ColdCache& cache) { return !cache.openAheadRefused && FoundCold(cache); }

}  // namespace

bool FoundCold(const ColdCache& cache) {
  // Cold once more than one start in five was not in memory: 1 against 3 gives 4 > 3, but 1
  // against 4 does not. Before any start is counted, 0 > 0 is false and nothing is opened ahead.
  return cache.startsNotInMemory.load(std::memory_order_relaxed) * 4 >
         cache.startsInMemory.load(std::memory_order_relaxed);
}

void OpenAhead(EntryWindow* window, ColdCache* cache) {
  if (!ReadsAhead(*cache)) return;
  if (window->ahead < window->cursor) window->ahead = window->cursor;
  while (window->ahead < window->count) {
    Slot& slot = SlotAt(window, window->ahead);
    if (slot.state == SlotState::kToOpen && !slot.open) {
      OpenResult result = OpenListedFile(slot.from->listing, slot.facts.entry.cFileName,
                                         &slot.facts.entry, &slot.file);
      if (result == OpenResult::kNoHandle) {
        // The slot stays closed and ahead stays on it; the flag makes later calls return at once.
        cache->openAheadRefused = true;
        return;
      }
      if (result == OpenResult::kOpened) {
        slot.open = true;
        AdviseWillRead(&slot.file);
      }
    }
    window->ahead++;
  }
}

bool CloseFilesOpenedAhead(EntryWindow* window, ColdCache* cache) {
  // Without this, the next OpenAhead could take up again the handles given back here.
  cache->openAheadRefused = true;
  bool closed = false;
  for (size_t k = window->cursor; k < window->count; k++) {
    Slot& slot = SlotAt(window, k);
    if (!slot.open) continue;
    CloseReadableFile(&slot.file);
    slot.open = false;
    closed = true;
  }
  return closed;
}
