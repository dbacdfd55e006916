// The multi-buffer MD5 engines: every lane's digest is the scalar engine's
// (Md5Update/Md5Final over the same bytes), for every length, in every
// lane, with lanes that finish at different times and are refilled, and
// with idle lanes left exactly as they were.  Each test runs once per
// engine; an engine this CPU lacks is skipped.  Also built for Windows
// (tests/CMakeLists.txt) and run under Wine by .ci/windows.sh: the engines
// as the Windows builds compile them, chosen with cpuid there too.
#include "digest/md5_lanes.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/digest_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A stream of length bytes; seed makes streams of equal length differ.
Bytes Stream(size_t length, unsigned seed) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; i++) {
    bytes[i] = static_cast<unsigned char>(i * 31 + (i >> 8) + seed * 101);
  }
  return bytes;
}

std::string ScalarDigest(const unsigned char* bytes, size_t length) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, bytes, static_cast<uint32_t>(length));
  unsigned char digest[16];
  Md5Final(digest, &context);
  return DigestHex(digest);
}

// Finishes the stream of lane after its whole blocks went through the
// lanes: its tail and padding through the scalar engine.
std::string FinishLane(Md5LaneState* s, int lane, const unsigned char* bytes, size_t length) {
  size_t whole = length - length % 64;
  Md5Context context;
  Md5LaneToContext(s, lane, whole, &context);
  Md5Update(&context, bytes + whole, static_cast<uint32_t>(length - whole));
  unsigned char digest[16];
  Md5Final(digest, &context);
  return DigestHex(digest);
}

// Digests every stream through the lanes of engine, as a caller would: a
// lane takes the next stream as soon as its own has no whole block left,
// and each call advances the busy lanes by the fewest blocks any of them
// has left, at most maxBlocks, so lanes finish at different times.  Each
// stream starts at an odd address.
std::vector<std::string> DigestThroughLanes(Md5Engine engine, const std::vector<Bytes>& streams,
                                            size_t maxBlocks) {
  const size_t lanes = static_cast<size_t>(Md5EngineLanes(engine));
  std::vector<Bytes> shifted;
  for (const Bytes& stream : streams) {
    Bytes copy(1 + stream.size());
    std::copy(stream.begin(), stream.end(), copy.begin() + 1);
    shifted.push_back(copy);
  }
  std::vector<std::string> digests(streams.size());
  const size_t kNone = SIZE_MAX;  // a lane without a stream
  std::vector<size_t> streamOf(lanes, kNone);
  std::vector<size_t> done(lanes, 0);
  size_t next = 0;
  Md5LaneState s;
  while (true) {
    size_t step = maxBlocks;
    int busy = 0;
    const unsigned char* data[kMd5MaxLanes] = {};
    for (size_t lane = 0; lane < lanes; lane++) {
      // Finish the lane's stream, and take new ones, while the lane has no
      // whole block to do.
      while (streamOf[lane] == kNone || streams[streamOf[lane]].size() - done[lane] < 64) {
        if (streamOf[lane] != kNone) {
          const Bytes& stream = streams[streamOf[lane]];
          digests[streamOf[lane]] = FinishLane(&s, static_cast<int>(lane),
                                               shifted[streamOf[lane]].data() + 1, stream.size());
          streamOf[lane] = kNone;
        }
        if (next == streams.size()) break;
        streamOf[lane] = next++;
        done[lane] = 0;
        Md5LaneInit(&s, static_cast<int>(lane));
      }
      if (streamOf[lane] == kNone) continue;
      busy++;
      data[lane] = shifted[streamOf[lane]].data() + 1 + done[lane];
      step = std::min(step, (streams[streamOf[lane]].size() - done[lane]) / 64);
    }
    if (busy == 0) break;
    Md5TransformLanes(engine, &s, data, step);
    for (size_t lane = 0; lane < lanes; lane++) {
      if (data[lane] != nullptr) done[lane] += 64 * step;
    }
  }
  return digests;
}

const char* EngineName(Md5Engine engine) {
  switch (engine) {
    case Md5Engine::kAvx2: return "Avx2";
    case Md5Engine::kAvx512: return "Avx512";
    case Md5Engine::kScalar: break;
  }
  return "Scalar";
}

}  // namespace

// Names the engine in test names and messages (found by argument-dependent
// lookup, so beside Md5Engine in the global namespace).
static void PrintTo(Md5Engine engine, std::ostream* os) { *os << EngineName(engine); }

