// One thread's lanes: files read a piece at a time and digested together
// in the lanes of a multi-buffer MD5 engine.
#include "reading/lanes.h"

#include <cstring>
#include <new>

#include "digest/md5.h"
#include "reading/version_lookup.h"

namespace {

const size_t kBlock = 64;  // the bytes of an MD5 block

// Reads into the lane's buffer after what it holds, up to its end or the
// file's.  Short reads go on; a read of nothing is the end (the file shrank
// since it was opened).  False on a read error.
bool TopUp(LaneSet* set, Lane* lane, unsigned char* buffer) {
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
    set->bytesRead += static_cast<uint64_t>(got);
  }
  return true;
}

// Gives the lane's file back and leaves the lane idle.
void Release(LaneSet* set, int index, bool digested) {
  Lane& lane = set->lane[index];
  if (!digested && lane.begun) {
    // The words of a stream that gives no digest are dropped, wiped.
    Md5Context context;
    unsigned char discarded[16];
    Md5LaneToContext(&set->state, index, 0, &context);
    Md5Final(discarded, &context);
  }
  CloseReadableFile(&lane.file);
  lane.slot->facts.hasDigest = digested;
  set->finished[set->finishedCount++] = lane.slot;
  lane = Lane();
}

// Reads the start of the lane's file (what a version block is found from),
// takes its version strings, and starts its MD5 stream.  False on a read
// error, or when memory for a version string ran out (the slot says so).
bool Begin(LaneSet* set, int index) {
  Lane& lane = set->lane[index];
  if (!TopUp(set, &lane, set->buffer[index])) return false;
  try {
    LookUpVersionFields(&lane.file, set->buffer[index], lane.end, &lane.slot->facts);
  } catch (const std::bad_alloc&) {
    lane.slot->outOfMemory = true;
    return false;
  }
  Md5LaneInit(&set->state, index);
  lane.begun = true;
  return true;
}

// Absorbs the last bytes of a lane at its file's end and writes the digest.
void Finish(LaneSet* set, int index) {
  Lane& lane = set->lane[index];
  Md5Context context;
  Md5LaneToContext(&set->state, index, lane.absorbed, &context);
  Md5Update(&context, set->buffer[index] + lane.start, lane.end - lane.start);
  Md5Final(lane.slot->facts.digest, &context);
  Release(set, index, true);
}

// Goes on with the lane's file in the scalar engine to its end: one busy
// lane of a vector engine is slower than the scalar engine.
void FinishAlone(LaneSet* set, int index) {
  Lane& lane = set->lane[index];
  unsigned char* buffer = set->buffer[index];
  Md5Context context;
  Md5LaneToContext(&set->state, index, lane.absorbed, &context);
  lane.begun = false;  // the stream lives on in context
  bool read = true;
  while (true) {
    Md5Update(&context, buffer + lane.start, lane.end - lane.start);
    lane.absorbed += lane.end - lane.start;
    lane.start = lane.end = 0;
    if (lane.atEnd) break;
    if ((set->giveUp != nullptr && set->giveUp->load(std::memory_order_relaxed)) ||
        !TopUp(set, &lane, buffer)) {
      read = false;
      break;
    }
  }
  unsigned char digest[16];
  Md5Final(digest, &context);
  if (read) memcpy(lane.slot->facts.digest, digest, sizeof digest);
  Release(set, index, read);
}

}  // namespace

LaneSet* CreateLaneSet(Md5Engine engine) {
  LaneSet* set = new (std::nothrow) LaneSet;
  if (set == nullptr) return nullptr;
  set->engine = engine;
  set->lanes = Md5EngineLanes(engine);
  return set;
}

void DestroyLaneSet(LaneSet* set) { delete set; }

int BusyLanes(const LaneSet* set) {
  int busy = 0;
  for (int i = 0; i < set->lanes; i++) busy += set->lane[i].slot != nullptr;
  return busy;
}

bool LanesHoldMoreThan(const LaneSet* set, uint64_t bytes) {
  for (int i = 0; i < set->lanes; i++) {
    const Lane& lane = set->lane[i];
    if (lane.slot != nullptr && lane.file.size > lane.absorbed + bytes) return true;
  }
  return false;
}

