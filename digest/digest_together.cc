#include "digest/digest_together.h"

#include <cstdint>
#include <cstring>

#include "digest/md5.h"

namespace {

// Each lane reads its file a chunk (64 KiB) at a time into a buffer of its
// own; the lanes absorb the whole 64-byte blocks they all have, and a lane
// is topped up when less than a 64-byte block is left.  16 lanes of 64 KiB:
// 1 MiB in all, whatever the files.
const size_t kChunk = 64 * 1024;
const size_t kBlock = 64;  // the bytes of an MD5 block

struct Lane {
  FileDigest* file = nullptr;  // null: the lane is idle
  UnbufferedFile* stream = nullptr;
  size_t start = 0;  // the bytes not yet absorbed: buffer[start, end)
  size_t end = 0;
  uint64_t absorbed = 0;
  bool atEnd = false;  // the stream has given all it has
  bool fresh = false;  // opened, nothing read yet
};

alignas(64) unsigned char g_buffers[kMd5MaxLanes][kChunk];

// Reads into the lane's buffer after what it holds.  False on a read error.
bool TopUp(Lane* lane, unsigned char* buffer) {
  if (lane->atEnd) return true;
  size_t left = lane->end - lane->start;
  memmove(buffer, buffer + lane->start, left);
  lane->start = 0;
  lane->end = left;
  while (lane->end < kChunk) {
    int64_t got = ReadUnbufferedFile(lane->stream, buffer + lane->end, kChunk - lane->end);
    if (got < 0) return false;
    if (got == 0) {
      lane->atEnd = true;
      break;
    }
    lane->end += static_cast<size_t>(got);
  }
  return true;
}

void Close(Lane* lane) {
  CloseUnbufferedFile(lane->stream);
  *lane = Lane();
}

// Opens files[*next] (or the next after it that can be opened and is
// worth reading) for the idle lane.  False when no file is left.
bool Open(std::vector<FileDigest>* files, size_t* next, Lane* lane) {
  while (*next < files->size()) {
    FileDigest* file = &(*files)[(*next)++];
    file->digested = false;
    lane->stream = OpenUnbufferedFile(file->path.c_str(), &file->state);
    if (lane->stream == nullptr) continue;
    lane->file = file;
    lane->fresh = true;
    if (file->optional && !IsSettledState(file->state)) {
      Close(lane);
      continue;
    }
    return true;
  }
  return false;
}

// Reads the start of a freshly opened file, which tells whether it is a PE
// file, and starts its lane.  False when it is not to be digested.
bool Begin(Md5LaneState* state, int index, Lane* lane) {
  lane->fresh = false;
  FileDigest* file = lane->file;
  unsigned char* buffer = g_buffers[index];
  bool read = TopUp(lane, buffer);
  file->peHeader = lane->end >= 2 && buffer[0] == 'M' && buffer[1] == 'Z';
  if (!read || (file->optional && file->peHeader)) {
    Close(lane);
    return false;
  }
  Md5LaneInit(state, index);
  return true;
}

// Absorbs the lane's last bytes and writes its file's digest.
void Finish(Md5LaneState* state, int index, Lane* lane) {
  Md5Context context;
  Md5LaneToContext(state, index, lane->absorbed, &context);
  Md5Update(&context, g_buffers[index] + lane->start, lane->end - lane->start);
  Md5Final(lane->file->digest, &context);
  lane->file->digested = true;
  Close(lane);
}

}  // namespace

void DigestTogether(Md5Engine engine, std::vector<FileDigest>* files) {
  const int lanes = Md5EngineLanes(engine);
  Lane lane[kMd5MaxLanes];
  Md5LaneState state;
  size_t next = 0;
  while (true) {
    // Files are opened for all idle lanes before any is read, so that the
    // system reads them ahead together (a cold cache); then every lane that
    // can be busy is: topped up to a whole 64-byte block or to its end; a
    // lane at its end with less than one is finished and takes the next file.
    for (int i = 0; i < lanes; i++) {
      if (lane[i].file == nullptr) Open(files, &next, &lane[i]);
    }
    int busy = 0;
    for (int i = 0; i < lanes; i++) {
      while (lane[i].file != nullptr || Open(files, &next, &lane[i])) {
        if (lane[i].fresh && !Begin(&state, i, &lane[i])) continue;
        if (lane[i].end - lane[i].start >= kBlock) break;
        if (!lane[i].atEnd && !TopUp(&lane[i], g_buffers[i])) {
          // A read error: no digest.  The lane's words are dropped, wiped.
          Md5Context context;
          unsigned char discarded[16];
          Md5LaneToContext(&state, i, 0, &context);
          Md5Final(discarded, &context);
          Close(&lane[i]);
          continue;
        }
        if (lane[i].end - lane[i].start >= kBlock) break;
        Finish(&state, i, &lane[i]);
      }
      if (lane[i].file != nullptr) busy++;
    }
    if (busy == 0) break;

    // The whole 64-byte blocks that every busy lane has.
    size_t blocks = SIZE_MAX;
    const unsigned char* data[kMd5MaxLanes] = {};
    for (int i = 0; i < lanes; i++) {
      if (lane[i].file == nullptr) continue;
      size_t have = (lane[i].end - lane[i].start) / kBlock;
      if (have < blocks) blocks = have;
      data[i] = g_buffers[i] + lane[i].start;
    }
    Md5TransformLanes(engine, &state, data, blocks);
    for (int i = 0; i < lanes; i++) {
      if (lane[i].file == nullptr) continue;
      lane[i].start += blocks * kBlock;
      lane[i].absorbed += blocks * kBlock;
    }
  }
}
