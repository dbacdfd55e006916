#include "platform/open_linux.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

int OpenAnyLength(const char* path, int flags) {
  flags |= O_CLOEXEC;
  if (const char* name = NameInCurrentDirectory(path)) return open(name, flags);
  size_t length = strlen(path);
  if (length < PATH_MAX) return open(path, flags);

  // Too long for one call: walk down from the first piece, each piece a run
  // of whole components shorter than PATH_MAX.
  int dir = AT_FDCWD;
  size_t start = 0;
  if (path[0] == '/') {
    dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    start = 1;
  }
  std::string piece;
  while (true) {
    while (start < length && path[start] == '/') start++;
    size_t end = length;
    bool last = true;
    if (length - start >= PATH_MAX) {
      // Cut at the last separator that keeps the piece short enough.
      end = start + PATH_MAX - 1;
      while (end > start && path[end] != '/') end--;
      if (end == start) {  // one component longer than PATH_MAX
        if (dir != AT_FDCWD) close(dir);
        return -1;
      }
      last = false;
    }
    piece.assign(path + start, end - start);
    int next = openat(dir, piece.c_str(),
                      last ? flags : (O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir != AT_FDCWD) close(dir);
    if (last || next < 0) return next;
    dir = next;
    start = end;
  }
}

namespace {

int g_parkedFd = -1;
std::string g_parkedPath;

}  // namespace

void ParkRegularFd(int fd, const char* path) {
  if (g_parkedFd >= 0) close(g_parkedFd);
  g_parkedFd = fd;
  g_parkedPath = path;
}

int OpenRegularFd(const char* path, uint64_t* size) {
  bool parked = g_parkedFd >= 0 && g_parkedPath == path;
  int fd = parked ? g_parkedFd : OpenAnyLength(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (parked) g_parkedFd = -1;
  if (fd < 0) return -1;
  // A parked descriptor is a regular file's; only its size is read afresh,
  // as the file may have changed since.
  if (parked && size == nullptr) return fd;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return -1;
  }
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

FILE* OpenRegularFile(const char* path) {
  int fd = OpenRegularFd(path);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}
