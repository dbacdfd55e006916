// The digest of one file: read in 1024-byte pieces through the MD5 engine,
// written as 32 lowercase hex digits to the console and to a report stream.
#include "digest/digest_file.h"

#include <cstdint>
#include <cstring>
#include <string>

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

// The digest of the file read last, with the file's state when it was read.
// Both reports ask for the same file's digest, one right after the other:
// while the file is in the same, settled state (platform.h, IsSettledState),
// the digest kept answers, and the file is read once.
struct RememberedDigest {
  std::string path;  // empty when nothing is kept
  FileState state;
  unsigned char digest[16];
};
RememberedDigest g_remembered;

// The digest kept for path, when the file is still in the state it had.
bool Recall(const char* path, unsigned char digest[16]) {
  if (g_remembered.path.empty() || g_remembered.path != path) return false;
  FileState now;
  if (!ReadFileState(path, &now) || !SameFileState(now, g_remembered.state)) return false;
  memcpy(digest, g_remembered.digest, 16);
  return true;
}

// Reads and digests the file at path.  False when it is not a regular file,
// can't be opened, or a read fails part way.
bool ReadDigest(const char* path, unsigned char digest[16]) {
  g_remembered.path.clear();
  // Only regular files: a directory, a named pipe, a device or a socket
  // gives no digest, and opening one never blocks.
  FileState state;
  FILE* file = OpenRegularFile(path, &state);
  if (file == nullptr) return false;

  // setvbuf ignores the size when stdio is to allocate the buffer itself,
  // so we give it one.  One file is digested at a time, so one buffer
  // serves them all: static, neither on the stack of a deep walk nor taken
  // and given back (a buffer this large would be mapped and unmapped) for
  // every file.
  static char buffer[kStreamBufferSize > 0 ? kStreamBufferSize : 1];
  if (kStreamBufferSize > 0) setvbuf(file, buffer, _IOFBF, kStreamBufferSize);
  bool ok = DigestStream(file, digest);
  fclose(file);
  if (ok && IsSettledState(state)) {
    g_remembered.path = path;
    g_remembered.state = state;
    memcpy(g_remembered.digest, digest, 16);
  }
  return ok;
}

}  // namespace

void DigestFile(const char* path, FILE* stream) {
  unsigned char digest[16];
  if (!Recall(path, digest) && !ReadDigest(path, digest)) return;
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