namespace {

class Md5LanesTest : public ::testing::TestWithParam<Md5Engine> {
 protected:
  void SetUp() override {
    if (!Md5EngineAvailable(GetParam())) {
      GTEST_SKIP() << "this CPU has no " << EngineName(GetParam());
    }
    lanes_ = Md5EngineLanes(GetParam());
  }
  int lanes_ = 0;
};

// Every length from 0 to 130 bytes and a few large ones, in every lane at
// once; each lane's stream differs from the others', so a lane that took
// another's words or state would show.
TEST_P(Md5LanesTest, EveryLengthInEveryLane) {
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 130; length++) lengths.push_back(length);
  for (size_t length : {size_t{4096 + 17}, size_t{(1 << 20) + 3}}) {
    lengths.push_back(length);
  }
  for (size_t length : lengths) {
    std::vector<Bytes> streams;
    for (size_t lane = 0; lane < static_cast<size_t>(lanes_); lane++) {
      streams.push_back(Stream(length, static_cast<unsigned>(lane)));
    }
    std::vector<std::string> digests = DigestThroughLanes(GetParam(), streams, length / 64 + 1);
    for (size_t lane = 0; lane < static_cast<size_t>(lanes_); lane++) {
      EXPECT_EQ(digests[lane], ScalarDigest(streams[lane].data(), streams[lane].size()))
          << length << " bytes in lane " << lane;
    }
  }
}

// Streams of mixed lengths, more than there are lanes, fed a few blocks at
// a time: lanes finish at different times, idle lanes wait as null, and
// each free lane is refilled with the next stream.
TEST_P(Md5LanesTest, LanesFinishAtDifferentTimesAndAreRefilled) {
  std::vector<Bytes> streams;
  for (unsigned i = 0; i < 3 * static_cast<unsigned>(lanes_) + 5; i++) {
    size_t length = (i * 7919) % 1500;
    if (i % 5 == 0) length = 64 * (i % 9);  // whole blocks only, or nothing
    streams.push_back(Stream(length, i));
  }
  for (size_t maxBlocks : {size_t{1}, size_t{3}, size_t{100}}) {
    std::vector<std::string> digests = DigestThroughLanes(GetParam(), streams, maxBlocks);
    for (size_t i = 0; i < streams.size(); i++) {
      EXPECT_EQ(digests[i], ScalarDigest(streams[i].data(), streams[i].size()))
          << "stream " << i << " of " << streams[i].size() << " bytes, " << maxBlocks
          << " blocks at most per call";
    }
  }
}

// A lane whose pointer is null keeps its words, as does every lane past the
// engine's; the others read their blocks and nothing else: the blocks fill
// a page between two pages that can't be read.
TEST_P(Md5LanesTest, ReadsOnlyTheBlocksGivenAndLeavesIdleLanesAlone) {
#ifdef _WIN32
  const size_t page = 4096;
  unsigned char* region = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, 3 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(region, nullptr);
  DWORD was = 0;
  auto closeOff = [&was](unsigned char* at, size_t length) {
    return VirtualProtect(at, length, PAGE_NOACCESS, &was) != 0;
  };
#else
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  unsigned char* region = static_cast<unsigned char*>(
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  auto closeOff = [](unsigned char* at, size_t length) {
    return mprotect(at, length, PROT_NONE) == 0;
  };
#endif
  unsigned char* blocks = region + page;
  Bytes stream = Stream(page, 7);
  std::copy(stream.begin(), stream.end(), blocks);
  ASSERT_TRUE(closeOff(region, page));
  ASSERT_TRUE(closeOff(blocks + page, page));

  Md5LaneState s;
  for (int k = 0; k < 4; k++) {
    for (int lane = 0; lane < kMd5MaxLanes; lane++) {
      s.word[k][lane] = 0x01010101u * static_cast<uint32_t>(16 * k + lane);
    }
  }
  const Md5LaneState before = s;
  // Every third lane of the engine's has data; so do the lanes past them,
  // which the engine must not look at.
  auto busy = [this](int lane) { return lane < lanes_ && lane % 3 == 0; };
  const unsigned char* data[kMd5MaxLanes] = {};
  for (int lane = 0; lane < kMd5MaxLanes; lane++) {
    if (busy(lane)) Md5LaneInit(&s, lane);
    if (busy(lane) || lane >= lanes_) data[lane] = blocks;
  }
  Md5TransformLanes(GetParam(), &s, data, page / 64);

  const std::string expected = ScalarDigest(blocks, page);
  for (int lane = 0; lane < kMd5MaxLanes; lane++) {
    if (busy(lane)) {
      EXPECT_EQ(FinishLane(&s, lane, blocks, page), expected) << "lane " << lane;
      continue;
    }
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(s.word[k][lane], before.word[k][lane]) << "word " << k << " of lane " << lane;
    }
  }
#ifdef _WIN32
  VirtualFree(region, 0, MEM_RELEASE);
#else
  munmap(region, 3 * page);
#endif
}

