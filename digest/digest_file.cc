// The digest of one file, written as 32 lowercase hex digits to the console
// and to a report stream: read alone in 1024-byte pieces through the MD5
// engine, or with the files ahead of it through the lanes of a vector
// engine, or kept from an earlier reading.
#include "digest/digest_file.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "digest/digest_together.h"
#include "digest/md5.h"
#include "digest/md5_lanes.h"
#include "platform/kept_files.h"
#include "platform/platform.h"

namespace {

// The stdio buffer of the file being digested.  The engine still takes
// 1024-byte pieces; a larger buffer only means fewer, larger reads from the
// system (bench/README.md has the sizes measured).
const size_t kStreamBufferSize = 256 * 1024;
const size_t kPieceSize = 1024;
static_assert(kStreamBufferSize >= kPieceSize, "the stream buffer must hold at least one piece");

// Digests the rest of file into digest.  False when a read failed: then the
// bytes read so far are not the file's contents, and digest is not written.
bool DigestStream(FILE* file, unsigned char digest[16]) {
  Md5Context context;
  Md5Init(&context);
  unsigned char piece[kPieceSize];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, file)) != 0) {
    Md5Update(&context, piece, got);
  }
  // Md5Final wipes the context either way.
  unsigned char result[16];
  Md5Final(result, &context);
  if (ferror(file)) return false;
  for (int i = 0; i < 16; i++) digest[i] = result[i];
  return true;
}

// The digests of the files read last (platform/kept_files.h): both reports
// ask for the same file's digest, one right after the other, and the files
// just ahead in the listing may have been digested with it.
struct Digest {
  unsigned char bytes[16];
};
// Room for a file and every file digested ahead with it.
const size_t kFilesAhead = 63;
KeptFiles<Digest, kFilesAhead + 1> g_kept;

void Remember(const char* path, const FileState& state, const unsigned char digest[16]) {
  Digest kept;
  memcpy(kept.bytes, digest, 16);
  Keep(&g_kept, path, state, kept);
}

// The digest kept for path, when the file is still in the state it had.
bool Recall(const char* path, unsigned char digest[16]) {
  KeptFile<Digest>* kept = FindKept(&g_kept, path);
  if (kept == nullptr) return false;
  // The file's version block was asked for just before, in the same
  // report: that look at the file serves, where there was one.
  FileState now;
  if (!(LastSeenState(path, &now) || ReadFileState(path, &now)) || !StillHolds(kept, now)) {
    return false;
  }
  memcpy(digest, kept->fact.bytes, 16);
  return true;
}

// Reads and digests the file at path, alone.  False when it is not a
// regular file, can't be opened, or a read fails part way.
bool ReadDigest(const char* path, unsigned char digest[16]) {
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
  static char buffer[kStreamBufferSize];
  setvbuf(file, buffer, _IOFBF, sizeof buffer);
  bool ok = DigestStream(file, digest);
  fclose(file);
  if (ok) Remember(path, state, digest);
  return ok;
}

// Reads and digests the file at path together with the regular files that
// follow it in the listing being reported, each in a lane of the vector
// engine: the reports ask for those next.  Those that are not settled, or
// are PE files (whose version block is read with their digest in their own
// turn), are left for then.  kAlone when there is no vector engine or
// nothing ahead: the file is to be read alone.
enum class Ahead { kDigested, kFailed, kAlone };
Ahead ReadDigestsAhead(const char* path, unsigned char digest[16]) {
  const Md5Engine engine = Md5BestEngine();
  if (Md5EngineLanes(engine) == 1) return Ahead::kAlone;
  std::vector<std::string> ahead;
  ListFilesAhead(path, kFilesAhead, &ahead);
  std::vector<FileDigest> files(1);
  files[0].path = path;
  for (std::string& next : ahead) {
    if (FindKept(&g_kept, next.c_str()) != nullptr) continue;  // digested ahead already
    files.emplace_back();
    files.back().path = std::move(next);
    files.back().optional = true;
  }
  if (files.size() == 1) return Ahead::kAlone;
  DigestTogether(engine, &files);
  for (const FileDigest& file : files) {
    if (!file.digested || !IsSettledState(file.state)) continue;
    Remember(file.path.c_str(), file.state, file.digest);
    if (file.optional) NoteNoVersionBlock(file.path.c_str(), file.state);
  }
  if (!files[0].digested) return Ahead::kFailed;
  memcpy(digest, files[0].digest, 16);
  return Ahead::kDigested;
}

}  // namespace

void DigestFile(const char* path, FILE* stream) {
  unsigned char digest[16];
  if (!Recall(path, digest)) {
    Ahead ahead = ReadDigestsAhead(path, digest);
    if (ahead == Ahead::kFailed || (ahead == Ahead::kAlone && !ReadDigest(path, digest))) return;
  }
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
