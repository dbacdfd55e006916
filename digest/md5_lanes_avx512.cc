// The AVX-512 engine: 16 lanes, one per 32-bit element of a 512-bit
// register.  Compiled with -mavx512f (digest/CMakeLists.txt); everything it
// uses is AVX-512 F.  Each round function is one vpternlogd and each
// rotation one vprold, so a step's chain from b (the previous step's result)
// is four instructions: the round function, the add, the rotation and the
// add of b.
#include "digest/md5_lanes_avx512.h"

// GCC 12's AVX-512 intrinsics start from a vector initialised with itself
// (_mm512_undefined_epi32), which -Wmaybe-uninitialized reports, wrongly,
// wherever they are inlined (GCC bug 105593, mended in later releases).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "digest/md5_lanes_steps.h"

namespace {

// vpternlogd computes any bitwise function of three inputs from its truth
// table: bit (4b + 2c + d) of the immediate is f(b, c, d).  Evaluating a
// function on these three patterns, one bit per row of the table, gives the
// immediate.
constexpr unsigned kTableB = 0xf0;
constexpr unsigned kTableC = 0xcc;
constexpr unsigned kTableD = 0xaa;

// RFC 1321's auxiliary functions, as it writes them.
constexpr int kRoundTable[4] = {
    ((kTableB & kTableC) | (~kTableB & kTableD)) & 0xff,  // F = XY v not(X)Z
    ((kTableB & kTableD) | (kTableC & ~kTableD)) & 0xff,  // G = XZ v Y not(Z)
    (kTableB ^ kTableC ^ kTableD) & 0xff,                 // H = X xor Y xor Z
    (kTableC ^ (kTableB | ~kTableD)) & 0xff,              // I = Y xor (X v not(Z))
};

struct Avx512 {
  using Vector = __m512i;
  static constexpr int kLanes = 16;

  static Vector Load(const uint32_t* p) { return _mm512_load_si512(p); }
  static void Store(uint32_t* p, Vector v) { _mm512_store_si512(p, v); }
  static Vector Add(Vector a, Vector b) { return _mm512_add_epi32(a, b); }
  static Vector Constant(uint32_t k) { return _mm512_set1_epi32(static_cast<int>(k)); }
  template <int kBits>
  static Vector Rotl(Vector v) {
    return _mm512_rol_epi32(v, kBits);
  }
  template <int kRound>
  static Vector AddRound(Vector a, Vector b, Vector c, Vector d) {
    return Add(a, _mm512_ternarylogic_epi32(b, c, d, kRoundTable[kRound]));
  }

  static Vector UnpackLo32(Vector a, Vector b) { return _mm512_unpacklo_epi32(a, b); }
  static Vector UnpackHi32(Vector a, Vector b) { return _mm512_unpackhi_epi32(a, b); }
  static Vector UnpackLo64(Vector a, Vector b) { return _mm512_unpacklo_epi64(a, b); }
  static Vector UnpackHi64(Vector a, Vector b) { return _mm512_unpackhi_epi64(a, b); }

  // Loads one 64-byte block of each lane (row i: lane i's sixteen words) and
  // transposes the 16 x 16 words so that x[w] holds word w of every lane.
  // x86 loads are little-endian, as MD5's words are.
  static void LoadWords(const unsigned char* const block[16], Vector x[16]) {
    Vector row[16];
    for (int i = 0; i < 16; i++) row[i] = _mm512_loadu_si512(block[i]);
    Vector quad[16];
    InterleaveRows<Avx512, 16>(row, quad);
    // Part q of quad[4g + m] is word 4q + m of rows 4g .. 4g + 3.  For each
    // m, the 4 x 4 parts of quad[m], quad[4 + m], quad[8 + m], quad[12 + m]
    // are transposed, so word 4q + m of all rows gathers part q of each.
    // The immediates pick parts: 0x44 the low two of both sources, 0xee the
    // high two, 0x88 the even ones, 0xdd the odd ones.
    for (int m = 0; m < 4; m++) {
      Vector low01 = _mm512_shuffle_i32x4(quad[m], quad[4 + m], 0x44);
      Vector high01 = _mm512_shuffle_i32x4(quad[m], quad[4 + m], 0xee);
      Vector low23 = _mm512_shuffle_i32x4(quad[8 + m], quad[12 + m], 0x44);
      Vector high23 = _mm512_shuffle_i32x4(quad[8 + m], quad[12 + m], 0xee);
      x[m] = _mm512_shuffle_i32x4(low01, low23, 0x88);
      x[4 + m] = _mm512_shuffle_i32x4(low01, low23, 0xdd);
      x[8 + m] = _mm512_shuffle_i32x4(high01, high23, 0x88);
      x[12 + m] = _mm512_shuffle_i32x4(high01, high23, 0xdd);
    }
  }
};

}  // namespace

void Md5TransformLanesAvx512(Md5LaneState* s, const unsigned char* const data[], size_t blocks) {
  TransformLanes<Avx512>(s, data, blocks);
}
