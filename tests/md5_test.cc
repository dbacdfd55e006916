// The MD5 engine: known digests, any split of the input into calls, the
// padding thresholds, the 64-bit bit count, and the wipe of the context.
//
// Digests of generated inputs were computed once with md5sum over the same
// bytes (the commands are given with each).
#include "digest/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/digest_util.h"

namespace {

// The digest of bytes fed to the engine in pieces of at most piece bytes.
std::string DigestInPieces(const unsigned char* bytes, size_t length, size_t piece) {
  Md5Context context;
  Md5Init(&context);
  for (size_t done = 0; done < length; done += piece) {
    size_t n = length - done < piece ? length - done : piece;
    Md5Update(&context, bytes + done, static_cast<uint32_t>(n));
  }
  unsigned char digest[16];
  Md5Final(digest, &context);
  return DigestHex(digest);
}

std::string DigestOf(const unsigned char* bytes, size_t length) {
  return DigestInPieces(bytes, length, length == 0 ? 1 : length);
}

std::string DigestOf(const std::string& text) {
  return DigestOf(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Byte i of the test pattern; it repeats every 65536 bytes.  n bytes of it
// come from:
//   python3 -c "import sys; sys.stdout.buffer.write(bytes(((i*31 + (i>>8))
//               & 0xff) for i in range(n)))" | md5sum
unsigned char PatternByte(size_t i) { return static_cast<unsigned char>(i * 31 + (i >> 8)); }

std::vector<unsigned char> Pattern(size_t length) {
  std::vector<unsigned char> bytes(length);
  for (size_t i = 0; i < length; i++) bytes[i] = PatternByte(i);
  return bytes;
}

TEST(Md5Test, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DigestOf(c.input), c.digest) << '"' << c.input << '"';
  }
}

// Lengths around the padding thresholds and the 1024-byte pieces of a file:
// up to 55 bytes the length fits in the last block, from 56 it needs a
// block of its own.
TEST(Md5Test, LengthsAroundBlockAndPaddingEdges) {
  struct Case {
    size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {55, "fe4c050c7a3d8b0c93d5baae6ca77fa1"},   {56, "6cf06c0659a33472a3005a497c53b3ab"},
      {63, "b45d7746939fd1f4ce3d417b18ed2635"},   {64, "a36738582497d785e6c27f09c9b8a15d"},
      {65, "ac810d9d23a3425a15adb534769f920b"},   {1024, "f4cd1641040a17288bb6104d9e66bdb5"},
      {1025, "170a888db01c00d8fc3e5d8d84de5838"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes = Pattern(c.length);
    EXPECT_EQ(DigestOf(bytes.data(), bytes.size()), c.digest) << c.length << " bytes";
  }
}

// The same 4099 bytes in one call, in pieces of every size from 1 to 130
// bytes, and in 1024-byte pieces, each also starting at an odd address.
TEST(Md5Test, AnySplitIntoCallsGivesTheSameDigest) {
  const char* const kDigest = "ae593382ca123d29a57a117797328196";
  const size_t kLength = 4099;
  std::vector<unsigned char> storage(kLength + 3);
  for (size_t offset = 0; offset < 4; offset++) {
    unsigned char* bytes = storage.data() + offset;
    for (size_t i = 0; i < kLength; i++) bytes[i] = PatternByte(i);
    EXPECT_EQ(DigestOf(bytes, kLength), kDigest) << "offset " << offset;
    for (size_t piece = 1; piece <= 130; piece++) {
      EXPECT_EQ(DigestInPieces(bytes, kLength, piece), kDigest)
          << "pieces of " << piece << ", offset " << offset;
    }
    EXPECT_EQ(DigestInPieces(bytes, kLength, 1024), kDigest) << "offset " << offset;
  }
}

// Calls with no bytes change nothing, wherever they fall, also with no
// buffer at all.
TEST(Md5Test, EmptyCallsChangeNothing) {
  std::vector<unsigned char> bytes = Pattern(65);
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, nullptr, 0);
  Md5Update(&context, bytes.data(), 63);
  Md5Update(&context, bytes.data() + 63, 0);
  Md5Update(&context, bytes.data() + 63, 1);
  Md5Update(&context, nullptr, 0);
  Md5Update(&context, bytes.data() + 64, 1);
  unsigned char digest[16];
  Md5Final(digest, &context);
  EXPECT_EQ(DigestHex(digest), "ac810d9d23a3425a15adb534769f920b");
}

// Every prefix up to 200 bytes: one call and byte-by-byte agree, which
// exercises each buffer fill level at each padding length.
TEST(Md5Test, EveryShortLengthAgreesWithByteByByte) {
  std::vector<unsigned char> bytes = Pattern(200);
  for (size_t length = 0; length <= bytes.size(); length++) {
    EXPECT_EQ(DigestOf(bytes.data(), length), DigestInPieces(bytes.data(), length, 1))
        << length << " bytes";
  }
}

// 100 MiB of the pattern in 1 MiB calls (md5sum of the same bytes:
// python3 -c "import sys; p=bytes(((i*31 + (i>>8)) & 0xff) for i in
// range(65536)); sys.stdout.buffer.write(p*1600)" | md5sum).
TEST(Md5Test, LargeInput) {
  std::vector<unsigned char> chunk = Pattern(1 << 20);  // 16 periods
  Md5Context context;
  Md5Init(&context);
  for (int i = 0; i < 100; i++) {
    Md5Update(&context, chunk.data(), static_cast<uint32_t>(chunk.size()));
  }
  unsigned char digest[16];
  Md5Final(digest, &context);
  EXPECT_EQ(DigestHex(digest), "9fecad20718826eb4eac469324c51093");
}

// The low word of the bit count wraps into the high word.
TEST(Md5Test, BitCountCarriesIntoHighWord) {
  std::vector<unsigned char> bytes = Pattern(256);
  Md5Context context;
  Md5Init(&context);
  context.count[0] = 0xfffffc00u;  // 128 bytes short of 2^32 bits
  context.count[1] = 5;
  Md5Update(&context, bytes.data(), 127);
  EXPECT_EQ(context.count[0], 0xfffffff8u);
  EXPECT_EQ(context.count[1], 5u);
  Md5Update(&context, bytes.data() + 127, 129);
  EXPECT_EQ(context.count[0], 0x400u);
  EXPECT_EQ(context.count[1], 6u);
}

// Md5Transform alone, on the one padded block of the empty input.
TEST(Md5Test, TransformOfTheEmptyInputsBlock) {
  Md5Context context;
  Md5Init(&context);
  unsigned char block[64] = {0x80};
  Md5Transform(context.state, block);
  unsigned char digest[16];
  for (int i = 0; i < 16; i++) {
    digest[i] = static_cast<unsigned char>(context.state[i / 4] >> (8 * (i % 4)));
  }
  EXPECT_EQ(DigestHex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

// After Md5Final every byte of the context is zero, whatever was in it:
// the state, the count and the buffer (full or partly filled).
TEST(Md5Test, ContextReadsAllZeroAfterFinal) {
  std::vector<unsigned char> bytes = Pattern(300);
  const size_t lengths[] = {0, 1, 55, 56, 63, 64, 100, 300};
  for (size_t length : lengths) {
    Md5Context context;
    memset(&context, 0xa5, sizeof context);
    Md5Init(&context);
    Md5Update(&context, bytes.data(), static_cast<uint32_t>(length));
    unsigned char digest[16];
    Md5Final(digest, &context);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&context);
    size_t nonzero = 0;
    for (size_t i = 0; i < sizeof context; i++) nonzero += raw[i] != 0;
    EXPECT_EQ(nonzero, 0u) << "after " << length << " bytes";
  }
}

}  // namespace
