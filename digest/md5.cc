// MD5 message digest (RFC 1321).
//
// The compression function is written for speed: MD5 is a chain of 64
// dependent steps per 64-byte block, so what counts is the length of that chain, not
// the number of operations.  Every step is written out (no loops, no tables),
// the additive constants are immediates, and each auxiliary function is
// arranged so that as much of it as possible depends only on the older words
// c and d, leaving few operations after b (the previous step's result):
//   F(b,c,d) = ((c ^ d) & b) ^ d
//   G(b,c,d) = (b & d) + (c & ~d)   the two halves have no bits in common,
//                                   so + equals |; c & ~d is added early
//   H(b,c,d) = (c ^ d) ^ b
//   I(b,c,d) = (b | ~d) ^ c         ~d is ready before b
// That makes the chain 5 + 4 + 4 + 5 operations per step in the four rounds.
// The whole 64-byte blocks of one Md5Update call are compressed in one loop, so the
// state stays in registers between them.  bench/README.md has the
// measurements behind these choices.
#include "digest/md5.h"

#include <cstddef>
#include <cstring>

namespace {

// Sets n bytes at p to zero in a way the compiler must keep, even when the
// memory is never read again (a plain memset of a dying object may be
// dropped).
inline void Wipe(void* p, size_t n) {
#if defined(__GNUC__)
  memset(p, 0, n);
  // The empty asm claims to read the memory at p, so the stores above stay.
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  while (n-- != 0) *bytes++ = 0;
#endif
}

inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// One step of each round: a = b + ((a + f(b,c,d) + x + k) <<< s).  The terms
// that don't depend on b are summed first.
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t k, int s) {
  a += x + k;
  a += ((c ^ d) & b) ^ d;
  a = Rotl(a, s) + b;
}

inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t k, int s) {
  a += x + k;
  a += c & ~d;
  a += b & d;
  a = Rotl(a, s) + b;
}

inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t k, int s) {
  a += x + k;
  a += (c ^ d) ^ b;
  a = Rotl(a, s) + b;
}

inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t k, int s) {
  a += x + k;
  a += (b | ~d) ^ c;
  a = Rotl(a, s) + b;
}

// Reads four bytes as a word, least significant byte first.
inline uint32_t Decode32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Decodes word i of the 64-byte block at block into x[i] and returns it.
inline uint32_t Word(uint32_t x[16], const unsigned char* block, int i) {
  x[i] = Decode32(block + 4 * i);
  return x[i];
}

// Writes a word as four bytes, least significant byte first.
inline void Encode32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// The first padding byte, then zeros: the most Md5Final ever appends before
// the length is 64 bytes.
const unsigned char kPadding[64] = {0x80};

