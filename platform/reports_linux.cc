// Report files on Linux: creating one without writing through an entry that
// another user planted at its path, and the identity of open files.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

// The symbolic links followed at most along a report's path: the system's
// own limit for one path (ELOOP).
const int kMostLinks = 40;

// A directory that others may put names in, and may not take ours out of:
// sticky and writable by its group or by everyone (as /tmp is).  An entry
// there that neither we nor the directory's owner made was made by someone
// else, and nobody else can have swapped ours meanwhile: the sticky bit lets
// only an entry's owner, the directory's owner and root remove or rename it.
bool IsSharedStickyDirectory(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether the entry described by entry, in directory dir, may be written
// through: anywhere but in a shared sticky directory, and there when it is
// ours or the directory owner's.  These are the rules of the system's
// fs.protected_symlinks, protected_regular and protected_fifos (their
// stricter form, which counts a directory writable by its group too), kept
// here whatever those settings are.
bool MayWriteThrough(const struct stat& dir, const struct stat& entry) {
  if (!IsSharedStickyDirectory(dir)) return true;
  return entry.st_uid == geteuid() || entry.st_uid == dir.st_uid;
}

// The way along a report's path, a component at a time.  Invariant: at is
// a descriptor (O_PATH, opening nothing) of what the components taken so
// far lead to (a directory, unless the path is wrong there, and the next
// step then fails), or -1 once a step failed; rest is what is left of the
// path, every symbolic link taken so far replaced by its text; linksLeft
// more links may be followed.
struct Way {
  int at = -1;
  std::string rest;
  int linksLeft = kMostLinks;
};

// Makes dir the directory the way stands in (dir may be -1).
void MoveTo(Way* way, int dir) {
  if (way->at >= 0) close(way->at);
  way->at = dir;
}

// Takes the next component of way->rest into *name; *last when nothing
// follows it.  False when none is left (the path ended with a '/', or was
// empty).
bool NextComponent(Way* way, std::string* name, bool* last) {
  size_t start = way->rest.find_first_not_of('/');
  if (start == std::string::npos) return false;
  size_t end = way->rest.find('/', start);
  *name = way->rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
  way->rest.erase(0, end == std::string::npos ? way->rest.size() : end);
  *last = way->rest.empty();
  return true;
}

// Whether the link held open (O_PATH) is one of the kernel's own in /proc
// (/proc/self, /proc/self/fd/1 behind /dev/stdout): a file or directory
// already open, which only the kernel can follow; it names nothing that
// another user could have planted.
bool IsKernelLink(int held) {
  struct statfs fs;
  return fstatfs(held, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Puts the text of the link name (looked at as entry) in front of what is
// left of the way, from the root when it is absolute.  False (errno set)
// when it can't be read or too many links were followed.
bool TakeLink(Way* way, const std::string& name, const struct stat& entry) {
  if (way->linksLeft-- == 0) {
    errno = ELOOP;
    return false;
  }
  std::string target(static_cast<size_t>(entry.st_size) + 1, '\0');
  ssize_t length = readlinkat(way->at, name.c_str(), &target[0], target.size());
  if (length < 0) return false;
  if (static_cast<size_t>(length) >= target.size()) {
    errno = EAGAIN;  // it changed since it was looked at
    return false;
  }
  target.resize(static_cast<size_t>(length));
  if (!target.empty() && target[0] == '/') {
    MoveTo(way, open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (way->at < 0) return false;
  }
  way->rest.insert(0, target);
  return true;
}

// Goes on along the way through the component name, which is not the
// last.  False (errno set) when it can't, or it is another user's planted
// link.
bool Pass(Way* way, const std::string& name, const struct stat& dir) {
  int held = openat(way->at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) return false;
  struct stat entry;
  if (fstat(held, &entry) != 0) {
    close(held);
    return false;
  }
  if (!S_ISLNK(entry.st_mode)) {
    MoveTo(way, held);
    return true;
  }
  if (!MayWriteThrough(dir, entry)) {
    close(held);
    errno = EACCES;
    return false;
  }
  bool kernels = IsKernelLink(held);
  close(held);
  if (kernels) {
    MoveTo(way, openat(way->at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return way->at >= 0;
  }
  return TakeLink(way, name, entry);
}

// The last component, name: opened for writing, a regular file created
// when there is none, nothing truncated.  -1 (errno set) when it can't be
// had or may not be written through (EACCES); *followed when it was a link
// whose text now is in the way, to be gone along.
int OpenLast(Way* way, const std::string& name, const struct stat& dir, bool* followed) {
  *followed = false;
  for (int attempt = 0; attempt < 3; attempt++) {
    // The entry itself, looked at without opening it: a named pipe is not
    // opened (an open for writing waits for a reader), a link not followed.
    int held = openat(way->at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0 && errno != ENOENT) return -1;
    if (held < 0) {
      // None yet: a new file, which is ours.  A name made meanwhile is
      // looked at again.
      int fd =
          openat(way->at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd >= 0 || errno != EEXIST) return fd;
      continue;
    }
    struct stat entry;
    bool looked = fstat(held, &entry) == 0;
    bool kernels = looked && S_ISLNK(entry.st_mode) && IsKernelLink(held);
    close(held);
    if (!looked) return -1;
    if (!MayWriteThrough(dir, entry)) {
      errno = EACCES;
      return -1;
    }
    if (kernels) {
      return openat(way->at, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (S_ISLNK(entry.st_mode)) {
      *followed = TakeLink(way, name, entry);
      return -1;
    }
    // The entry looked at, opened by its name: only its owner, the
    // directory's owner or root can have put another in its place, and
    // what was opened must be what was looked at.
    int fd = openat(way->at, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened;
    if (fstat(fd, &opened) == 0 && opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino) {
      return fd;
    }
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

// Opens path for writing, a regular file created when there is none,
// nothing truncated; every symbolic link on the way is followed here, one
// at a time, and checked in its own directory.  -1 (errno set) when it
// can't be had, or an entry on the way may not be written through (EACCES).
int OpenForReport(const char* path) {
  Way way;
  way.rest = path;
  way.at = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  int fd = -1;
  std::string name;
  bool last = false;
  while (way.at >= 0) {
    if (!NextComponent(&way, &name, &last)) {
      // Nothing to write at the end (a trailing '/': a directory).
      errno = way.rest.empty() && name.empty() ? ENOENT : EISDIR;
      break;
    }
    struct stat dir;
    if (fstat(way.at, &dir) != 0) break;
    if (!last) {
      if (!Pass(&way, name, dir)) break;
      continue;
    }
    bool followed = false;
    fd = OpenLast(&way, name, dir, &followed);
    if (!followed) break;
  }
  int saved = errno;
  MoveTo(&way, -1);
  errno = saved;
  return fd;
}

bool Describe(FILE* stream, struct stat* st) { return fstat(fileno(stream), st) == 0; }

// The device that a device node open on fd writes to: for a terminal, the
// terminal itself, also through /dev/tty or /dev/console (which stand for
// another terminal); otherwise the node's own device number.
dev_t DeviceBehind(int fd, const struct stat& st) {
  unsigned int terminal = 0;
  if (S_ISCHR(st.st_mode) && ioctl(fd, TIOCGDEV, &terminal) == 0) {
    return makedev(major(terminal), minor(terminal));
  }
  return st.st_rdev;
}

}  // namespace

FILE* CreateReportFile(const char* path, RefuseReport refuse, void* context) {
  int fd = OpenForReport(path);
  if (fd < 0) return nullptr;
  // fdopen empties nothing; the file keeps its bytes until it is known to
  // be one to write.
  FILE* stream = fdopen(fd, "w");
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  if (refuse != nullptr && refuse(stream, context)) {
    fclose(stream);
    errno = EEXIST;
    return nullptr;
  }
  // Anything but a regular file (a pipe, a terminal, a device) has nothing
  // to empty.
  struct stat st;
  if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
    fclose(stream);
    return nullptr;
  }
  return stream;
}

bool SameFile(FILE* a, FILE* b) {
  struct stat first, second;
  if (!Describe(a, &first) || !Describe(b, &second)) return false;
  if ((first.st_mode & S_IFMT) != (second.st_mode & S_IFMT)) return false;
  // Two nodes of one device are that device: it is what they write to.
  if (S_ISCHR(first.st_mode) || S_ISBLK(first.st_mode)) {
    return DeviceBehind(fileno(a), first) == DeviceBehind(fileno(b), second);
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool IsNullDevice(FILE* stream) {
  // The null device is character device 1:3 on every Linux system.
  struct stat st;
  return Describe(stream, &st) && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

bool NamesOpenFile(const char* path, FILE* open) {
  struct stat named, opened;
  if (path == nullptr || stat(path, &named) != 0 || !Describe(open, &opened)) return false;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}
