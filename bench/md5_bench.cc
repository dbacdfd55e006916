// Throughput of the MD5 engine (digest/md5.cc) against OpenSSL's MD5, which
// is assembly on x86-64, over whole messages of 1 KiB, 64 KiB and 16 MiB
// (Init, one Update, Final), and of the compression function alone against
// variants of it.  OpenSSL is linked into this program only.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdint>
#include <vector>

#include "digest/md5.h"

// md5_textbook.cc: the auxiliary functions as RFC 1321 writes them.
void TextbookMd5Transform(uint32_t state[4], const unsigned char block[64]);

namespace {

// Equals the largest message length registered below; Input() holds just this many bytes, so a
// longer Arg would read past its end.
const size_t kLargest = 16 << 20;

// The bytes are built on the first call and kept. Both benchmark bodies call this before their
// timed loop, so the filling is never measured.
const unsigned char* Input() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> v(kLargest);
    for (size_t i = 0; i < v.size(); i++) {
      // i * 31 alone repeats every 256 bytes; the second term shifts each such stretch by one, so
      // byte 0 is 0 and byte 256 is 1.
      v[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
    }
    return v;
  }();
  return bytes.data();
}

void Ours(const unsigned char* bytes, size_t length, unsigned char* digest) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, bytes, length);
  Md5Final(digest, &context);
}

void OpenSsl(const unsigned char* bytes, size_t length, unsigned char* digest) {
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, bytes, length);
  MD5_Final(digest, &context);
}

void BM_Message(benchmark::State& state,
                void (*digestOf)(const unsigned char*, size_t, unsigned char*)) {
  const unsigned char* bytes = Input();
  size_t length = static_cast<size_t>(state.range(0));
  unsigned char digest[16];
  for (auto _ : state) {
    digestOf(bytes, length, digest);
    // The digest is never read, so these two calls keep the compiler from dropping or merging the
    // iterations.
    benchmark::DoNotOptimize(digest);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}

// MD5_Transform works on a context, so the four words are copied in and out around every block,
// and that copying is part of the time measured.
void OpenSslTransform(uint32_t state[4], const unsigned char block[64]) {
  MD5_CTX context;
  context.A = state[0];
  context.B = state[1];
  context.C = state[2];
  context.D = state[3];
  MD5_Transform(&context, block);
  state[0] = context.A;
  state[1] = context.B;
  state[2] = context.C;
  state[3] = context.D;
}

void BM_Transform(benchmark::State& state, void (*transform)(uint32_t*, const unsigned char*)) {
  const unsigned char* bytes = Input();
  size_t length = static_cast<size_t>(state.range(0));
  // Set once, not per iteration: each call starts from the words the last one left, so the calls
  // form one dependent chain.
  uint32_t words[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  for (auto _ : state) {
    // The length must be a multiple of 64, or the last call would take bytes beyond it; 64 KiB
    // makes 1024 calls per iteration.
    for (size_t i = 0; i < length; i += 64) transform(words, bytes + i);
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}

BENCHMARK_CAPTURE(BM_Message, ours, Ours)->Arg(1 << 10)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK_CAPTURE(BM_Message, openssl, OpenSsl)->Arg(1 << 10)->Arg(64 << 10)->Arg(16 << 20);

BENCHMARK_CAPTURE(BM_Transform, ours, Md5Transform)->Arg(64 << 10);
BENCHMARK_CAPTURE(BM_Transform, textbook, TextbookMd5Transform)->Arg(64 << 10);
BENCHMARK_CAPTURE(BM_Transform, openssl, OpenSslTransform)->Arg(64 << 10);

}  // namespace

BENCHMARK_MAIN();
