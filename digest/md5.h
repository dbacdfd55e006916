// MD5 message digest (RFC 1321), streaming: Md5Init, any number of
// Md5Update calls, Md5Final.  Bytes are read and written least significant
// first, so the digest is the same on hosts of either byte order.
#ifndef FILETALLY_DIGEST_MD5_H_
#define FILETALLY_DIGEST_MD5_H_

#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint32_t state[4];         // A, B, C, D
  uint32_t count[2];         // bits absorbed, modulo 2^64, low word first
  unsigned char buffer[64];  // start of a 64-byte block not yet complete
};

// Sets the count to zero and the state to RFC 1321's initial words.
void Md5Init(Md5Context* context);

// Absorbs length bytes; any length, zero included (bytes may then be null),
// however large: the bit count is kept modulo 2^64.
void Md5Update(Md5Context* context, const unsigned char* bytes, size_t length);

// Writes the 16-byte digest and wipes the whole context to zero.
void Md5Final(unsigned char digest[16], Md5Context* context);

// Compresses one 64-byte block into state.
void Md5Transform(uint32_t state[4], const unsigned char block[64]);

#endif  // FILETALLY_DIGEST_MD5_H_
