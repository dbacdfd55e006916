// The AVX2 engine of Md5TransformLanes: 8 lanes in 256-bit registers.
// Built for x86-64 Linux and both Windows builds (digest/CMakeLists.txt);
// call it only where Md5EngineAvailable(Md5Engine::kAvx2) is true.
#ifndef FILETALLY_DIGEST_MD5_LANES_AVX2_H_
#define FILETALLY_DIGEST_MD5_LANES_AVX2_H_

#include <cstddef>

#include "digest/md5_lanes.h"

// Md5TransformLanes for lanes 0 .. 7, with the same contract.
void Md5TransformLanesAvx2(Md5LaneState* s, const unsigned char* const data[], size_t blocks);

#endif  // FILETALLY_DIGEST_MD5_LANES_AVX2_H_
