// Throughput of the multi-buffer MD5 engines (digest/md5_lanes.h) with all
// lanes busy, against the scalar engine (digest/md5.cc) and OpenSSL's MD5
// on one stream.  Every benchmark digests whole messages of the argument's
// length, one per lane (kScalar and the peers: one), each from its own
// bytes: the lanes start, take every block, hand over to a scalar context
// and finish.
//
// The counter bytes_per_cycle is the bytes over the thread's CPU time
// (other work on the machine costs it little) times the CPU frequency
// Google Benchmark reports: on x86 Linux the time-stamp counter's rate, the
// CPU's nominal frequency, whatever its clock does.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <benchmark/benchmark.h>
#include <openssl/md5.h>
#include <time.h>

#include <cstdint>
#include <vector>

#include "digest/md5.h"
#include "digest/md5_lanes.h"

namespace {

const size_t kLongest = 1 << 20;

// kMd5MaxLanes messages of kLongest bytes, one after the other.
const unsigned char* Input() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> v(kMd5MaxLanes * kLongest);
    for (size_t i = 0; i < v.size(); i++) {
      v[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
    }
    return v;
  }();
  return bytes.data();
}

double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Runs digestAll(length, digests), which digests `streams` messages of the
// argument's length from Input() into digests[0 .. streams - 1], and
// reports bytes per second and per cycle.
template <class DigestAll>
void Measure(benchmark::State& state, int streams, DigestAll digestAll) {
  const size_t length = static_cast<size_t>(state.range(0));
  unsigned char digests[kMd5MaxLanes][16];
  double start = ThreadCpuSeconds();
  for (auto _ : state) {
    digestAll(length, digests);
    benchmark::DoNotOptimize(digests);
    benchmark::ClobberMemory();
  }
  double cycles = (ThreadCpuSeconds() - start) * benchmark::CPUInfo::Get().cycles_per_second;
  double bytes = static_cast<double>(state.iterations()) * static_cast<double>(streams) *
                 static_cast<double>(length);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["bytes_per_cycle"] = bytes / cycles;
}

void BM_Lanes(benchmark::State& state, Md5Engine engine) {
  if (!Md5EngineAvailable(engine)) {
    state.SkipWithError("this CPU lacks the engine");
    return;
  }
  const int lanes = Md5EngineLanes(engine);
  Measure(state, lanes, [&](size_t length, unsigned char digests[][16]) {
    Md5LaneState s;
    const unsigned char* data[kMd5MaxLanes] = {};
    for (int lane = 0; lane < lanes; lane++) {
      Md5LaneInit(&s, lane);
      data[lane] = Input() + static_cast<size_t>(lane) * kLongest;
    }
    Md5TransformLanes(engine, &s, data, length / 64);
    for (int lane = 0; lane < lanes; lane++) {
      Md5Context context;
      Md5LaneToContext(&s, lane, length, &context);
      Md5Final(digests[lane], &context);
    }
  });
}

// The scalar engine as the tool calls it: Md5Init, Md5Update, Md5Final.
void BM_Scalar(benchmark::State& state) {
  Measure(state, 1, [](size_t length, unsigned char digests[][16]) {
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, Input(), length);
    Md5Final(digests[0], &context);
  });
}

void BM_OpenSsl(benchmark::State& state) {
  Measure(state, 1, [](size_t length, unsigned char digests[][16]) {
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, Input(), length);
    MD5_Final(digests[0], &context);
  });
}

void Lengths(benchmark::internal::Benchmark* b) { b->Arg(1 << 10)->Arg(64 << 10)->Arg(kLongest); }

BENCHMARK(BM_Scalar)->Name("md5/scalar")->Apply(Lengths);
BENCHMARK(BM_OpenSsl)->Name("md5/openssl")->Apply(Lengths);
BENCHMARK_CAPTURE(BM_Lanes, scalar_lane, Md5Engine::kScalar)
    ->Name("md5/lanes_scalar")
    ->Apply(Lengths);
BENCHMARK_CAPTURE(BM_Lanes, avx2, Md5Engine::kAvx2)->Name("md5/lanes_avx2")->Apply(Lengths);
BENCHMARK_CAPTURE(BM_Lanes, avx512, Md5Engine::kAvx512)->Name("md5/lanes_avx512")->Apply(Lengths);

}  // namespace

BENCHMARK_MAIN();
