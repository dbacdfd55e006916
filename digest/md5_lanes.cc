// Multi-buffer MD5: the choice of engine, the scalar engine lane by lane,
// and the passage of a stream between a lane and a scalar context.  The
// vector engines are in md5_lanes_avx2.cc and md5_lanes_avx512.cc, each
// compiled with its own instruction-set flags; this file is compiled for
// any x86-64 CPU, so it must not call them before cpuid has said yes.
#include "digest/md5_lanes.h"

#include <cstring>

#ifdef FILETALLY_MD5_VECTOR_LANES
#include "digest/md5_lanes_avx2.h"
#include "digest/md5_lanes_avx512.h"
#endif

namespace {

// Asks the CPU, once per engine.  __builtin_cpu_supports also asks the
// operating system (xgetbv) whether it saves the 256-bit and 512-bit
// registers; without that the instructions would fault.
bool CpuRuns(Md5Engine engine) {
#ifdef FILETALLY_MD5_VECTOR_LANES
  __builtin_cpu_init();
  switch (engine) {
    case Md5Engine::kScalar: return true;
    case Md5Engine::kAvx2: return __builtin_cpu_supports("avx2");
    case Md5Engine::kAvx512: return __builtin_cpu_supports("avx512f");
  }
#endif
  return engine == Md5Engine::kScalar;
}

// The scalar engine over lanes 0 .. lanes - 1.
void TransformLanesScalar(int lanes, Md5LaneState* s, const unsigned char* const data[],
                          size_t blocks) {
  for (int i = 0; i < lanes; i++) {
    if (data[i] == nullptr) continue;
    uint32_t state[4];
    for (int k = 0; k < 4; k++) state[k] = s->word[k][i];
    for (size_t n = 0; n < blocks; n++) Md5Transform(state, data[i] + 64 * n);
    for (int k = 0; k < 4; k++) s->word[k][i] = state[k];
  }
}

}  // namespace

bool Md5EngineAvailable(Md5Engine engine) {
  static const bool avx2 = CpuRuns(Md5Engine::kAvx2);
  static const bool avx512 = CpuRuns(Md5Engine::kAvx512);
  switch (engine) {
    case Md5Engine::kAvx2: return avx2;
    case Md5Engine::kAvx512: return avx512;
    case Md5Engine::kScalar: break;
  }
  return true;
}

Md5Engine Md5BestEngine() {
  if (Md5EngineAvailable(Md5Engine::kAvx512)) return Md5Engine::kAvx512;
  if (Md5EngineAvailable(Md5Engine::kAvx2)) return Md5Engine::kAvx2;
  return Md5Engine::kScalar;
}

int Md5EngineLanes(Md5Engine engine) {
  switch (engine) {
    case Md5Engine::kAvx2: return 8;
    case Md5Engine::kAvx512: return 16;
    case Md5Engine::kScalar: break;
  }
  return 1;
}

void Md5LaneInit(Md5LaneState* s, int lane) {
  Md5Context context;
  Md5Init(&context);
  for (int k = 0; k < 4; k++) s->word[k][lane] = context.state[k];
}

void Md5TransformLanes(Md5Engine engine, Md5LaneState* s, const unsigned char* const data[],
                       size_t blocks) {
#ifdef FILETALLY_MD5_VECTOR_LANES
  if (Md5EngineAvailable(engine)) {
    if (engine == Md5Engine::kAvx512) {
      Md5TransformLanesAvx512(s, data, blocks);
      return;
    }
    if (engine == Md5Engine::kAvx2) {
      Md5TransformLanesAvx2(s, data, blocks);
      return;
    }
  }
#endif
  TransformLanesScalar(Md5EngineLanes(engine), s, data, blocks);
}

void Md5LaneToContext(Md5LaneState* s, int lane, uint64_t bytesAbsorbed, Md5Context* context) {
  for (int k = 0; k < 4; k++) {
    context->state[k] = s->word[k][lane];
    s->word[k][lane] = 0;
  }
  uint64_t bits = bytesAbsorbed << 3;  // modulo 2^64, as the context counts
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);
  memset(context->buffer, 0, sizeof context->buffer);
}
