// Regular files on Linux: opening them by paths of any length without
// blocking or following them onto a pseudo file system, reading them at
// explicit offsets, their states, the streams of platform.h, and the
// identity of open files.
#include "platform/files_linux.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/directory_linux.h"
#include "platform/filesystem_linux.h"
#include "platform/platform.h"

// Files of 2 GiB and more are read at their full offsets and sizes only
// with a 64-bit off_t: 32-bit builds need _FILE_OFFSET_BITS=64.
static_assert(sizeof(off_t) == 8, "build with a 64-bit off_t (_FILE_OFFSET_BITS=64)");

namespace {

const size_t kReadAheadSize = size_t{256} * 1024;

// What the opener keeps between readers, in one place.  Invariants:
// - at most one file is handed on: parked.fd >= 0 only for a file that a
//   reader gave back for parkedPath, and it is closed when another path is
//   opened;
// - readAheadTaken is true exactly while one RegularFd (the parked one, or
//   one in a reader's hands) has its head in readAhead, and no other has.
//   One file is read at a time, so one buffer serves; a file that finds it
//   taken is read without it.
struct Opener {
  RegularFd parked;
  std::string parkedPath;
  bool readAheadTaken = false;
  alignas(64) uint8_t readAhead[kReadAheadSize];
};
Opener g_opener;

// The last look at a file by its path: a ReadFileState, or an opening of
// the path itself (not of a descriptor handed on).  Any other look ends it.
struct Look {
  std::string path;  // empty when the last look failed or was not by path
  FileState state;
};
Look g_lastLook;

void Looked(const char* path, const FileState& state) {
  g_lastLook.path = path;
  g_lastLook.state = state;
}

void ReleaseReadAhead(RegularFd* file) {
  if (file->head != nullptr) g_opener.readAheadTaken = false;
  file->head = nullptr;
  file->headLength = 0;
  file->headIsWhole = false;
}

// pread(2), again when a signal interrupted it.
ssize_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  ssize_t got;
  do {
    got = pread(fd, buffer, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

// A time in nanoseconds; one more than 292 years from 1970 (file systems
// such as tmpfs keep any 64-bit second) is held at the end of the range.
// Such a time is never settled when ahead, and one that far back changes
// with a change time of now.
int64_t Nanoseconds(const struct timespec& t) {
  const int64_t kLimit = INT64_MAX / 1000000000 - 1;
  if (t.tv_sec > kLimit) return INT64_MAX;
  if (t.tv_sec < -kLimit) return INT64_MIN;
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The state in st, read at seenAt; false unless it is a regular file's.
bool StateOf(const struct stat& st, int64_t seenAt, FileState* state) {
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return false;
  state->volume = static_cast<uint64_t>(st.st_dev);
  state->index = static_cast<uint64_t>(st.st_ino);
  state->size = static_cast<uint64_t>(st.st_size);
  state->writeTime = Nanoseconds(st.st_mtim);
  state->changeTime = Nanoseconds(st.st_ctim);
  state->seenAt = seenAt;
  return true;
}

// Opens path for reading when it names a regular file of a real file
// system, never anything else, not even for a moment: the name may have
// been given to another file since it was listed.  The name itself is opened
// without following a link, so a named pipe is the most a swap can put
// there for us to open (without blocking; RefreshState then refuses it).  A
// link is followed by a descriptor that opens nothing (O_PATH), and the
// file it reaches is opened, through /proc/self/fd, only when it is one to
// read: a link swapped in towards a device never opens the device.  -1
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

// The system clock, in the time base of FileState.
int64_t ClockNow() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;  // then nothing is settled
  return Nanoseconds(now);
}

}  // namespace

void CloseRegularFd(RegularFd* file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
  ReleaseReadAhead(file);
}

void HandOnRegularFd(RegularFd* file, const char* path) {
  CloseRegularFd(&g_opener.parked);
  g_opener.parked = *file;
  g_opener.parkedPath = path;
  *file = RegularFd();
}

void ReadAhead(RegularFd* file) {
  if (file->fd < 0 || file->head != nullptr || g_opener.readAheadTaken) return;
  ssize_t got = ReadAt(file->fd, g_opener.readAhead, kReadAheadSize, 0);
  if (got < 0) return;
  g_opener.readAheadTaken = true;
  file->head = g_opener.readAhead;
  file->headLength = static_cast<size_t>(got);
  // A read of a regular file comes back short only at its end; when it
  // also ends where the file's size says, the head is the whole file.
  file->headIsWhole = file->headLength < kReadAheadSize && file->headLength == file->state.size;
}

ReadResult ReadRegularFd(const RegularFd& file, uint64_t offset, void* out, uint32_t length) {
  if (file.head != nullptr && offset <= file.headLength && length <= file.headLength - offset) {
    memcpy(out, file.head + offset, length);
    return ReadResult::kRead;
  }
  uint8_t* bytes = static_cast<uint8_t*>(out);
  while (length > 0) {
    ssize_t got = ReadAt(file.fd, bytes, length, offset);
    if (got < 0) return ReadResult::kError;
    if (got == 0) return ReadResult::kShort;  // the file shrank meanwhile
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<uint32_t>(got);
  }
  return ReadResult::kRead;
}

bool RefreshState(RegularFd* file) {
  if (file->stateIsCurrent) return true;
  int64_t seenAt = ClockNow();
  struct stat st;
  // The listing showed a regular file of a real file system; what was
  // opened must be one too, whatever was put in the name's place since.
  if (fstat(file->fd, &st) != 0 || !StateOf(st, seenAt, &file->state) ||
      OnPseudoFileSystem(file->fd, st.st_dev)) {
    return false;
  }
  file->stateIsCurrent = true;
  return true;
}

bool OpenRegularFd(const char* path, RegularFd* file) {
  *file = RegularFd();
  g_lastLook.path.clear();
  if (g_opener.parked.fd >= 0) {
    if (g_opener.parkedPath == path) {
      *file = g_opener.parked;
      file->stateIsCurrent = false;
      g_opener.parked = RegularFd();
      return true;
    }
    CloseRegularFd(&g_opener.parked);
  }
  file->fd = OpenToRead(path);
  if (file->fd < 0) return false;
  if (!RefreshState(file)) {
    CloseRegularFd(file);
    return false;
  }
  Looked(path, file->state);
  return true;
}

bool ReadFileState(const char* path, FileState* state) {
  g_lastLook.path.clear();
  if (path == nullptr || path[0] == '\0') return false;
  int64_t seenAt = ClockNow();
  struct stat st;
  bool found;
  const char* name = NameInCurrentDirectory(path);
  if (name != nullptr || strlen(path) < PATH_MAX) {
    found = stat(name != nullptr ? name : path, &st) == 0;
  } else {
    int fd = OpenAnyLength(path, O_PATH);
    found = fd >= 0 && fstat(fd, &st) == 0;
    if (fd >= 0) close(fd);
  }
  // When path no longer names the file whose descriptor was handed on for
  // it (removed, or the name given to another file), that descriptor no
  // longer reads what path names.
  if (g_opener.parked.fd >= 0 && g_opener.parkedPath == path &&
      (!found || g_opener.parked.state.volume != static_cast<uint64_t>(st.st_dev) ||
       g_opener.parked.state.index != static_cast<uint64_t>(st.st_ino))) {
    CloseRegularFd(&g_opener.parked);
  }
  if (!found || !StateOf(st, seenAt, state)) return false;
  Looked(path, *state);
  return true;
}

bool LastSeenState(const char* path, FileState* state) {
  if (g_lastLook.path.empty() || g_lastLook.path != path) return false;
  *state = g_lastLook.state;
  return true;
}

namespace {

// The stream of a regular file: what was read ahead, then the rest from the
// descriptor, at offsets of its own (the descriptor may come from an
// earlier reader, which read at offsets of its own too).
struct Stream {
  RegularFd file;
  uint64_t offset = 0;
  // A read of a regular file comes back short only at its end: the next
  // read would give nothing, and is not made.
  bool ended = false;
};

ssize_t ReadStream(void* cookie, char* buffer, size_t size) {
  Stream* stream = static_cast<Stream*>(cookie);
  RegularFd& file = stream->file;
  ssize_t got;
  if (stream->offset < file.headLength) {
    size_t n = file.headLength - stream->offset;
    if (n > size) n = size;
    memcpy(buffer, file.head + stream->offset, n);
    got = static_cast<ssize_t>(n);
  } else if (file.headIsWhole || stream->ended) {
    return 0;  // the end, known without asking
  } else {
    got = ReadAt(file.fd, buffer, size, stream->offset);
    if (got < 0) return got;
    stream->ended = static_cast<size_t>(got) < size;
  }
  stream->offset += static_cast<uint64_t>(got);
  return got;
}

// The digest is a file's last reader in a report: its stream closes the
// file instead of handing it on.
int CloseStream(void* cookie) {
  Stream* stream = static_cast<Stream*>(cookie);
  CloseRegularFd(&stream->file);
  delete stream;
  return 0;
}

// Opens stream on the file at path, its state in *state (when not null).
// False when path is not a regular file or can't be opened.
bool OpenStream(const char* path, FileState* state, Stream* stream) {
  if (!OpenRegularFd(path, &stream->file)) return false;
  if (state != nullptr) *state = stream->file.state;
  return true;
}

}  // namespace

// The unbuffered reader is the stream itself, read without stdio.
struct UnbufferedFile : Stream {};

UnbufferedFile* OpenUnbufferedFile(const char* path, FileState* state) {
  UnbufferedFile* file = new (std::nothrow) UnbufferedFile;
  if (file == nullptr) return nullptr;
  if (!OpenStream(path, state, file)) {
    delete file;
    return nullptr;
  }
  // Such files are opened a few at a time and read in turn: the system
  // reads the rest of each ahead while the others are digested.  A file of
  // one page is read whole by the first read, and is not worth the call.
  if (file->file.head == nullptr && file->file.state.size > 4096) {
    posix_fadvise(file->file.fd, 0, 0, POSIX_FADV_WILLNEED);
  }
  return file;
}

int64_t ReadUnbufferedFile(UnbufferedFile* file, void* buffer, size_t size) {
  return ReadStream(file, static_cast<char*>(buffer), size);
}

void CloseUnbufferedFile(UnbufferedFile* file) {
  CloseRegularFd(&file->file);
  delete file;
}

FILE* OpenRegularFile(const char* path, FileState* state) {
  Stream* stream = new (std::nothrow) Stream;
  if (stream == nullptr) return nullptr;
  if (!OpenStream(path, state, stream)) {
    delete stream;
    return nullptr;
  }
  cookie_io_functions_t functions = {ReadStream, nullptr, nullptr, CloseStream};
  FILE* file = fopencookie(stream, "rb", functions);
  if (file == nullptr) {
    CloseRegularFd(&stream->file);
    delete stream;
  }
  return file;
}

// The identity of open files.
bool SameRegularFile(FILE* a, FILE* b) {
  struct stat first, second;
  if (fstat(fileno(a), &first) != 0 || fstat(fileno(b), &second) != 0) return false;
  return S_ISREG(first.st_mode) && S_ISREG(second.st_mode) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}