// Moves the state of *context into lane, so that a stream begun on the
// scalar engine goes on in the lanes (the context has absorbed whole
// 64-byte blocks only), and wipes the context as Md5Final leaves it.
void ContextToLane(Md5Context* context, Md5LaneState* s, int lane) {
  for (int k = 0; k < 4; k++) s->word[k][lane] = context->state[k];
  memset(context, 0, sizeof *context);
}

// A stream begun on the scalar engine continues in a lane and ends there;
// each hand-over leaves nothing of the stream behind.
TEST_P(Md5LanesTest, StreamMovesBetweenContextAndLane) {
  Bytes stream = Stream(1000, 3);
  const int lane = lanes_ - 1;
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, stream.data(), 128);
  Md5LaneState s = {};
  ContextToLane(&context, &s, lane);
  const Md5Context zero = {};
  EXPECT_EQ(memcmp(&context, &zero, sizeof context), 0);

  const unsigned char* data[kMd5MaxLanes] = {};
  data[lane] = stream.data() + 128;
  Md5TransformLanes(GetParam(), &s, data, 10);
  Md5LaneToContext(&s, lane, 128 + 640, &context);
  for (int k = 0; k < 4; k++) EXPECT_EQ(s.word[k][lane], 0u) << "word " << k;

  Md5Update(&context, stream.data() + 768, 1000 - 768);
  unsigned char digest[16];
  Md5Final(digest, &context);
  EXPECT_EQ(DigestHex(digest), ScalarDigest(stream.data(), stream.size()));
}

INSTANTIATE_TEST_SUITE_P(Engines, Md5LanesTest,
                         ::testing::Values(Md5Engine::kScalar, Md5Engine::kAvx2,
                                           Md5Engine::kAvx512),
                         ::testing::PrintToStringParamName());

// The count handed to the context is the bytes absorbed in bits, modulo
// 2^64, low word first.
TEST(Md5LanesCount, ContextCountsTheBitsAbsorbed) {
  struct Case {
    uint64_t bytes;
    uint32_t low;
    uint32_t high;
  };
  const Case cases[] = {
      {0, 0, 0},
      {64, 512, 0},
      {uint64_t{1} << 29, 0, 1},
      {0x123456780ull, 0x1a2b3c00u, 9},
      {uint64_t{1} << 61, 0, 0},
  };
  for (const Case& c : cases) {
    Md5LaneState s = {};
    Md5Context context;
    Md5LaneToContext(&s, 0, c.bytes, &context);
    EXPECT_EQ(context.count[0], c.low) << c.bytes << " bytes";
    EXPECT_EQ(context.count[1], c.high) << c.bytes << " bytes";
  }
}

// The engines the CPU offers, as Linux's /proc/cpuinfo lists its flags,
// are the ones found available (the vector engines are built for x86-64
// Linux and for Windows; under Wine the Windows build reads the same file
// through drive Z:), and the best is the widest of them.
TEST(Md5LanesEngines, AvailableAsTheCpuSaysAndBestIsWidest) {
  EXPECT_EQ(Md5EngineLanes(Md5Engine::kScalar), 1);
  EXPECT_EQ(Md5EngineLanes(Md5Engine::kAvx2), 8);
  EXPECT_EQ(Md5EngineLanes(Md5Engine::kAvx512), 16);
  EXPECT_TRUE(Md5EngineAvailable(Md5Engine::kScalar));
#if defined(__x86_64__) && defined(__linux__)
  std::ifstream cpuinfo("/proc/cpuinfo");
#elif defined(_WIN32)
  std::ifstream cpuinfo("Z:\\proc\\cpuinfo");
  if (!cpuinfo) GTEST_SKIP() << "not under Wine: no Linux /proc/cpuinfo to compare with";
#endif
#if (defined(__x86_64__) && defined(__linux__)) || defined(_WIN32)
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  ASSERT_FALSE(line.empty()) << "no flags line in /proc/cpuinfo";
  line += ' ';
  EXPECT_EQ(Md5EngineAvailable(Md5Engine::kAvx2), line.find(" avx2 ") != std::string::npos);
  EXPECT_EQ(Md5EngineAvailable(Md5Engine::kAvx512), line.find(" avx512f ") != std::string::npos);
#endif
  Md5Engine best = Md5BestEngine();
  EXPECT_TRUE(Md5EngineAvailable(best));
  for (Md5Engine engine : {Md5Engine::kAvx2, Md5Engine::kAvx512}) {
    if (Md5EngineAvailable(engine)) {
      EXPECT_GE(Md5EngineLanes(best), Md5EngineLanes(engine));
    }
  }
}

}  // namespace
