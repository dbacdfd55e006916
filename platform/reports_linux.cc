// Report files on Linux: creating one without writing through an entry that
// another user planted at its path, and the identity of open files.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

// The symbolic links followed at most from a report's own name, as the
// system's own limit for one path (ELOOP).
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

// Splits path into the directory it names its entry in ("." when none, "/"
// for the root) and the entry's name (empty when path ends with a '/').
void SplitPath(const std::string& path, std::string* directory, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *directory = ".";
    *name = path;
    return;
  }
  *directory = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
}

// Opens the entry name of directory at for writing, creating a regular
// file when there is none, without truncating it; links are followed here,
// one at a time, each checked in its own directory.  -1 (errno set) when it
// can't be had, or when an entry on the way may not be written through
// (EACCES).
int OpenForReport(int at, const std::string& name, int linksLeft) {
  if (name.empty()) {
    errno = EISDIR;
    return -1;
  }
  struct stat dir;
  if (fstat(at, &dir) != 0) return -1;
  for (int attempt = 0; attempt < 3; attempt++) {
    // The entry itself, looked at without opening it: a named pipe is not
    // opened (an open for writing waits for a reader), a link not followed.
    int held = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0 && errno != ENOENT) return -1;
    if (held < 0) {
      // None yet: a new file, which is ours.  A name made meanwhile is
      // looked at again.
      int fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd >= 0 || errno != EEXIST) return fd;
      continue;
    }
    struct stat entry;
    bool looked = fstat(held, &entry) == 0;
    close(held);
    if (!looked) return -1;
    if (!MayWriteThrough(dir, entry)) {
      errno = EACCES;
      return -1;
    }
    if (S_ISLNK(entry.st_mode)) {
      if (linksLeft == 0) {
        errno = ELOOP;
        return -1;
      }
      std::string target(static_cast<size_t>(entry.st_size) + 1, '\0');
      ssize_t length = readlinkat(at, name.c_str(), &target[0], target.size());
      if (length < 0) return -1;
      // Changed since it was looked at: looked at again.
      if (static_cast<size_t>(length) >= target.size()) continue;
      target.resize(static_cast<size_t>(length));
      std::string directory, targetName;
      SplitPath(target, &directory, &targetName);
      int next = openat(at, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) return -1;
      int fd = OpenForReport(next, targetName, linksLeft - 1);
      int saved = errno;
      close(next);
      errno = saved;
      return fd;
    }
    // The entry looked at, opened by its name: only its owner, the
    // directory's owner or root can have put another in its place, and
    // what was opened must be what was looked at.
    int fd = openat(at, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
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

FILE* CreateReportFile(const char* path) {
  std::string directory, name;
  SplitPath(path, &directory, &name);
  int at = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return nullptr;
  int fd = OpenForReport(at, name, kMostLinks);
  close(at);
  if (fd < 0) return nullptr;
  // Emptied only now that it is known to be one to write.  Anything but a
  // regular file (a pipe, a terminal, a device) has nothing to empty.
  struct stat st;
  if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
    close(fd);
    return nullptr;
  }
  FILE* stream = fdopen(fd, "w");
  if (stream == nullptr) close(fd);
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
