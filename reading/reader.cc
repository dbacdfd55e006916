// The reading of entries: a window of listed entries, the regular files
// among them read through the lanes of a multi-buffer MD5 engine, the facts
// handed back in the listing's order.
#include "reading/reader.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "digest/md5.h"

namespace {

// Entries listed and not yet reported, at most: what may be read ahead of
// the one being reported.
const size_t kWindow = 64;
// Each lane reads its file into a buffer of its own, this much at a time:
// 16 lanes of 64 KiB, 1 MiB in all.  On Windows 256 KiB (4 MiB in all):
// a read there costs far more than its copy, and a quarter of the reads
// of a big file takes a quarter off the whole run under Wine
// (bench/README.md).
#ifdef _WIN32
const size_t kChunk = 256 * 1024;
#else
const size_t kChunk = 64 * 1024;
#endif
const size_t kBlock = 64;  // the bytes of an MD5 block

enum class SlotState {
  kToOpen,   // a regular file as far as is known: to be opened and read
  kReading,  // open in a lane
  kDone,     // its facts are complete
  kGone,     // vanished before it could be described: not reported
};

// One listed entry on its way through the reader.
struct Slot {
  EntryFacts facts;
  SlotState state = SlotState::kDone;
  bool described = false;  // the listing described it (on Windows)
  // Opened ahead of its lane (a kToOpen slot only), described from file,
  // and the system told to read it ahead.
  bool open = false;
  ReadableFile file;
};

// A lane and the file it reads.  Invariants, while slot is not null: file
// is open; buffer[start, end) holds the bytes read and not yet absorbed;
// offset is the number of bytes read, absorbed + (end - start) of them;
// absorbed is a multiple of 64; atEnd once offset reached the file's size
// or a read found its end.  Until begun, nothing was absorbed (start is 0)
// and the lane's MD5 state is not started.
struct Lane {
  Slot* slot = nullptr;  // null: the lane is idle
  ReadableFile file;
  uint64_t offset = 0;
  uint64_t absorbed = 0;
  size_t start = 0;
  size_t end = 0;
  bool atEnd = false;
  bool begun = false;
};

}  // namespace

// The reader: one per run, used for one directory at a time.  Invariants:
// - slots [first, first + count) of the ring hold the entries listed and
//   not yet reported, in the listing's order; count <= kWindow;
// - the slots before the cursor (counted from first) are no longer kToOpen:
//   files are opened in the listing's order, so every kToOpen slot lies at
//   or after the cursor;
// - a kReading slot is the slot of exactly one lane, and that lane's only;
// - ahead, also counted from first, is at least cursor once files are
//   opened ahead: the kToOpen slots before it are open unless an opening
//   failed (they are then opened in their turn);
// - between calls of ReadMatchingEntries the window is empty, every lane
//   idle and listing null;
// - once stopped, it stays so: ReadMatchingEntries hands on nothing more.
struct EntryReader {
  Md5Engine engine = Md5Engine::kScalar;
  int lanes = 1;
  Listing* listing = nullptr;
  bool listingEnded = false;
  Slot slots[kWindow];
  size_t first = 0;
  size_t count = 0;
  size_t cursor = 0;
  size_t ahead = 0;
  // The files whose start was found in memory, and those whose start was
  // not, so far in the run.  While more than one in five is not (a cold
  // cache; ReadsAhead), the files of the window are opened ahead and the
  // system reads them while the lanes hash: a cold cache wants many reads
  // under way, not one at a time.  A few misses in a warm cache (the
  // system also answers "not in memory" for a cached page that marks where
  // it is to read ahead next) don't pay for a call more per file.
  uint64_t startsInMemory = 0;
  uint64_t startsNotInMemory = 0;
  // Set for good when descriptors ran short: nothing is opened ahead.
  bool openAheadRefused = false;
  // Set when the directory's file system can't read only what is in
  // memory: its files are then read as usual from the start.
  bool noCachedReads = false;
  // Set when a file could not be opened for want of a descriptor while a
  // lane was busy: no file is opened until a lane gives its file back.
  bool outOfHandles = false;
  // Set for good by StopReading.
  bool stopped = false;
  Lane lane[kMd5MaxLanes];
  Md5LaneState state;
  alignas(64) unsigned char buffer[kMd5MaxLanes][kChunk];
};

