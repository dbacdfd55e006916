// Regular files on Linux: opening them by names of any length without
// blocking or following them onto a pseudo file system, describing them
// from the open descriptor, reading them at explicit offsets, and the
// identity of open files.
#include "platform/files_linux.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/describe_linux.h"
#include "platform/directory_linux.h"
#include "platform/filesystem_linux.h"
#include "platform/platform.h"

// Files of 2 GiB and more are read at their full offsets and sizes only
// with a 64-bit off_t: 32-bit builds need _FILE_OFFSET_BITS=64.
static_assert(sizeof(off_t) == 8, "build with a 64-bit off_t (_FILE_OFFSET_BITS=64)");

namespace {

// Opens path for reading when it names a regular file of a real file
// system, never anything else, not even for a moment: the name may have
// been given to another file since it was listed.  The name itself is opened
// without following a link, so a named pipe is the most a swap can put
// there for us to open (without blocking; the caller's statx then refuses
// it).  A link is followed by a descriptor that opens nothing (O_PATH), and
// the file it reaches is opened, through /proc/self/fd, only when it is one
// to read: a link swapped in towards a device never opens the device.  -1
// otherwise.
int OpenToRead(const char* path) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  int fd = OpenAnyLength(path, flags | O_NOFOLLOW);
  if (fd >= 0 || errno != ELOOP) return fd;
  int target = OpenAnyLength(path, O_PATH);
  if (target < 0) return -1;
  struct stat st;
  if (fstat(target, &st) == 0 && S_ISREG(st.st_mode) && !OnPseudoFileSystem(target, st.st_dev)) {
    char reopen[32];
    snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", target);
    fd = open(reopen, flags | O_CLOEXEC);
  }
  close(target);
  return fd;
}

}  // namespace

int OpenRegularFileFd(const char* path, struct statx* st) {
  if (path == nullptr || path[0] == '\0') return -1;
  int fd = OpenToRead(path);
  if (fd < 0) return -1;
  // Whatever was put in the name's place since it was listed, what is open
  // must be a regular file of a real file system.
  if (statx(fd, "", AT_EMPTY_PATH, kDescriptionMask, st) != 0 || !S_ISREG(st->stx_mode) ||
      OnPseudoFileSystem(fd, makedev(st->stx_dev_major, st->stx_dev_minor))) {
    close(fd);
    return -1;
  }
  return fd;
}

OpenResult OpenListedFile(const char* name, WIN32_FIND_DATAA* data, ReadableFile* file) {
  if (name == nullptr || data == nullptr || file == nullptr) return OpenResult::kRefused;
  struct statx st;
  int fd = OpenRegularFileFd(name, &st);
  if (fd < 0) {
    return errno == EMFILE || errno == ENFILE ? OpenResult::kNoHandle : OpenResult::kRefused;
  }
  file->fd = fd;
  file->size = st.stx_size;
  DescriptionOf(st, 0, data);
  return OpenResult::kOpened;
}

int64_t ReadFileAt(ReadableFile* file, uint64_t offset, void* buffer, size_t size) {
  ssize_t got;
  do {
    got = pread(file->fd, buffer, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

int64_t ReadCachedFileAt(ReadableFile* file, uint64_t offset, void* buffer, size_t size) {
  struct iovec piece = {buffer, size};
  ssize_t got;
  do {
    got = preadv2(file->fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  } while (got < 0 && errno == EINTR);
  if (got >= 0) return got;
  if (errno == EAGAIN) return -2;
  // A kernel or a file system (tmpfs) without RWF_NOWAIT, or a sandbox that
  // refuses preadv2 (EPERM): no read error of the file's own is among these.
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == EPERM) return -3;
  return -1;
}

void AdviseWillRead(ReadableFile* file) { posix_fadvise(file->fd, 0, 0, POSIX_FADV_WILLNEED); }

void CloseReadableFile(ReadableFile* file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
}

// The identity of open files.
bool SameRegularFile(FILE* a, FILE* b) {
  struct stat first, second;
  if (fstat(fileno(a), &first) != 0 || fstat(fileno(b), &second) != 0) return false;
  return S_ISREG(first.st_mode) && S_ISREG(second.st_mode) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}