int IdleLane(const LaneSet* set) {
  for (int i = 0; i < set->lanes; i++) {
    if (set->lane[i].slot == nullptr) return i;
  }
  return -1;
}

void StartInLane(LaneSet* set, int index, Slot* slot, const ReadableFile& file, bool advised,
                 ColdCache* cache) {
  Lane& lane = set->lane[index];
  lane = Lane();
  lane.slot = slot;
  lane.file = file;
  lane.atEnd = lane.file.size == 0;
  if (lane.atEnd) return;
  size_t want = lane.file.size < kChunk ? static_cast<size_t>(lane.file.size) : kChunk;
  // Asked first whether it is in memory, unless the listing's file system
  // was found unable to say (ReadCachedFileAt's -3): then it is read as it
  // comes, as every later file of that listing.
  std::atomic<bool>& noCachedReads = slot->from->noCachedReads;
  int64_t got = 0;
  bool cachedRead = !noCachedReads.load(std::memory_order_relaxed);
  if (cachedRead) {
    got = ReadCachedFileAt(&lane.file, 0, set->buffer[index], want);
    if (got == -3) {
      noCachedReads.store(true, std::memory_order_relaxed);
      cachedRead = false;
    }
  }
  if (!cachedRead) got = ReadFileAt(&lane.file, 0, set->buffer[index], want);
  if (got == -1) {
    Release(set, index, false);
    return;
  }
  // Not in memory, or only part of it: the system reads the rest ahead
  // while the other lanes go on, and the files after it too.
  bool inMemory = got != -2 && static_cast<size_t>(got) >= want;
  if (!inMemory && !advised) AdviseWillRead(&lane.file);
  NoteStart(cache, inMemory);
  if (got > 0) {
    lane.end = static_cast<size_t>(got);
    lane.offset = static_cast<uint64_t>(got);
    set->bytesRead += static_cast<uint64_t>(got);
  }
}

void AdvanceLanes(LaneSet* set, bool moreToCome) {
  int busy = 0;
  int last = 0;
  for (int i = 0; i < set->lanes; i++) {
    Lane& lane = set->lane[i];
    if (lane.slot == nullptr) continue;
    if (!lane.begun && !Begin(set, i)) {
      Release(set, i, false);
      continue;
    }
    if (lane.end - lane.start < kBlock && !lane.atEnd && !TopUp(set, &lane, set->buffer[i])) {
      Release(set, i, false);
      continue;
    }
    if (lane.end - lane.start < kBlock) {
      Finish(set, i);
      continue;
    }
    busy++;
    last = i;
  }
  if (busy == 0) return;
  // One busy lane and no file to join it soon (or an engine of one lane):
  // the scalar engine takes it to its end.
  if (busy == 1 && (set->lanes == 1 || !moreToCome)) {
    FinishAlone(set, last);
    return;
  }
  // Fewer than a fifth of the lanes busy, and no file to join them soon:
  // the vector engine's work on the idle lanes would cost more than the
  // scalar engine's on each busy one in turn.
  if (!moreToCome && busy * 5 < set->lanes) {
    for (int i = 0; i < set->lanes; i++) {
      if (set->lane[i].slot != nullptr) FinishAlone(set, i);
    }
    return;
  }
  size_t blocks = SIZE_MAX;
  const unsigned char* data[kMd5MaxLanes] = {};
  for (int i = 0; i < set->lanes; i++) {
    Lane& lane = set->lane[i];
    if (lane.slot == nullptr) continue;
    size_t have = (lane.end - lane.start) / kBlock;
    if (have < blocks) blocks = have;
    data[i] = set->buffer[i] + lane.start;
  }
  Md5TransformLanes(set->engine, &set->state, data, blocks);
  for (int i = 0; i < set->lanes; i++) {
    Lane& lane = set->lane[i];
    if (lane.slot == nullptr) continue;
    lane.start += blocks * kBlock;
    lane.absorbed += blocks * kBlock;
  }
}

void AbandonLanes(LaneSet* set) {
  for (int i = 0; i < set->lanes; i++) {
    if (set->lane[i].slot != nullptr) Release(set, i, false);
  }
}
