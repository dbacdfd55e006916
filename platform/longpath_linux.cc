// Opening paths of any length on Linux (longpath_linux.h).
#include "platform/longpath_linux.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

int OpenAnyLength(const char* path, int flags) {
  flags |= O_CLOEXEC;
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
    int next = openat(dir, piece.c_str(), last ? flags : (O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir != AT_FDCWD) close(dir);
    if (last || next < 0) return next;
    dir = next;
    start = end;
  }
}
