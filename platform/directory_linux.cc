// The current directory on Linux.  The process's working directory is tracked together
// with a logical full path: the path the user gave, made absolute and
// normalised lexically, followed by the names entered since.  Full paths are
// built from it, so the reports show the path the user gave (symbolic links
// in it are not resolved) and paths of any length work, although getcwd(2)
// and chdir(2) themselves stop at PATH_MAX.
//
// The directory last entered by a path is the base; the walk goes on from it
// one name at a time, down into an entry its search listed (with the
// identity the search saw) and back up by "..", and the identity (device,
// inode, mount) of every directory on that way is kept.  Other users may
// change the tree meanwhile, so nothing is taken on trust: a directory is
// entered only as the one its listing showed, going back up only reaches
// the directory we came from, and a listing counts only when, once read,
// its directory is still found at its own full path: a lookup of that path
// leads to it (a file system mounted over it, which its path's string
// can't show, counts as the directory gone).  When one of these fails the
// process is "lost": its working directory is not the logical one, until a
// way back is found from the base.

#include "platform/directory_linux.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/describe_linux.h"
#include "platform/longpath_linux.h"
#include "platform/paths_linux.h"
#include "platform/platform.h"

namespace {

// The tracker's state.  Invariants:
// - cwd is the logical current directory: an absolute path without "." or
//   ".." components and without a trailing separator (except for "/"
//   itself); empty until it is first read (EnsureCwd).
// - ids[i] is the identity of the directory named by the first i
//   components of cwd, for the base and every directory below it; the
//   entries above the base are not used.  ids.size() is cwd's components + 1.
// - base is the depth of the directory last entered by a path, baseLength
//   the length of the part of cwd that names it (0 for "/", whose children
//   then start at cwd[0]), and physicalBase its path as the system gives it
//   (getcwd(2): links resolved), or empty when that is longer than the
//   system gives in one call.
// - lost is set when the working directory is not cwd: going back up, or a
//   check of the place of a listing, failed.  Relative names can't be
//   resolved then.
// - While lost, once reachSought: reachable is the deepest directory of cwd
//   still reachable from the base through the directories entered on the
//   way down, open (or -1 when not even the base is), and reachableDepth its
//   depth.  reachable is -1 whenever reachSought is not set.
struct Tracker {
  std::string cwd;
  std::vector<Identity> ids;
  size_t base = 0;
  size_t baseLength = 0;
  std::string physicalBase;
  bool lost = false;
  bool reachSought = false;
  int reachable = -1;
  size_t reachableDepth = 0;
};

// The one tracker: a process has one working directory, and the services
// of platform.h that move it or resolve names against it (Win32's shape)
// take no handle to pass state in.
Tracker g_tracker;

size_t Depth(Tracker& t) { return t.ids.size() - 1; }

// True when the entry name of dir (itself, for "" with AT_EMPTY_PATH in
// flags) is the file expected.
bool IsExpected(int dir, const char* name, int flags, const Identity& expected) {
  Identity found;
  return IdentityAt(dir, name, flags, &found) && SameIdentity(expected, found);
}

// fd when it is open on the file expected; otherwise -1 (fd is closed).
int KeepIfExpected(int fd, const Identity& expected) {
  if (fd >= 0 && !IsExpected(fd, "", AT_EMPTY_PATH, expected)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Makes the directory open as fd the working directory, and closes fd.
bool Enter(int fd) {
  if (fd < 0) return false;
  bool entered = fchdir(fd) == 0;
  close(fd);
  return entered;
}

// The working directory as the system gives it in one call: its length
// (without the terminator), or 0 when the path is too long or the directory
// is unreachable or removed.  getcwd(3) itself climbs ".." to find longer
// paths, at a cost no check should pay.
size_t SystemCwd(char (&buffer)[PATH_MAX]) {
  long got = syscall(SYS_getcwd, buffer, sizeof buffer);
  return got > 1 && buffer[0] == '/' ? static_cast<size_t>(got - 1) : 0;
}

// The working directory was just entered by a path: it becomes the base.
void SetBase(Tracker& t) {
  t.base = Depth(t);
  t.baseLength = t.cwd == "/" ? 0 : t.cwd.size();
  char buffer[PATH_MAX];
  size_t length = SystemCwd(buffer);
  t.physicalBase.assign(buffer, length);
}

// True when the working directory (t.ids.back()) is still found at t.cwd.
// Where the system gives the working directory's path in one call, that
// path must be the base's followed by the names entered since (a directory
// moved anywhere, even with a link put in its old place, shows its new
// path), and a lookup of it, following no link, must lead to the very
// directory: device, inode and mount.  The string alone can't show a file
// system mounted over the directory or over one above it; the lookup
// can.  A longer path is checked by its last link: the parent must still
// hold this directory under its name (a lookup too, so a mount over it is
// seen), and be the directory it was entered from; the parent's own place
// is checked when the walk gets back to it.  Either way a check costs no
// more at one depth than at another (a lookup of a path shorter than
// PATH_MAX, or of one name).
bool AtItsPlace(Tracker& t) {
  size_t depth = Depth(t);
  size_t belowLength = depth == t.base ? 0 : t.cwd.size() - t.baseLength;
  std::string_view prefix = t.physicalBase;
  if (depth > t.base && prefix == "/") prefix = std::string_view();
  if (!t.physicalBase.empty() && prefix.size() + belowLength < PATH_MAX) {
    char buffer[PATH_MAX];
    size_t length = SystemCwd(buffer);
    return length == prefix.size() + belowLength &&
           memcmp(buffer, prefix.data(), prefix.size()) == 0 &&
           memcmp(buffer + prefix.size(), t.cwd.data() + t.baseLength, belowLength) == 0 &&
           IsExpected(AT_FDCWD, buffer, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, t.ids[depth]);
  }
  if (depth == t.base) {
    int fd = KeepIfExpected(OpenAnyLength(t.cwd.c_str(), O_PATH | O_DIRECTORY), t.ids[depth]);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }
  int parent = open("..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  const char* name = t.cwd.c_str() + t.cwd.rfind('/') + 1;
  bool linked = IsExpected(parent, "", AT_EMPTY_PATH, t.ids[depth - 1]) &&
                IsExpected(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, t.ids[depth]);
  close(parent);
  return linked;
}

void ForgetReachable(Tracker& t) {
  if (t.reachable >= 0) close(t.reachable);
  t.reachable = -1;
  t.reachSought = false;
}

BOOL Lose(Tracker& t) {
  t.lost = true;
  return FALSE;
}

// Reads the working directory the first time it is needed.  getcwd(3)
// gives a path of any length.
bool EnsureCwd(Tracker& t) {
  if (!t.cwd.empty()) return true;
  char* path = getcwd(nullptr, 0);
  Identity here;
  bool ok = path != nullptr && path[0] == '/' && IdentityAt(AT_FDCWD, ".", 0, &here);
  if (ok) {
    t.cwd = path;
    t.ids.assign(CountComponents(t.cwd) + 1, Identity{0, 0, 0});
    t.ids.back() = here;
    SetBase(t);
  }
  free(path);
  return ok;
}

// Drops the last component of the logical path: the cost of the name, not
// of the path.
void PopLevel(Tracker& t) {
  size_t slash = t.cwd.rfind('/');
  t.cwd.resize(slash == 0 ? 1 : slash);
  t.ids.pop_back();
}

// Makes the logical directory (at or below the base) the working directory
// again, when it can still be reached from the base: the base by its path,
// each directory below it by its name as the directory entered on the way
// down (not through a link).  The deepest one reachable is looked for once
// per loss, top down, so that leaving n levels of a lost tree costs n steps
// and not n paths.
BOOL ReachFromBase(Tracker& t) {
  size_t depth = Depth(t);
  if (!t.reachSought) {
    t.reachSought = true;
    std::string basePath = t.baseLength == 0 ? std::string("/") : t.cwd.substr(0, t.baseLength);
    int fd = KeepIfExpected(OpenAnyLength(basePath.c_str(), O_PATH | O_DIRECTORY), t.ids[t.base]);
    size_t level = t.base;
    size_t at = t.baseLength;  // the separator before the next name
    std::string name;
    while (fd >= 0 && level < depth) {
      size_t end = t.cwd.find('/', at + 1);
      if (end == std::string::npos) end = t.cwd.size();
      name.assign(t.cwd, at + 1, end - at - 1);
      int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      next = KeepIfExpected(next, t.ids[level + 1]);
      if (next < 0) break;
      close(fd);
      fd = next;
      level++;
      at = end;
    }
    t.reachable = fd;
    t.reachableDepth = level;
  }
  if (t.reachable < 0 || t.reachableDepth != depth) return Lose(t);
  bool entered = Enter(t.reachable);
  t.reachable = -1;
  ForgetReachable(t);
  if (!entered) return Lose(t);
  t.lost = false;
  return AtItsPlace(t) ? TRUE : Lose(t);
}

// Up one level to the directory the current one was entered from (the
// current depth is below the base): by "..", which must lead to the
// directory seen on the way down and find it still at its place; otherwise
// (the current directory was moved, or we are lost) from the base.
BOOL Ascend(Tracker& t) {
  if (!t.lost) {
    int fd = open("..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Enter(KeepIfExpected(fd, t.ids[Depth(t) - 1]))) {
      PopLevel(t);
      return AtItsPlace(t) ? TRUE : Lose(t);
    }
  }
  PopLevel(t);
  return ReachFromBase(t);
}

}  // namespace

bool CurrentDirectoryKnown() {
  Tracker& t = g_tracker;
  return !t.lost && EnsureCwd(t);
}

bool ListedInPlace(int fd) {
  Tracker& t = g_tracker;
  if (t.lost || t.ids.empty() || !IsExpected(fd, "", AT_EMPTY_PATH, t.ids.back()) ||
      !AtItsPlace(t)) {
    Lose(t);
    return false;
  }
  return true;
}

// Down into the entry name of the current directory: opened without
// following a link, relative to the current directory, and entered only
// when it is the directory seen.  Its full path is the current one's
// followed by the name.
bool EnterEntryAsSeen(const char* name, const Identity& seen) {
  Tracker& t = g_tracker;
  if (name == nullptr || !IsBareName(name) || name[0] == '\0' || t.lost || !EnsureCwd(t)) {
    return false;
  }
  int fd = open(name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!Enter(KeepIfExpected(fd, seen))) return false;
  if (t.cwd != "/") t.cwd.push_back('/');
  t.cwd.append(name);
  t.ids.push_back(seen);
  return true;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  Tracker& t = g_tracker;
  if (t.lost || !EnsureCwd(t)) return 0;
  size_t length = t.cwd.size();
  if (length + 1 > bufferLength || buffer == nullptr) return static_cast<DWORD>(length + 1);
  memcpy(buffer, t.cwd.c_str(), length + 1);
  return static_cast<DWORD>(length);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  Tracker& t = g_tracker;
  if (path == nullptr || path[0] == '\0') return FALSE;
  if (!EnsureCwd(t)) {
    // Without a known working directory only absolute paths can be tracked:
    // lost at "/", which is the base.
    Identity root;
    if (path[0] != '/' || !IdentityAt(AT_FDCWD, "/", 0, &root)) return FALSE;
    t.cwd = "/";
    t.ids.assign(1, root);
    t.base = 0;
    t.baseLength = 0;
    t.lost = true;
  }
  bool up = strcmp(path, "..") == 0;
  // Lost, only ".." (the level above the logical directory) and absolute
  // paths mean anything.
  if (t.lost && !up && path[0] != '/') return FALSE;

  // The walk's step back up.
  if (up && Depth(t) > t.base) return Ascend(t);

  std::string target = JoinNormalised(t.cwd, path);
  size_t depth = CountComponents(target);
  if (IsAncestorOrSelf(target, t.cwd) && depth >= t.base) {
    // Back to a directory on the way down from the base: level by level,
    // each checked as ".." is.
    while (Depth(t) > depth) Ascend(t);
    return t.lost ? ReachFromBase(t) : TRUE;
  }

  // Elsewhere: by the path, following links in it as the user gave it.  The
  // directory becomes the base.
  int fd = OpenAnyLength(target.c_str(), O_PATH | O_DIRECTORY);
  Identity entered;
  if (fd >= 0 && !IdentityAt(fd, "", AT_EMPTY_PATH, &entered)) {
    close(fd);
    fd = -1;
  }
  if (!Enter(fd)) return FALSE;
  t.cwd = target;
  t.ids.assign(depth + 1, Identity{0, 0, 0});
  t.ids[depth] = entered;
  t.lost = false;
  ForgetReachable(t);
  SetBase(t);
  return TRUE;
}

const char* NameInCurrentDirectory(const char* path) {
  Tracker& t = g_tracker;
  if (t.lost || t.cwd.empty()) return nullptr;
  size_t prefix = t.cwd == "/" ? 0 : t.cwd.size();
  if (strncmp(path, t.cwd.c_str(), prefix) != 0 || path[prefix] != '/') return nullptr;
  const char* name = path + prefix + 1;
  return IsBareName(name) && name[0] != '\0' ? name : nullptr;
}

bool SameIdentity(const Identity& a, const Identity& b) {
  return a.dev == b.dev && a.ino == b.ino && (a.mount == 0 || b.mount == 0 || a.mount == b.mount);
}

const std::string* KnownCurrentDirectory() {
  Tracker& t = g_tracker;
  return !t.lost && EnsureCwd(t) ? &t.cwd : nullptr;
}
