// The digest of one file: read in 1024-byte pieces through the MD5 engine,
// written as 32 lowercase hex digits to the console and to a report stream.
#include "digest/digest_file.h"

#include <cstdint>

#include "digest/md5.h"
#include "platform/platform.h"

// The stdio buffer of the file being digested.  The engine still takes
// 1024-byte pieces; a larger buffer only means fewer, larger reads from the
// system (bench/README.md has the sizes measured).  0 keeps stdio's own
// buffer; other values are for measuring.
#ifndef FILETALLY_DIGEST_STREAM_BUFFER
#define FILETALLY_DIGEST_STREAM_BUFFER 262144
#endif

namespace {

const size_t kStreamBufferSize = FILETALLY_DIGEST_STREAM_BUFFER;
const size_t kPieceSize = 1024;
static_assert(kStreamBufferSize == 0 || kStreamBufferSize >= kPieceSize,
              "the stream buffer must hold at least one piece");

// Digests the rest of file into digest.  False when a read failed: then the
// bytes read so far are not the file's contents, and digest is not written.
bool DigestStream(FILE* file, unsigned char digest[16]) {
  Md5Context context;
  Md5Init(&context);
  unsigned char piece[kPieceSize];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, file)) != 0) {
    Md5Update(&context, piece, static_cast<uint32_t>(got));
  }
  // Md5Final wipes the context either way.
  unsigned char result[16];
  Md5Final(result, &context);
  if (ferror(file)) return false;
  for (int i = 0; i < 16; i++) digest[i] = result[i];
  return true;
}

}  // namespace

void DigestFile(const char* path, FILE* stream) {
  // Only regular files: a directory, a named pipe, a device or a socket
  // gives no digest, and opening one never blocks.
  FILE* file = OpenRegularFile(path);
  if (file == nullptr) return;

  // setvbuf ignores the size when stdio is to allocate the buffer itself,
  // so we give it one.  One file is digested at a time, so one buffer
  // serves them all: static, neither on the stack of a deep walk nor taken
  // and given back (a buffer this large would be mapped and unmapped) for
  // every file.
  static char buffer[kStreamBufferSize > 0 ? kStreamBufferSize : 1];
  if (kStreamBufferSize > 0) setvbuf(file, buffer, _IOFBF, kStreamBufferSize);
  unsigned char digest[16];
  bool ok = DigestStream(file, digest);
  fclose(file);
  if (!ok) return;

  PrintDigest(digest, stream);
  fputc('\n', stdout);
}

void PrintDigest(const unsigned char digest[16], FILE* stream) {
  // The same bytes as "%02x" for each digest byte, formatted once.
  static const char kHex[] = "0123456789abcdef";
  char text[32];
  for (int i = 0; i < 16; i++) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  fwrite(text, 1, sizeof text, stdout);
  fwrite(text, 1, sizeof text, stream);
}
