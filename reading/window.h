// The reader's window (window.cc): the entries listed and not yet
// reported, in the listing's order, each on its way from the listing to
// the reports.
#ifndef FILETALLY_READING_WINDOW_H_
#define FILETALLY_READING_WINDOW_H_

#include <cstddef>

#include "platform/platform.h"
#include "reading/reader.h"

enum class SlotState {
  kToOpen,  // a regular file as far as is known: to be opened and read
  kTaken,   // taken by a worker's lanes (reading/lanes.h), which alone
            // touch its facts until they hand it back done or gone
  kDone,    // its facts are complete
  kGone,    // vanished before it could be described: not reported
};

// One listed entry on its way through the reader.
struct Slot {
  EntryFacts facts;
  SlotState state = SlotState::kDone;
  bool described = false;  // the listing described it (on Windows)
  // Opened ahead of its turn (a kToOpen slot only), described from file,
  // and the system told to read it ahead (reading/cold_cache.h).
  bool open = false;
  ReadableFile file;
  // Its reading ran out of memory: the run ends at its turn, as it would
  // have ended had one thread read it (reading/reader.h).
  bool outOfMemory = false;
};

// The window.  Invariants:
// - slots [first, first + count) of the ring of capacity slots hold the
//   entries listed and not yet reported, in the listing's order;
//   count <= capacity;
// - the slots before the cursor (counted from first) are no longer
//   kToOpen: files are taken in the listing's order, so every kToOpen slot
//   lies at or after the cursor;
// - ahead, also counted from first, is at least cursor once files are
//   opened ahead: the kToOpen slots before it are open unless an opening
//   failed (they are then opened in their turn);
// - listing is null between directories, and the window is then empty.
// When the reader shares its work among threads (reading/crew.h), count,
// cursor and every slot's state are read and changed under the crew's
// lock; the reader's thread alone moves first and count and fills the
// slots past count.
struct EntryWindow {
  Listing* listing = nullptr;
  bool listingEnded = true;
  Slot* slots = nullptr;
  size_t capacity = 0;
  size_t first = 0;
  size_t count = 0;
  size_t cursor = 0;
  size_t ahead = 0;
};

// Gives window a ring of capacity slots.  False when their memory can't be
// had.
bool MakeEntryWindow(EntryWindow* window, size_t capacity);
void FreeEntryWindow(EntryWindow* window);

// The slot index places after the oldest (index < capacity).
Slot& SlotAt(EntryWindow* window, size_t index);

// Takes the next entry of window's listing into the slot index places
// after the oldest, past the window (index >= count, index < capacity),
// which the caller then counts in:
// described at once unless the listing says it is a regular file (which
// is described when it is opened), with its full path resolved.  Called on
// the walk's thread, in the directory listed.  False when the listing has
// ended (or index is out of that range).
bool AdmitListed(EntryWindow* window, size_t index);

// Lets the oldest entry go, once reported or gone.
void PopOldest(EntryWindow* window);

// The next kToOpen slot at or after the cursor, now kTaken, with the cursor
// past it; null when the window holds none.
Slot* TakeNextToOpen(EntryWindow* window);

#endif  // FILETALLY_READING_WINDOW_H_
