// The AVX2 engine: 8 lanes, one per 32-bit element of a 256-bit register.
// Compiled with -mavx2 (digest/CMakeLists.txt).  AVX2 has no rotation and
// no three-input logic, so the round functions are arranged as the scalar
// engine's are (digest/md5.cc: as much as possible of each depends only on
// c and d, which are ready before b), and a rotation is two shifts and an
// or.
#include "digest/md5_lanes_avx2.h"

#include <immintrin.h>

#include "digest/md5_lanes_steps.h"

namespace {

struct Avx2 {
  using Vector = __m256i;
  static constexpr int kLanes = 8;

  static Vector Load(const uint32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const Vector*>(p));
  }
  static void Store(uint32_t* p, Vector v) { _mm256_store_si256(reinterpret_cast<Vector*>(p), v); }
  static Vector Add(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
  static Vector Constant(uint32_t k) { return _mm256_set1_epi32(static_cast<int>(k)); }
  template <int kBits>
  static Vector Rotl(Vector v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, kBits), _mm256_srli_epi32(v, 32 - kBits));
  }
  template <int kRound>
  static Vector AddRound(Vector a, Vector b, Vector c, Vector d) {
    if constexpr (kRound == 0) {
      // F = ((c ^ d) & b) ^ d
      Vector f = _mm256_and_si256(_mm256_xor_si256(c, d), b);
      return Add(a, _mm256_xor_si256(f, d));
    } else if constexpr (kRound == 1) {
      // G = (b & d) + (c & ~d): the halves share no bit, so + is |; c & ~d
      // is added first.
      a = Add(a, _mm256_andnot_si256(d, c));
      return Add(a, _mm256_and_si256(b, d));
    } else if constexpr (kRound == 2) {
      // H = (c ^ d) ^ b
      return Add(a, _mm256_xor_si256(_mm256_xor_si256(c, d), b));
    } else {
      // I = (b | ~d) ^ c
      Vector notD = _mm256_xor_si256(d, _mm256_set1_epi32(-1));
      return Add(a, _mm256_xor_si256(_mm256_or_si256(b, notD), c));
    }
  }

  static Vector UnpackLo32(Vector a, Vector b) { return _mm256_unpacklo_epi32(a, b); }
  static Vector UnpackHi32(Vector a, Vector b) { return _mm256_unpackhi_epi32(a, b); }
  static Vector UnpackLo64(Vector a, Vector b) { return _mm256_unpacklo_epi64(a, b); }
  static Vector UnpackHi64(Vector a, Vector b) { return _mm256_unpackhi_epi64(a, b); }

  // Loads one 64-byte block of each lane (row i: lane i's sixteen words, in two
  // halves of eight) and transposes each 8 x 8 half so that x[w] holds word
  // w of every lane.  x86 loads are little-endian, as MD5's words are.
  static void LoadWords(const unsigned char* const block[8], Vector x[16]) {
    for (int half = 0; half < 2; half++) {
      Vector row[8];
      for (int i = 0; i < 8; i++) {
        row[i] = _mm256_loadu_si256(reinterpret_cast<const Vector*>(block[i] + 32 * half));
      }
      Vector quad[8];
      InterleaveRows<Avx2, 8>(row, quad);
      // Part h of quad[4g + m] is word 4h + m of rows 4g .. 4g + 3: the
      // low parts of quad[m] and quad[4 + m] make word m of all rows, the
      // high parts word 4 + m.
      Vector* out = x + 8 * half;
      for (int m = 0; m < 4; m++) {
        out[m] = _mm256_permute2x128_si256(quad[m], quad[4 + m], 0x20);
        out[4 + m] = _mm256_permute2x128_si256(quad[m], quad[4 + m], 0x31);
      }
    }
  }
};

}  // namespace

void Md5TransformLanesAvx2(Md5LaneState* s, const unsigned char* const data[], size_t blocks) {
  TransformLanes<Avx2>(s, data, blocks);
}
