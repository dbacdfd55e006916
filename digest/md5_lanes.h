// Multi-buffer MD5: up to kMd5MaxLanes independent streams ("lanes") advance
// together, one 64-byte block each per step, in the vector registers of the
// CPU.  Only whole 64-byte blocks go through the lanes; a stream's tail and padding
// are finished by the scalar engine (digest/md5.h) after
// Md5LaneToContext, so every lane's digest is the scalar engine's.
//
// The engines:
//   kScalar  1 lane,  the scalar engine's compression (digest/md5.cc);
//   kAvx2    8 lanes, AVX2;
//   kAvx512 16 lanes, AVX-512 F.
// The vector engines are built for x86-64 Linux and for both Windows builds
// (32- and 64-bit x86); elsewhere (other processors) every engine runs as
// kScalar does, lane after lane.
//
// Typical use: Md5LaneInit each lane that starts a stream; Md5TransformLanes
// with the whole 64-byte blocks each lane has ready (null for a lane with none);
// when a stream has no whole 64-byte block left, Md5LaneToContext, then Md5Update
// with its tail and Md5Final; the lane is then free for another stream.
#ifndef FILETALLY_DIGEST_MD5_LANES_H_
#define FILETALLY_DIGEST_MD5_LANES_H_

#include <cstddef>
#include <cstdint>

#include "digest/md5.h"

constexpr int kMd5MaxLanes = 16;

// The MD5 state of every lane, structure of arrays: word[0][i] .. word[3][i]
// are A, B, C, D of lane i, so that one vector load takes a word of all
// lanes.
struct Md5LaneState {
  alignas(64) uint32_t word[4][kMd5MaxLanes];
};

enum class Md5Engine { kScalar, kAvx2, kAvx512 };

// True when this build has the engine and this CPU (and its operating
// system) can run it.  kScalar is always available.  Detected once, with
// cpuid, and cached.
bool Md5EngineAvailable(Md5Engine engine);

// The available engine with the most lanes.
Md5Engine Md5BestEngine();

// The number of lanes the engine advances: 1, 8 or 16.
int Md5EngineLanes(Md5Engine engine);

// Sets lane (0 <= lane < kMd5MaxLanes) to RFC 1321's initial words, the
// state of a stream that has absorbed nothing.  Other lanes are untouched.
void Md5LaneInit(Md5LaneState* s, int lane);

// For every lane i below Md5EngineLanes(engine) whose data[i] is not null:
// absorbs the blocks consecutive 64-byte blocks that start at data[i] (no
// alignment needed) into lane i.  Reads exactly those bytes.  A lane whose
// data[i] is null, and every lane from Md5EngineLanes(engine) on, is left
// exactly as it was; data[i] is not read for those.  data holds at least
// Md5EngineLanes(engine) entries.  An engine that is not available runs
// lane by lane on the scalar engine, with the same results.
void Md5TransformLanes(Md5Engine engine, Md5LaneState* s, const unsigned char* const data[],
                       size_t blocks);

// Moves lane into *context: the context continues that lane's stream after
// bytesAbsorbed bytes (a multiple of 64: the lane's whole 64-byte blocks), with an
// empty buffer, so Md5Update and Md5Final finish the stream as if the scalar
// engine had taken all of it.  The lane's words are then set to zero (the
// stream's state lives on in the context only, and Md5Final wipes it there);
// Md5LaneInit starts the lane again.
void Md5LaneToContext(Md5LaneState* s, int lane, uint64_t bytesAbsorbed, Md5Context* context);

#endif  // FILETALLY_DIGEST_MD5_LANES_H_