// Compresses count consecutive 64-byte blocks into state.  The state stays
// in registers from one 64-byte block to the next; each one's decoded words are
// wiped when its steps are done.
void TransformBlocks(uint32_t state[4], const unsigned char* blocks, size_t count) {
  uint32_t sa = state[0];
  uint32_t sb = state[1];
  uint32_t sc = state[2];
  uint32_t sd = state[3];
  for (; count != 0; count--, blocks += 64) {
    // The 64-byte block's sixteen words.  Round 1 takes them in order, so each is
    // decoded where round 1 first uses it; the later rounds read them here.
    uint32_t x[16];

    uint32_t a = sa;
    uint32_t b = sb;
    uint32_t c = sc;
    uint32_t d = sd;

    // Round 1
    StepF(a, b, c, d, Word(x, blocks, 0), 0xd76aa478, 7);
    StepF(d, a, b, c, Word(x, blocks, 1), 0xe8c7b756, 12);
    StepF(c, d, a, b, Word(x, blocks, 2), 0x242070db, 17);
    StepF(b, c, d, a, Word(x, blocks, 3), 0xc1bdceee, 22);
    StepF(a, b, c, d, Word(x, blocks, 4), 0xf57c0faf, 7);
    StepF(d, a, b, c, Word(x, blocks, 5), 0x4787c62a, 12);
    StepF(c, d, a, b, Word(x, blocks, 6), 0xa8304613, 17);
    StepF(b, c, d, a, Word(x, blocks, 7), 0xfd469501, 22);
    StepF(a, b, c, d, Word(x, blocks, 8), 0x698098d8, 7);
    StepF(d, a, b, c, Word(x, blocks, 9), 0x8b44f7af, 12);
    StepF(c, d, a, b, Word(x, blocks, 10), 0xffff5bb1, 17);
    StepF(b, c, d, a, Word(x, blocks, 11), 0x895cd7be, 22);
    StepF(a, b, c, d, Word(x, blocks, 12), 0x6b901122, 7);
    StepF(d, a, b, c, Word(x, blocks, 13), 0xfd987193, 12);
    StepF(c, d, a, b, Word(x, blocks, 14), 0xa679438e, 17);
    StepF(b, c, d, a, Word(x, blocks, 15), 0x49b40821, 22);

    // Round 2
    StepG(a, b, c, d, x[1], 0xf61e2562, 5);
    StepG(d, a, b, c, x[6], 0xc040b340, 9);
    StepG(c, d, a, b, x[11], 0x265e5a51, 14);
    StepG(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    StepG(a, b, c, d, x[5], 0xd62f105d, 5);
    StepG(d, a, b, c, x[10], 0x02441453, 9);
    StepG(c, d, a, b, x[15], 0xd8a1e681, 14);
    StepG(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    StepG(a, b, c, d, x[9], 0x21e1cde6, 5);
    StepG(d, a, b, c, x[14], 0xc33707d6, 9);
    StepG(c, d, a, b, x[3], 0xf4d50d87, 14);
    StepG(b, c, d, a, x[8], 0x455a14ed, 20);
    StepG(a, b, c, d, x[13], 0xa9e3e905, 5);
    StepG(d, a, b, c, x[2], 0xfcefa3f8, 9);
    StepG(c, d, a, b, x[7], 0x676f02d9, 14);
    StepG(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round 3
    StepH(a, b, c, d, x[5], 0xfffa3942, 4);
    StepH(d, a, b, c, x[8], 0x8771f681, 11);
    StepH(c, d, a, b, x[11], 0x6d9d6122, 16);
    StepH(b, c, d, a, x[14], 0xfde5380c, 23);
    StepH(a, b, c, d, x[1], 0xa4beea44, 4);
    StepH(d, a, b, c, x[4], 0x4bdecfa9, 11);
    StepH(c, d, a, b, x[7], 0xf6bb4b60, 16);
    StepH(b, c, d, a, x[10], 0xbebfbc70, 23);
    StepH(a, b, c, d, x[13], 0x289b7ec6, 4);
    StepH(d, a, b, c, x[0], 0xeaa127fa, 11);
    StepH(c, d, a, b, x[3], 0xd4ef3085, 16);
    StepH(b, c, d, a, x[6], 0x04881d05, 23);
    StepH(a, b, c, d, x[9], 0xd9d4d039, 4);
    StepH(d, a, b, c, x[12], 0xe6db99e5, 11);
    StepH(c, d, a, b, x[15], 0x1fa27cf8, 16);
    StepH(b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round 4
    StepI(a, b, c, d, x[0], 0xf4292244, 6);
    StepI(d, a, b, c, x[7], 0x432aff97, 10);
    StepI(c, d, a, b, x[14], 0xab9423a7, 15);
    StepI(b, c, d, a, x[5], 0xfc93a039, 21);
    StepI(a, b, c, d, x[12], 0x655b59c3, 6);
    StepI(d, a, b, c, x[3], 0x8f0ccc92, 10);
    StepI(c, d, a, b, x[10], 0xffeff47d, 15);
    StepI(b, c, d, a, x[1], 0x85845dd1, 21);
    StepI(a, b, c, d, x[8], 0x6fa87e4f, 6);
    StepI(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    StepI(c, d, a, b, x[6], 0xa3014314, 15);
    StepI(b, c, d, a, x[13], 0x4e0811a1, 21);
    StepI(a, b, c, d, x[4], 0xf7537e82, 6);
    StepI(d, a, b, c, x[11], 0xbd3af235, 10);
    StepI(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    StepI(b, c, d, a, x[9], 0xeb86d391, 21);

    sa += a;
    sb += b;
    sc += c;
    sd += d;

    Wipe(x, sizeof x);
  }
  state[0] = sa;
  state[1] = sb;
  state[2] = sc;
  state[3] = sd;
}

}  // namespace

void Md5Init(Md5Context* context) {
  context->count[0] = 0;
  context->count[1] = 0;
  context->state[0] = 0x67452301u;
  context->state[1] = 0xefcdab89u;
  context->state[2] = 0x98badcfeu;
  context->state[3] = 0x10325476u;
}

void Md5Update(Md5Context* context, const unsigned char* bytes, size_t length) {
  size_t index = (context->count[0] >> 3) & 63;

  // The bit count grows by length * 8 modulo 2^64, carried from the low
  // word into the high one; on a 64-bit host length itself may pass 2^32.
  const uint64_t bits = static_cast<uint64_t>(length) << 3;
  const uint32_t low = static_cast<uint32_t>(bits);
  context->count[0] += low;
  if (context->count[0] < low) context->count[1]++;
  context->count[1] += static_cast<uint32_t>(bits >> 32);

  size_t partLen = 64 - index;
  size_t i;
  if (length >= partLen) {
    memcpy(&context->buffer[index], bytes, partLen);
    Md5Transform(context->state, context->buffer);
    // The whole 64-byte blocks that follow, where they lie in the input.
    size_t blocks = (length - partLen) / 64;
    TransformBlocks(context->state, &bytes[partLen], blocks);
    i = partLen + 64 * blocks;
    index = 0;
  } else {
    i = 0;
  }
  // length - i may be 0 here, and bytes then possibly null (a call with no
  // bytes); memcpy must not see a null pointer.
  if (length > i) memcpy(&context->buffer[index], &bytes[i], length - i);
}

void Md5Final(unsigned char digest[16], Md5Context* context) {
  unsigned char bits[8];
  Encode32(bits, context->count[0]);
  Encode32(bits + 4, context->count[1]);

  size_t index = (context->count[0] >> 3) & 63;
  size_t padLen = index < 56 ? 56 - index : 120 - index;
  Md5Update(context, kPadding, padLen);
  Md5Update(context, bits, 8);

  for (int i = 0; i < 4; i++) Encode32(digest + 4 * i, context->state[i]);
  Wipe(context, sizeof *context);
}

void Md5Transform(uint32_t state[4], const unsigned char block[64]) {
  TransformBlocks(state, block, 1);
}
