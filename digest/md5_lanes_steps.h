// The loop over 64-byte blocks and the 64 steps of MD5 (RFC 1321, section 3.4) over
// vectors of lanes, written once for every instruction set.  A vector
// engine's source file, compiled with its own instruction-set flags,
// defines a struct V of vector operations (below) and calls
// TransformLanes<V>.
//
// Everything here is in an anonymous namespace, and the templates are
// instantiated only with each file's own types, so all of it has internal
// linkage: no function compiled for one instruction set can be merged by the
// linker into code that runs on a CPU without it.  For the same reason the
// vector engines' files include nothing that defines inline functions with
// external linkage.
//
// V provides:
//   Vector                 a register of V::kLanes 32-bit lanes;
//   Load(p), Store(p, v)   kLanes words at p, 64-byte aligned;
//   Add(a, b)              lane-wise sum modulo 2^32;
//   Constant(k)            k in every lane;
//   Rotl<s>(v)             lane-wise rotation left by s bits;
//   AddRound<r>(a, b, c, d)  a + F, G, H or I (r = 0..3) of b, c, d;
//   UnpackLo32, UnpackHi32, UnpackLo64, UnpackHi64 (a, b)
//                          x86's unpack instructions, which interleave the
//                          low or high 32-bit or 64-bit elements of a and b
//                          within each 128-bit part;
//   LoadWords(block, x)    x[w] = message word w of block[i] in lane i
//                          (64 bytes from each pointer; little-endian),
//                          with the help of InterleaveRows below.
#ifndef FILETALLY_DIGEST_MD5_LANES_STEPS_H_
#define FILETALLY_DIGEST_MD5_LANES_STEPS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "digest/md5_lanes.h"

