// The reader's window: a ring of listed entries, filled from the listings
// and emptied in their order.
#include "reading/window.h"

#include <new>

#include "reading/full_path.h"

// Keeps listed entries in a fixed ring of slots, addressed by their distance from the oldest one.
// StartListingRecord opens a listing, AdmitListed writes its entries into slots past count,
// TakeNextToOpen claims those that need opening, and PopOldest frees slots from the front. A
// listing's record is shared by its entries and counts them, so it must outlive the last one
// popped.
bool MakeEntryWindow(EntryWindow* window, size_t capacity) {
  *window = EntryWindow();
  window->slots = new (std::nothrow) Slot[capacity];
  if (window->slots == nullptr) return false;
  window->capacity = capacity;
  return true;
}

void FreeEntryWindow(EntryWindow* window) {
  delete[] window->slots;
  *window = EntryWindow();
}

Slot& SlotAt(EntryWindow* window, size_t index) {
  return window->slots[(window->first + index) % window->capacity];
}

namespace {

bool IsRegularDescription(const WIN32_FIND_DATAA& entry) {
  return (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace

// Null means that no listing could be started; a record that can't be allocated throws instead,
// once the listing is closed.
ListingRecord* StartListingRecord(EntryWindow* window, const char* mask) {
  Listing* listing = StartListing(mask);
  if (listing == nullptr) return nullptr;
  ListingRecord* record = new (std::nothrow) ListingRecord;
  if (record == nullptr) {
    EndListing(listing);
    throw std::bad_alloc();
  }
  record->listing = listing;
  record->serial = ++window->serial;
  window->listings++;
  return record;
}

void EndListingRecord(EntryWindow* window, ListingRecord* record) {
  EndListing(record->listing);
  delete record;
  window->listings--;
}

// Leaves count as it is: the caller passes count plus what it has admitted since, and the entry
// joins the window only when count is raised. An index of capacity or more would wrap onto a live
// slot: with capacity 256, index 256 is the oldest entry's.
bool AdmitListed(EntryWindow* window, size_t index) {
  ListingRecord* record = window->admitting;
  if (record == nullptr || record->ended || index < window->count || index >= window->capacity) {
    return false;
  }
  ListedEntry listed;
  if (!NextListed(record->listing, &listed)) {
    record->ended = true;
    return false;
  }
  Slot& slot = SlotAt(window, index);
  slot.from = record;
  record->entries++;
  EntryFacts& facts = slot.facts;
  facts.entry = listed.data;
  facts.hasVersionBlock = false;
  // Slots are reused, so an earlier entry's texts may remain in fieldValue; these flags make them
  // void.
  for (bool& found : facts.fieldFound) found = false;
  facts.hasDigest = false;
  slot.described = listed.described;
  slot.open = false;
  slot.outOfMemory = false;
  ResolveFullPath(&facts);
  if (listed.kind == ListedKind::kRegularFile) {
    slot.state = SlotState::kToOpen;
  } else if (!listed.described && !DescribeEntry(facts.entry.cFileName, &facts.entry)) {
    slot.state = SlotState::kGone;
  } else {
    // A symbolic link to a regular file, or an entry whose type the
    // listing doesn't give, is opened as well.
    slot.state = IsRegularDescription(facts.entry) ? SlotState::kToOpen : SlotState::kDone;
  }
  return true;
}

ListingRecord* PopOldest(EntryWindow* window) {
  ListingRecord* record = SlotAt(window, 0).from;
  window->first = (window->first + 1) % window->capacity;
  window->count--;
  // cursor and ahead count from the oldest entry, so they step down with it, stopping at 0.
  if (window->cursor > 0) window->cursor--;
  if (window->ahead > 0) window->ahead--;
  if (record == nullptr) return nullptr;
  record->entries--;
  // A record is handed back, for the caller to end, only once no entry or further admission can
  // need it.
  return record->entries == 0 && record->ended && record != window->admitting ? record : nullptr;
}

Slot* TakeNextToOpen(EntryWindow* window) {
  while (window->cursor < window->count) {
    Slot& slot = SlotAt(window, window->cursor++);
    if (slot.state != SlotState::kToOpen) continue;
    slot.state = SlotState::kTaken;
    return &slot;
  }
  return nullptr;
}
