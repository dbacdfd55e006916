// One thread's lanes (lanes.cc): the regular files it holds, read a piece
// at a time and digested together in the lanes of a multi-buffer MD5
// engine (digest/md5_lanes.h), a file alone in the scalar engine.
#ifndef FILETALLY_READING_LANES_H_
#define FILETALLY_READING_LANES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "digest/md5_lanes.h"
#include "platform/platform.h"
#include "reading/cold_cache.h"
#include "reading/window.h"

// Each lane reads its file into a buffer of its own, this much at a time
// (the platform's best piece): 16 lanes of 64 KiB, 1 MiB in all, on Linux;
// 4 MiB on Windows.
constexpr size_t kChunk = kReadPiece;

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

// The lanes of one thread.  Invariants: lane[i] for i < lanes are the
// engine's lanes, and buffer[i] lane i's; finished[0, finishedCount) are
// the slots whose files the lanes gave back since the owner last took them
// (their facts complete, their state still kTaken: the owner hands them
// on); a slot is in at most one lane.  Only its owner's thread touches it.
struct LaneSet {
  Md5Engine engine = Md5Engine::kScalar;
  int lanes = 1;
  Lane lane[kMd5MaxLanes];
  Slot* finished[kMd5MaxLanes];
  int finishedCount = 0;
  uint64_t bytesRead = 0;  // by its lanes since its owner last took the count
  // When set (if not null), a file going on alone in the scalar engine is
  // given back unread at its next piece: the reading is being abandoned.
  const std::atomic<bool>* giveUp = nullptr;
  Md5LaneState state;
  alignas(64) unsigned char buffer[kMd5MaxLanes][kChunk];
};

// Lanes for engine; null when their memory can't be had.
LaneSet* CreateLaneSet(Md5Engine engine);
void DestroyLaneSet(LaneSet* set);

// The number of busy lanes, and the first idle one (-1: none).
int BusyLanes(const LaneSet* set);
int IdleLane(const LaneSet* set);

// True when a busy lane has more than bytes of its file left to absorb.
bool LanesHoldMoreThan(const LaneSet* set, uint64_t bytes);

// Puts the open file of slot into the idle lane index and reads its first
// piece if that is in memory already (cache notes which); a file that is
// not is left to the system to read ahead meanwhile (unless advised, it is
// told to).  A read error gives the slot back at once, without a digest.
void StartInLane(LaneSet* set, int index, Slot* slot, const ReadableFile& file, bool advised,
                 ColdCache* cache);

// Moves the reading on: every busy lane gets at least one whole 64-byte
// block or is finished, and the lanes absorb the blocks they all have.
// Unless moreToCome (other files are to join the lanes soon), a lane alone,
// or each of fewer than a fifth of the lanes, goes on in the scalar engine
// to its file's end.
void AdvanceLanes(LaneSet* set, bool moreToCome);

// Gives back every lane's file without a digest (the reading is abandoned).
void AbandonLanes(LaneSet* set);

#endif  // FILETALLY_READING_LANES_H_