// Each engine's source compiles its own copy of what follows, for its own
// instruction set, hence the definitions in a header, in an unnamed
// namespace.
// NOLINTBEGIN(misc-definitions-in-headers)
namespace {

// RFC 1321's table T: kT[i] is T[i + 1], the integer part of
// 4294967296 * abs(sin(i + 1)), the additive constant of step i.
// clang-format off
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,  // round 1
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,  // round 2
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,  // round 3
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,  // round 4
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// clang-format on

// The rotation of step i is kShift[i / 16][i % 4].
constexpr int kShift[4][4] = {
    {7, 12, 17, 22},  // round 1
    {5, 9, 14, 20},   // round 2
    {4, 11, 16, 23},  // round 3
    {6, 10, 15, 21},  // round 4
};

// The message word of step i: round 1 takes the words in order; the j-th
// step of rounds 2, 3 and 4 takes word (1 + 5j), (5 + 3j) and 7j modulo 16,
// the order RFC 1321 lists.
constexpr int MessageWord(int step) {
  int j = step % 16;
  switch (step / 16) {
    case 0: return j;
    case 1: return (1 + 5 * j) % 16;
    case 2: return (5 + 3 * j) % 16;
    default: return (7 * j) % 16;
  }
}

// Returns v, which the compiler can no longer see through: it can't
// regroup the additions that made v with those that follow.
template <class Vector>
inline Vector Opaque(Vector v) {
  __asm__("" : "+v"(v));
  return v;
}

// Step i of RFC 1321: a = b + ((a + f(b,c,d) + X[k] + T[i]) <<< s), where
// (a, b, c, d) are the state words (A, B, C, D), (D, A, B, C), (C, D, A, B),
// (B, C, D, A) in turn; r[0..3] holds A, B, C, D.
//
// MD5 is one chain of dependent steps, and its length is what counts: a +
// X[k] + T[i] doesn't wait for b (the previous step's result), so it is
// summed first, and only f and what follows it wait for b.  Left alone, GCC
// 12 regroups the sum and adds X[k] + T[i] to f instead, one more addition
// after b in every step, hence Opaque (without it: 0.86x the speed with
// AVX-512, 0.90x with AVX2; bench/README.md).
template <class V, int kStep>
inline void Step(typename V::Vector r[4], const typename V::Vector x[16], const uint32_t* t) {
  constexpr int kRound = kStep / 16;
  constexpr int kA = (4 - kStep % 4) % 4;
  constexpr int kB = (kA + 1) % 4;
  constexpr int kC = (kA + 2) % 4;
  constexpr int kD = (kA + 3) % 4;
  typename V::Vector a =
      Opaque(V::Add(r[kA], V::Add(x[MessageWord(kStep)], V::Constant(t[kStep]))));
  a = V::template AddRound<kRound>(a, r[kB], r[kC], r[kD]);
  r[kA] = V::Add(V::template Rotl<kShift[kRound][kStep % 4]>(a), r[kB]);
}

// The 64 steps; t is kT.
template <class V, int... kSteps>
inline void Steps(typename V::Vector r[4], const typename V::Vector x[16], const uint32_t* t,
                  std::integer_sequence<int, kSteps...>) {
  (Step<V, kSteps>(r, x, t), ...);
}

// Sets n bytes at p to zero in a way the compiler must keep (as the scalar
// engine wipes its decoded words).
inline void WipeWords(void* p, size_t n) {
  memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// The first two stages of transposing kRows rows of 32-bit words, alike for
// every vector width because the unpack instructions work within 128-bit
// parts.  Afterwards part q of quad[4g + m] holds word 4q + m of rows 4g,
// 4g + 1, 4g + 2 and 4g + 3, in that order; LoadWords finishes the
// transposition by moving whole parts.
template <class V, size_t kRows>
inline void InterleaveRows(const typename V::Vector row[kRows], typename V::Vector quad[kRows]) {
  // Part q of pair[2j] holds words 4q, 4q + 1 of rows 2j and 2j + 1 (one
  // of each, in turn); part q of pair[2j + 1] words 4q + 2, 4q + 3.
  typename V::Vector pair[kRows];
  for (size_t j = 0; j < kRows; j += 2) {
    pair[j] = V::UnpackLo32(row[j], row[j + 1]);
    pair[j + 1] = V::UnpackHi32(row[j], row[j + 1]);
  }
  for (size_t g = 0; g < kRows; g += 4) {
    quad[g] = V::UnpackLo64(pair[g], pair[g + 2]);
    quad[g + 1] = V::UnpackHi64(pair[g], pair[g + 2]);
    quad[g + 2] = V::UnpackLo64(pair[g + 1], pair[g + 3]);
    quad[g + 3] = V::UnpackHi64(pair[g + 1], pair[g + 3]);
  }
}

// What an idle lane reads: the same 64-byte block of zeros at every step.  Its results
// are never stored.
alignas(64) constexpr unsigned char kIdleBlock[64] = {};

// Md5TransformLanes for the engine of V: lanes 0 .. V::kLanes - 1.
template <class V>
void TransformLanes(Md5LaneState* s, const unsigned char* const data[], size_t blocks) {
  constexpr size_t kLanes = V::kLanes;
  const unsigned char* block[kLanes];
  size_t stride[kLanes];
  for (size_t i = 0; i < kLanes; i++) {
    block[i] = data[i] != nullptr ? data[i] : kIdleBlock;
    stride[i] = data[i] != nullptr ? 64 : 0;
  }

  // The additive constants are read from memory, where an addition can
  // take them as they are; known as values, GCC 12 builds each one in a
  // register in every step instead (two more instructions on the vector
  // ports: 0.82x the speed with AVX-512, 0.89x with AVX2).
  const uint32_t* t = kT;
  __asm__("" : "+r"(t));

  typename V::Vector state[4];
  for (int k = 0; k < 4; k++) state[k] = V::Load(s->word[k]);
  // The lanes' message words, wiped at the end; each 64-byte block's overwrite
  // the previous one's.
  typename V::Vector x[16];
  for (size_t n = 0; n < blocks; n++) {
    V::LoadWords(block, x);
    for (size_t i = 0; i < kLanes; i++) block[i] += stride[i];
    typename V::Vector r[4] = {state[0], state[1], state[2], state[3]};
    Steps<V>(r, x, t, std::make_integer_sequence<int, 64>());
    for (int k = 0; k < 4; k++) state[k] = V::Add(state[k], r[k]);
  }
  WipeWords(x, sizeof x);

  // Only the lanes that had data take their result.
  alignas(64) uint32_t result[4][kLanes];
  for (int k = 0; k < 4; k++) V::Store(result[k], state[k]);
  for (size_t i = 0; i < kLanes; i++) {
    if (data[i] == nullptr) continue;
    for (int k = 0; k < 4; k++) s->word[k][i] = result[k][i];
  }
}

}  // namespace
// NOLINTEND(misc-definitions-in-headers)

#endif  // FILETALLY_DIGEST_MD5_LANES_STEPS_H_
