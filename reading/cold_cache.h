// The reader's policy for a cold cache (cold_cache.cc): whether files'
// starts are found in memory, and the files opened ahead of their turn so
// that the system reads them while the lanes hash.
#ifndef FILETALLY_READING_COLD_CACHE_H_
#define FILETALLY_READING_COLD_CACHE_H_

#include <atomic>
#include <cstdint>

#include "reading/window.h"

// What the run found of the cache so far.  Invariants: the counts only
// grow; openAheadRefused, once set, stays set for the run.  The counts may
// be changed by every worker at once (they are atomic);
// openAheadRefused belongs to the one thread that opens ahead.
struct ColdCache {
  // The files whose start was found in memory, and those whose start was
  // not, so far in the run.  While more than one in five is not (a cold
  // cache; ReadsAhead), the files of the window are opened ahead and the
  // system reads them while the lanes hash: a cold cache wants many reads
  // under way, not one at a time.  A few misses in a warm cache (the
  // system also answers "not in memory" for a cached page that marks where
  // it is to read ahead next) don't pay for a call more per file.
  std::atomic<uint64_t> startsInMemory{0};
  std::atomic<uint64_t> startsNotInMemory{0};
  // Set for good when descriptors ran short: nothing is opened ahead.
  bool openAheadRefused = false;
};

// Notes whether a file's start was found in memory.
void NoteStart(ColdCache* cache, bool inMemory);

// True while more than one file's start in five was not found in memory:
// the cache is cold.
bool FoundCold(const ColdCache& cache);

// Opens the files of the window that no lane has taken yet, and has the
// system read them ahead, while the cache is found cold.  A file that
// can't be opened here is left to its turn; when descriptors run short,
// files are no longer opened ahead: the lanes need them more.  For a
// reader of one thread: the slots it opens are nobody else's.
void OpenAhead(EntryWindow* window, ColdCache* cache);

// Closes the files opened ahead, to give their descriptors to the lanes,
// and opens no more ahead.  True when there was one.
bool CloseFilesOpenedAhead(EntryWindow* window, ColdCache* cache);

#endif  // FILETALLY_READING_COLD_CACHE_H_
