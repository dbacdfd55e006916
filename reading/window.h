// The reader's window (window.cc): the entries listed and not yet
// reported, in the walk's order (each directory's in its listing's order,
// the directories in the order the walk lists them), each on its way from
// its listing to the reports.
#ifndef FILETALLY_READING_WINDOW_H_
#define FILETALLY_READING_WINDOW_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "reading/reader.h"

enum class SlotState {
  kToOpen,  // a regular file as far as is known: to be opened and read
  kTaken,   // taken by a worker's lanes (reading/lanes.h), which alone
            // touch its facts until they hand it back done or gone
  kDone,    // its facts are complete
  kGone,    // vanished before it could be described: not reported
};

// A directory's listing whose entries are in the window, and whom to hand
// their facts.  Invariants: listing is open (StartListing) until the
// record is ended (EndListingRecord), which is once ended is set and no
// entry of it is left in the window; entries counts its entries in the
// window; serial is the run's number for it, a new one for each listing.
struct ListingRecord {
  Listing* listing = nullptr;
  uint64_t serial = 0;
  ReportEntry report = nullptr;
  void* context = nullptr;
  size_t entries = 0;
  bool ended = false;  // the listing has yielded its last entry
  // Set when the directory's file system can't read only what is in
  // memory: its files are then read as usual from the start.
  std::atomic<bool> noCachedReads{false};
};

struct EntryWindow;

// Starts the listing of the current directory's names that match mask
// (StartListing), and its record, with the next serial number.  Null when
// the directory can't be listed; std::bad_alloc when the record's memory
// can't be had.
ListingRecord* StartListingRecord(EntryWindow* window, const char* mask);

// Ends a record's listing and frees it.
void EndListingRecord(EntryWindow* window, ListingRecord* record);

// One listed entry on its way through the reader.  Invariants: from is
// the record of the listing that yielded it, which is not ended while the
// slot is in the window; open exactly while file is a descriptor of the
// slot's own, opened ahead of its turn and not yet handed to lanes (a
// kToOpen slot, or one a worker holds before it opens it), and facts.entry
// then describes that file; facts are complete only once state is kDone.
struct Slot {
  ListingRecord* from = nullptr;  // the listing it came from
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
// - admitting is the record of the listing whose entries are being
//   admitted, or null between listings;
// - listings counts the records started and not yet ended (each holds its
//   directory's descriptors), serial the records started in all.
// When the reader shares its work among threads (reading/crew.h), count,
// cursor and every slot's state are read and changed under the crew's
// lock; the reader's thread alone moves first and count and fills the
// slots past count.
struct EntryWindow {
  ListingRecord* admitting = nullptr;
  size_t listings = 0;
  uint64_t serial = 0;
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

// Takes the next entry of the listing admitted into the slot index places
// after the oldest, past the window (index >= count, index < capacity),
// which the caller then counts in:
// described at once unless the listing says it is a regular file (which
// is described when it is opened), with its full path resolved.  Called on
// the walk's thread, in the directory listed.  False when the listing has
// ended (the record is then ended too), or there is none, or index is out
// of that range.
bool AdmitListed(EntryWindow* window, size_t index);

// Lets the oldest entry go, once reported or gone.  Its record, when it
// was its listing's last entry in the window and the listing has ended
// (and is not being admitted): the caller ends it (EndListingRecord);
// otherwise null.
ListingRecord* PopOldest(EntryWindow* window);

// The next kToOpen slot at or after the cursor, now kTaken, with the cursor
// past it; null when the window holds none.
Slot* TakeNextToOpen(EntryWindow* window);

#endif  // FILETALLY_READING_WINDOW_H_
