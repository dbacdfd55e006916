// The floor of a whole inventory: every file named on standard input
// (NUL-separated, as find -print0 writes them) opened, described (fstat),
// read to its end in 256 KiB reads, digested by the scalar MD5 engine and
// closed, and nothing else: no walk, no version blocks, no times, no
// reports.  The system calls are md5sum's: open, fstat, reads until one
// returns 0, close.  Each digest is written as md5sum writes it
// ("<32 hex digits>  <path>"), so bench/tree.sh checks it with the others.
//
//   find T -type f -print0 | digest_floor [--read-only]
//
// --read-only: the same opens, fstats, reads and closes without the digest,
// the floor of the input and output alone; it writes one line, the number
// of files and of bytes read.
//
// Exits 1 when a file could not be read (named on the error stream), 2 on
// a wrong argument.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digest/md5.h"

namespace {

constexpr size_t kReadSize = 256 * 1024;
alignas(64) unsigned char buffer[kReadSize];

// Reads the open file fd to its end, giving every piece to context unless
// it is null.  Adds the bytes read to *total.  Returns false on a failed
// read (errno set).
bool ReadToEnd(int fd, Md5Context* context, uint64_t* total) {
  for (;;) {
    ssize_t got = read(fd, buffer, kReadSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    size_t length = static_cast<size_t>(got);
    if (context != nullptr) Md5Update(context, buffer, length);
    *total += length;
  }
}

// One file: open, fstat, read to the end, close; the digest written when
// hashing.  Returns false, having said why, when any step failed.
bool OneFile(const char* path, bool hash, uint64_t* total) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "digest_floor: %s: %s\n", path, strerror(errno));
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  Md5Context context;
  if (hash) Md5Init(&context);
  ok = ok && ReadToEnd(fd, hash ? &context : nullptr, total);
  if (!ok) fprintf(stderr, "digest_floor: %s: %s\n", path, strerror(errno));
  close(fd);
  if (!ok) return false;
  if (hash) {
    unsigned char digest[16];
    Md5Final(digest, &context);
    static const char kHex[] = "0123456789abcdef";
    char hex[33];
    for (size_t i = 0; i < 16; i++) {
      hex[2 * i] = kHex[digest[i] >> 4];
      hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    hex[32] = '\0';
    printf("%s  %s\n", hex, path);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool hash = true;
  if (argc == 2 && strcmp(argv[1], "--read-only") == 0) {
    hash = false;
  } else if (argc != 1) {
    fprintf(stderr, "usage: find T -type f -print0 | %s [--read-only]\n", argv[0]);
    return 2;
  }
  char* path = nullptr;
  size_t capacity = 0;
  uint64_t files = 0;
  uint64_t total = 0;
  bool all_read = true;
  // getdelim ends every name with a NUL, the last one too when its own
  // separator is missing.
  while (getdelim(&path, &capacity, '\0', stdin) > 0) {
    if (!OneFile(path, hash, &total)) all_read = false;
    files++;
  }
  free(path);
  if (!hash) {
    printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(files),
           static_cast<unsigned long long>(total));
  }
  if (fflush(stdout) != 0) return 1;
  return all_read ? 0 : 1;
}