namespace {

Slot& SlotAt(EntryReader* reader, size_t index) {
  return reader->slots[(reader->first + index) % kWindow];
}

bool IsRegularDescription(const WIN32_FIND_DATAA& entry) {
  return (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// The entry's full path, resolved against the current directory.
void ResolveFullPath(EntryFacts* facts) {
  const char* name = facts->entry.cFileName;
  char buffer[256];
  DWORD length = GetFullPathNameA(name, sizeof buffer, buffer, nullptr);
  facts->pathResolved = false;
  if (length == 0) return;
  if (length < sizeof buffer) {
    facts->fullPath.assign(buffer, length);
    facts->pathResolved = true;
    return;
  }
  facts->fullPath.resize(length);
  DWORD written = GetFullPathNameA(name, length, &facts->fullPath[0], nullptr);
  if (written == 0 || written >= length) return;
  facts->fullPath.resize(written);
  facts->pathResolved = true;
}

// Takes the next entry of the listing into the window: described at once
// unless the listing says it is a regular file, which is described when it
// is opened.  False when the listing has ended.
bool Admit(EntryReader* reader) {
  ListedEntry listed;
  if (!NextListed(reader->listing, &listed)) return false;
  Slot& slot = SlotAt(reader, reader->count++);
  EntryFacts& facts = slot.facts;
  facts.entry = listed.data;
  facts.hasVersionBlock = false;
  for (bool& found : facts.fieldFound) found = false;
  facts.hasDigest = false;
  slot.described = listed.described;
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

void Fill(EntryReader* reader) {
  while (!reader->listingEnded && reader->count < kWindow) {
    if (!Admit(reader)) reader->listingEnded = true;
  }
}

void Pop(EntryReader* reader) {
  reader->first = (reader->first + 1) % kWindow;
  reader->count--;
  if (reader->cursor > 0) reader->cursor--;
  if (reader->ahead > 0) reader->ahead--;
}

bool ReadsAhead(const EntryReader* reader) {
  return !reader->openAheadRefused && reader->startsNotInMemory * 4 > reader->startsInMemory;
}

// Opens the files of the window that no lane has taken yet, and has the
// system read them ahead, while the cache is found cold.  A file that
// can't be opened here is left to its turn; when descriptors run short,
// files are no longer opened ahead: the lanes need them more.
void OpenAhead(EntryReader* reader) {
  if (!ReadsAhead(reader) || reader->outOfHandles) return;
  if (reader->ahead < reader->cursor) reader->ahead = reader->cursor;
  while (reader->ahead < reader->count) {
    Slot& slot = SlotAt(reader, reader->ahead);
    if (slot.state == SlotState::kToOpen && !slot.open) {
      OpenResult result = OpenListedFile(reader->listing, slot.facts.entry.cFileName,
                                         &slot.facts.entry, &slot.file);
      if (result == OpenResult::kNoHandle) {
        reader->openAheadRefused = true;
        return;
      }
      if (result == OpenResult::kOpened) {
        slot.open = true;
        AdviseWillRead(&slot.file);
      }
    }
    reader->ahead++;
  }
}

// Closes the files opened ahead, to give their descriptors to the lanes,
// and opens no more ahead.  True when there was one.
bool CloseFilesOpenedAhead(EntryReader* reader) {
  reader->openAheadRefused = true;
  bool closed = false;
  for (size_t k = reader->cursor; k < reader->count; k++) {
    Slot& slot = SlotAt(reader, k);
    if (!slot.open) continue;
    CloseReadableFile(&slot.file);
    slot.open = false;
    closed = true;
  }
  return closed;
}

bool AnyLaneBusy(const EntryReader* reader) {
  for (int i = 0; i < reader->lanes; i++) {
    if (reader->lane[i].slot != nullptr) return true;
  }
  return false;
}

// The version strings of the file open in lane, from its first bytes
// (buffer[0, end)) and what else of it the version block needs.
void ReadVersionFields(Lane* lane, const unsigned char* buffer) {
  EntryFacts& facts = lane->slot->facts;
  if (lane->end < 2 || buffer[0] != 'M' || buffer[1] != 'Z') return;
  HGLOBAL memory = ReadFileVersionInfo(&lane->file, buffer, lane->end, ShownPath(facts));
  if (memory == nullptr) return;
  void* block = GlobalLock(memory);
  if (block != nullptr) {
    facts.hasVersionBlock = true;
    for (int k = 0; k < kVersionFieldCount; k++) {
      LPVOID value = nullptr;
      UINT length = 0;
      if (!VerQueryValueA(block, kVersionFields[k].subBlock, &value, &length) || value == nullptr) {
        continue;
      }
      facts.fieldFound[k] = true;
      // Never more than the length the lookup gives, up to a NUL within
      // it: past that length the Windows VERSION library's buffer holds
      // whatever it held before (and a value of length 0 is empty).
      const char* text = static_cast<const char*>(value);
      facts.fieldValue[k].assign(text, strnlen(text, length));
    }
    GlobalUnlock(memory);
  }
  GlobalFree(memory);
}

// Reads into the lane's buffer after what it holds, up to its end or the
// file's.  Short reads go on; a read of nothing is the end (the file shrank
// since it was opened).  False on a read error.
bool TopUp(Lane* lane, unsigned char* buffer) {
  size_t left = lane->end - lane->start;
  if (lane->start > 0) {
    memmove(buffer, buffer + lane->start, left);
    lane->start = 0;
    lane->end = left;
  }
  while (lane->end < kChunk && !lane->atEnd) {
    uint64_t remaining = lane->file.size - lane->offset;
    if (remaining == 0) {
      lane->atEnd = true;
      break;
    }
    size_t want = kChunk - lane->end;
    if (remaining < want) want = static_cast<size_t>(remaining);
    int64_t got = ReadFileAt(&lane->file, lane->offset, buffer + lane->end, want);
    if (got < 0) return false;
    if (got == 0) {
      lane->atEnd = true;
      break;
    }
    lane->end += static_cast<size_t>(got);
    lane->offset += static_cast<uint64_t>(got);
  }
  return true;
}

// Gives the lane's file back and leaves the lane idle.
void Release(EntryReader* reader, int index, bool digested) {
  Lane& lane = reader->lane[index];
  if (!digested && lane.begun) {
    // The words of a stream that gives no digest are dropped, wiped.
    Md5Context context;
    unsigned char discarded[16];
    Md5LaneToContext(&reader->state, index, 0, &context);
    Md5Final(discarded, &context);
  }
  CloseReadableFile(&lane.file);
  lane.slot->facts.hasDigest = digested;
  lane.slot->state = SlotState::kDone;
  lane = Lane();
  reader->outOfHandles = false;
}

// Opens the next file of the window for the idle lane, and reads its first
// piece if that is in memory already; a file that is not is left to the
// system to read ahead meanwhile.  An entry that can't be opened as a
// regular file is described by name instead (unless the listing described
// it): it is reported without contents, or not at all when it has
// vanished; so is one that can't be opened for want of a descriptor when
// no lane is busy to give one back.  False when no file is left to open,
// or none can be opened until a lane is free.
bool TakeNextFile(EntryReader* reader, int index) {
  Lane& lane = reader->lane[index];
  while (!reader->outOfHandles && reader->cursor < reader->count) {
    Slot& slot = SlotAt(reader, reader->cursor++);
    if (slot.state != SlotState::kToOpen) continue;
    EntryFacts& facts = slot.facts;
    bool advised = slot.open;
    OpenResult result = OpenResult::kOpened;
    if (slot.open) {
      lane.file = slot.file;
      slot.open = false;
    } else {
      result = OpenListedFile(reader->listing, facts.entry.cFileName, &facts.entry, &lane.file);
      if (result == OpenResult::kNoHandle && CloseFilesOpenedAhead(reader)) {
        result = OpenListedFile(reader->listing, facts.entry.cFileName, &facts.entry, &lane.file);
      }
    }
    if (result == OpenResult::kNoHandle && AnyLaneBusy(reader)) {
      // Its turn comes again when a lane gives its descriptor back.
      reader->cursor--;
      reader->outOfHandles = true;
      return false;
    }
    if (result != OpenResult::kOpened) {
      if (!slot.described && !DescribeEntry(facts.entry.cFileName, &facts.entry)) {
        slot.state = SlotState::kGone;
      } else {
        slot.state = SlotState::kDone;
      }
      continue;
    }
    slot.state = SlotState::kReading;
    lane.slot = &slot;
    lane.atEnd = lane.file.size == 0;
    if (!lane.atEnd) {
      size_t want = lane.file.size < kChunk ? static_cast<size_t>(lane.file.size) : kChunk;
      int64_t got = -3;
      if (!reader->noCachedReads)
        got = ReadCachedFileAt(&lane.file, 0, reader->buffer[index], want);
      if (got == -3) {
        reader->noCachedReads = true;
        got = ReadFileAt(&lane.file, 0, reader->buffer[index], want);
      }
      if (got == -1) {
        Release(reader, index, false);
        continue;
      }
      // Not in memory, or only part of it: the system reads the rest ahead
      // while the other lanes go on, and the files after it too.
      if (got == -2 || static_cast<size_t>(got) < want) {
        if (!advised) AdviseWillRead(&lane.file);
        reader->startsNotInMemory++;
      } else {
        reader->startsInMemory++;
      }
      if (got > 0) {
        lane.end = static_cast<size_t>(got);
        lane.offset = static_cast<uint64_t>(got);
      }
    }
    return true;
  }
  return false;
}

// Reads the start of the lane's file (what a version block is found from),
// takes its version strings, and starts its MD5 stream.  False on a read
// error.
bool Begin(EntryReader* reader, int index) {
  Lane& lane = reader->lane[index];
  if (!TopUp(&lane, reader->buffer[index])) return false;
  ReadVersionFields(&lane, reader->buffer[index]);
  Md5LaneInit(&reader->state, index);
  lane.begun = true;
  return true;
}

// Absorbs the last bytes of a lane at its file's end and writes the digest.
void Finish(EntryReader* reader, int index) {
  Lane& lane = reader->lane[index];
  Md5Context context;
  Md5LaneToContext(&reader->state, index, lane.absorbed, &context);
  Md5Update(&context, reader->buffer[index] + lane.start, lane.end - lane.start);
  Md5Final(lane.slot->facts.digest, &context);
  Release(reader, index, true);
}

// Goes on with the lane's file in the scalar engine to its end: one busy
// lane of a vector engine is slower than the scalar engine.
void FinishAlone(EntryReader* reader, int index) {
  Lane& lane = reader->lane[index];
  unsigned char* buffer = reader->buffer[index];
  Md5Context context;
  Md5LaneToContext(&reader->state, index, lane.absorbed, &context);
  lane.begun = false;  // the stream lives on in context
  bool read = true;
  while (true) {
    Md5Update(&context, buffer + lane.start, lane.end - lane.start);
    lane.absorbed += lane.end - lane.start;
    lane.start = lane.end = 0;
    if (lane.atEnd) break;
    if (!TopUp(&lane, buffer)) {
      read = false;
      break;
    }
  }
  unsigned char digest[16];
  Md5Final(digest, &context);
  if (read) memcpy(lane.slot->facts.digest, digest, sizeof digest);
  Release(reader, index, read);
}

// Moves the reading on: every idle lane takes a file, every busy lane gets
// at least one whole 64-byte block or is finished, and the lanes absorb the
// blocks they all have.  Called while the oldest entry of the window is not
// done, which it brings nearer.
void Advance(EntryReader* reader) {
  for (int i = 0; i < reader->lanes; i++) {
    if (reader->lane[i].slot == nullptr) TakeNextFile(reader, i);
  }
  OpenAhead(reader);
  int busy = 0;
  int last = 0;
  for (int i = 0; i < reader->lanes; i++) {
    Lane& lane = reader->lane[i];
    if (lane.slot == nullptr) continue;
    if (!lane.begun && !Begin(reader, i)) {
      Release(reader, i, false);
      continue;
    }
    if (lane.end - lane.start < kBlock && !lane.atEnd && !TopUp(&lane, reader->buffer[i])) {
      Release(reader, i, false);
      continue;
    }
    if (lane.end - lane.start < kBlock) {
      Finish(reader, i);
      continue;
    }
    busy++;
    last = i;
  }
  if (busy == 0) return;
  // One busy lane and no file left to open (or none that can be opened
  // until a lane is free, or an engine of one lane): the scalar engine takes
  // it to its end.
  if (busy == 1 &&
      (reader->lanes == 1 || reader->cursor >= reader->count || reader->outOfHandles)) {
    FinishAlone(reader, last);
    return;
  }
  size_t blocks = SIZE_MAX;
  const unsigned char* data[kMd5MaxLanes] = {};
  for (int i = 0; i < reader->lanes; i++) {
    Lane& lane = reader->lane[i];
    if (lane.slot == nullptr) continue;
    size_t have = (lane.end - lane.start) / kBlock;
    if (have < blocks) blocks = have;
    data[i] = reader->buffer[i] + lane.start;
  }
  Md5TransformLanes(reader->engine, &reader->state, data, blocks);
  for (int i = 0; i < reader->lanes; i++) {
    Lane& lane = reader->lane[i];
    if (lane.slot == nullptr) continue;
    lane.start += blocks * kBlock;
    lane.absorbed += blocks * kBlock;
  }
}

// Leaves the rest of the window unread: every lane's file and every file
// opened ahead closed, the window emptied.
void Abandon(EntryReader* reader) {
  for (int i = 0; i < reader->lanes; i++) {
    if (reader->lane[i].slot != nullptr) Release(reader, i, false);
  }
  for (size_t k = 0; k < reader->count; k++) {
    Slot& slot = SlotAt(reader, k);
    if (slot.open) CloseReadableFile(&slot.file);
    slot.open = false;
  }
  reader->first = reader->count = reader->cursor = reader->ahead = 0;
}

}  // namespace

EntryReader* CreateEntryReader(Md5Engine engine) {
  EntryReader* reader = new (std::nothrow) EntryReader;
  if (reader == nullptr) return nullptr;
  reader->engine = engine;
  reader->lanes = Md5EngineLanes(engine);
  return reader;
}

void DestroyEntryReader(EntryReader* reader) { delete reader; }

void StopReading(EntryReader* reader) { reader->stopped = true; }

void ReadMatchingEntries(EntryReader* reader, const char* mask, ReportEntry report, void* context) {
  if (reader->stopped) return;
  reader->listing = StartListing(mask);
  if (reader->listing == nullptr) return;
  reader->listingEnded = false;
  reader->noCachedReads = false;
  while (true) {
    Fill(reader);
    if (reader->count == 0) break;
    Slot& oldest = SlotAt(reader, 0);
    if (oldest.state == SlotState::kDone) {
      report(oldest.facts, context);
      Pop(reader);
      if (reader->stopped) {
        Abandon(reader);
        break;
      }
    } else if (oldest.state == SlotState::kGone) {
      Pop(reader);
    } else {
      Advance(reader);
    }
  }
  EndListing(reader->listing);
  reader->listing = nullptr;
}
