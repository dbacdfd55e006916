// The MD5 compression function with the auxiliary functions written as
// RFC 1321 gives them, otherwise built like digest/md5.cc (fully unrolled,
// constants as immediates, words decoded in round 1 and wiped the same
// way).  md5_bench compares it with the engine's arrangement of the same
// functions.
#include <cstdint>
#include <cstring>

namespace {

// s must be 1 to 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Picks bit by bit: y where x has a 1, z where it has a 0. With x = 1100, y = 1010 and z = 0110
// the result is 1010.
#define TB_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
// The same choice with z as the selector: x where z has a 1, y where it has a 0.
#define TB_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define TB_H(x, y, z) ((x) ^ (y) ^ (z))
#define TB_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Adds the function's result, the message word and the constant to a, rotates, then adds b, all
// modulo 2^32. The argument x must be expanded exactly once, because round 1 passes an assignment
// there. The macro brings its own semicolons, so the calls have none, and as two statements it
// can't be the body of an if without braces.
#define TB_STEP(f, a, b, c, d, x, s, k) \
  (a) += f((b), (c), (d)) + (x) + (k);  \
  (a) = Rotl((a), (s)) + (b);

// Puts the word together low byte first, whatever the host's byte order or the alignment of p: 01
// 02 03 04 gives 0x04030201. Each byte is widened before its shift, as a byte of 0x80 or more
// shifted by 24 would not fit an int.
uint32_t Decode32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void TextbookMd5Transform(uint32_t state[4], const unsigned char block[64]) {
  // Holds nothing until round 1 has stored each word, so that round has to come first; the later
  // ones only read it.
  uint32_t x[16];  // decoded in round 1, as the engine does
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Instead of moving values between variables, each step names them in rotated order, and after
  // four steps the order is a, b, c, d again. Round 1 takes the words in sequence; the later
  // rounds step through them by 5, 3 and 7 modulo 16, starting at words 1, 5 and 0: round 2 reads
  // 1, 6, 11, 0 and so on.
  TB_STEP(TB_F, a, b, c, d, (x[0] = Decode32(block + 4 * 0)), 7, 0xd76aa478)
  TB_STEP(TB_F, d, a, b, c, (x[1] = Decode32(block + 4 * 1)), 12, 0xe8c7b756)
  TB_STEP(TB_F, c, d, a, b, (x[2] = Decode32(block + 4 * 2)), 17, 0x242070db)
  TB_STEP(TB_F, b, c, d, a, (x[3] = Decode32(block + 4 * 3)), 22, 0xc1bdceee)
  TB_STEP(TB_F, a, b, c, d, (x[4] = Decode32(block + 4 * 4)), 7, 0xf57c0faf)
  TB_STEP(TB_F, d, a, b, c, (x[5] = Decode32(block + 4 * 5)), 12, 0x4787c62a)
  TB_STEP(TB_F, c, d, a, b, (x[6] = Decode32(block + 4 * 6)), 17, 0xa8304613)
  TB_STEP(TB_F, b, c, d, a, (x[7] = Decode32(block + 4 * 7)), 22, 0xfd469501)
  TB_STEP(TB_F, a, b, c, d, (x[8] = Decode32(block + 4 * 8)), 7, 0x698098d8)
  TB_STEP(TB_F, d, a, b, c, (x[9] = Decode32(block + 4 * 9)), 12, 0x8b44f7af)
  TB_STEP(TB_F, c, d, a, b, (x[10] = Decode32(block + 4 * 10)), 17, 0xffff5bb1)
  TB_STEP(TB_F, b, c, d, a, (x[11] = Decode32(block + 4 * 11)), 22, 0x895cd7be)
  TB_STEP(TB_F, a, b, c, d, (x[12] = Decode32(block + 4 * 12)), 7, 0x6b901122)
  TB_STEP(TB_F, d, a, b, c, (x[13] = Decode32(block + 4 * 13)), 12, 0xfd987193)
  TB_STEP(TB_F, c, d, a, b, (x[14] = Decode32(block + 4 * 14)), 17, 0xa679438e)
  TB_STEP(TB_F, b, c, d, a, (x[15] = Decode32(block + 4 * 15)), 22, 0x49b40821)

  TB_STEP(TB_G, a, b, c, d, x[1], 5, 0xf61e2562)
  TB_STEP(TB_G, d, a, b, c, x[6], 9, 0xc040b340)
  TB_STEP(TB_G, c, d, a, b, x[11], 14, 0x265e5a51)
  TB_STEP(TB_G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
  TB_STEP(TB_G, a, b, c, d, x[5], 5, 0xd62f105d)
  TB_STEP(TB_G, d, a, b, c, x[10], 9, 0x02441453)
  TB_STEP(TB_G, c, d, a, b, x[15], 14, 0xd8a1e681)
  TB_STEP(TB_G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
  TB_STEP(TB_G, a, b, c, d, x[9], 5, 0x21e1cde6)
  TB_STEP(TB_G, d, a, b, c, x[14], 9, 0xc33707d6)
  TB_STEP(TB_G, c, d, a, b, x[3], 14, 0xf4d50d87)
  TB_STEP(TB_G, b, c, d, a, x[8], 20, 0x455a14ed)
  TB_STEP(TB_G, a, b, c, d, x[13], 5, 0xa9e3e905)
  TB_STEP(TB_G, d, a, b, c, x[2], 9, 0xfcefa3f8)
  TB_STEP(TB_G, c, d, a, b, x[7], 14, 0x676f02d9)
  TB_STEP(TB_G, b, c, d, a, x[12], 20, 0x8d2a4c8a)

  TB_STEP(TB_H, a, b, c, d, x[5], 4, 0xfffa3942)
  TB_STEP(TB_H, d, a, b, c, x[8], 11, 0x8771f681)
  TB_STEP(TB_H, c, d, a, b, x[11], 16, 0x6d9d6122)
  TB_STEP(TB_H, b, c, d, a, x[14], 23, 0xfde5380c)
  TB_STEP(TB_H, a, b, c, d, x[1], 4, 0xa4beea44)
  TB_STEP(TB_H, d, a, b, c, x[4], 11, 0x4bdecfa9)
  TB_STEP(TB_H, c, d, a, b, x[7], 16, 0xf6bb4b60)
  TB_STEP(TB_H, b, c, d, a, x[10], 23, 0xbebfbc70)
  TB_STEP(TB_H, a, b, c, d, x[13], 4, 0x289b7ec6)
  TB_STEP(TB_H, d, a, b, c, x[0], 11, 0xeaa127fa)
  TB_STEP(TB_H, c, d, a, b, x[3], 16, 0xd4ef3085)
  TB_STEP(TB_H, b, c, d, a, x[6], 23, 0x04881d05)
  TB_STEP(TB_H, a, b, c, d, x[9], 4, 0xd9d4d039)
  TB_STEP(TB_H, d, a, b, c, x[12], 11, 0xe6db99e5)
  TB_STEP(TB_H, c, d, a, b, x[15], 16, 0x1fa27cf8)
  TB_STEP(TB_H, b, c, d, a, x[2], 23, 0xc4ac5665)

  TB_STEP(TB_I, a, b, c, d, x[0], 6, 0xf4292244)
  TB_STEP(TB_I, d, a, b, c, x[7], 10, 0x432aff97)
  TB_STEP(TB_I, c, d, a, b, x[14], 15, 0xab9423a7)
  TB_STEP(TB_I, b, c, d, a, x[5], 21, 0xfc93a039)
  TB_STEP(TB_I, a, b, c, d, x[12], 6, 0x655b59c3)
  TB_STEP(TB_I, d, a, b, c, x[3], 10, 0x8f0ccc92)
  TB_STEP(TB_I, c, d, a, b, x[10], 15, 0xffeff47d)
  TB_STEP(TB_I, b, c, d, a, x[1], 21, 0x85845dd1)
  TB_STEP(TB_I, a, b, c, d, x[8], 6, 0x6fa87e4f)
  TB_STEP(TB_I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
  TB_STEP(TB_I, c, d, a, b, x[6], 15, 0xa3014314)
  TB_STEP(TB_I, b, c, d, a, x[13], 21, 0x4e0811a1)
  TB_STEP(TB_I, a, b, c, d, x[4], 6, 0xf7537e82)
  TB_STEP(TB_I, d, a, b, c, x[11], 10, 0xbd3af235)
  TB_STEP(TB_I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
  TB_STEP(TB_I, b, c, d, a, x[9], 21, 0xeb86d391)

  state[0] += a;
  // The results are added to the words state held on entry, which the steps left alone because
  // they worked on copies.
  state[1] += b;
  state[2] += c;
  state[3] += d;

  // x is not read again, so the compiler could drop this memset as a dead store. The empty asm
  // statement after it takes the address of x and declares memory clobbered, which forces the
  // zeros to be written.
  memset(x, 0, sizeof x);
  __asm__ __volatile__("" : : "r"(x) : "memory");
}
