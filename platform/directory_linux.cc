// The current directory on Linux, and full paths.  The process's working directory is tracked together
// with a logical full path: the path the user gave, made absolute and
// normalised lexically, followed by the names entered since.  Full paths are
// built from it, so the reports show the path the user gave (symbolic links
// in it are not resolved) and paths of any length work, although getcwd(2)
// and chdir(2) themselves stop at PATH_MAX.
//
// The directory last entered by a path is the base; the walk goes on from it
// one name at a time, down into an entry its search listed and back up by
// "..", and the identity (device, inode) of every directory on that way is
// kept.  Other users may change the tree meanwhile, so nothing is taken on
// trust: a directory is entered only as the one its listing showed, going
// back up only reaches the directory we came from, and a listing counts only
// when, once read, its directory is still found at its own full path.  When
// one of these fails the process is "lost": its working directory is not the
// logical one, until a way back is found from the base.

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

#include "platform/platform.h"

namespace {

// The logical current directory: an absolute path without "." or ".."
// components and without a trailing separator (except for "/" itself).
std::string g_cwd;
// g_ids[i] is the identity of the directory named by the first i components
// of g_cwd, for the base and every directory below it; the entries above
// the base are not used.
std::vector<Identity> g_ids;
// The base's depth, and the length of the part of g_cwd that names it (0
// for "/", whose children then start at g_cwd[0]).
size_t g_base = 0;
size_t g_baseLength = 0;
// The base's path as the system gives it (getcwd(2): links resolved), or
// empty when that is longer than the system gives in one call.
std::string g_physicalBase;
// Set when the working directory is not g_cwd: going back up, or a check of
// the place of a listing, failed.  Relative names can't be resolved then.
bool g_lost = false;
// While lost: the deepest directory of g_cwd still reachable from the base,
// through the directories entered on the way down, open as g_reachable (or
// -1 when not even the base is); looked for once per loss.
bool g_reachSought = false;
int g_reachable = -1;
size_t g_reachableDepth = 0;

// The entry that a search yielded last, with the identity the search saw
// for it and for the directory it listed.
struct Yield {
  bool valid;
  std::string name;
  Identity entry;
  Identity dir;
};
Yield g_yield = {false, std::string(), {0, 0}, {0, 0}};

size_t Depth() { return g_ids.size() - 1; }

size_t CountComponents(const std::string& path) {
  size_t count = 0;
  for (size_t i = 0; i < path.size(); i++) {
    if (path[i] == '/' && i + 1 < path.size()) count++;
  }
  return count;
}

bool SameDirectory(const Identity& a, const struct stat& st) {
  return a.dev == st.st_dev && a.ino == st.st_ino;
}

bool SameIdentity(const Identity& a, const Identity& b) { return a.dev == b.dev && a.ino == b.ino; }

// fd when it is open on the file expected; otherwise -1 (fd is closed).
int KeepIfExpected(int fd, const Identity& expected) {
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !SameDirectory(expected, st))) {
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
void SetBase() {
  g_base = Depth();
  g_baseLength = g_cwd == "/" ? 0 : g_cwd.size();
  char buffer[PATH_MAX];
  size_t length = SystemCwd(buffer);
  g_physicalBase.assign(buffer, length);
}

// True when the working directory (g_ids.back()) is still found at g_cwd.
// Where the system gives the working directory's path in one call, that path
// must be the base's followed by the names entered since: a directory moved
// anywhere, even with a link put in its old place, shows its new path.  A
// longer path is checked by its last link: the parent must still hold this
// directory under its name, and be the directory it was entered from (the
// parent's own place is checked when the walk gets back to it).  Either way
// a check costs the same at every depth.
bool AtItsPlace() {
  size_t depth = Depth();
  size_t belowLength = depth == g_base ? 0 : g_cwd.size() - g_baseLength;
  std::string_view prefix = g_physicalBase;
  if (depth > g_base && prefix == "/") prefix = std::string_view();
  if (!g_physicalBase.empty() && prefix.size() + belowLength < PATH_MAX) {
    char buffer[PATH_MAX];
    size_t length = SystemCwd(buffer);
    return length == prefix.size() + belowLength &&
           memcmp(buffer, prefix.data(), prefix.size()) == 0 &&
           memcmp(buffer + prefix.size(), g_cwd.data() + g_baseLength, belowLength) == 0;
  }
  if (depth == g_base) {
    int fd = KeepIfExpected(OpenAnyLength(g_cwd.c_str(), O_PATH | O_DIRECTORY), g_ids[depth]);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }
  int parent = open("..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  const char* name = g_cwd.c_str() + g_cwd.rfind('/') + 1;
  struct stat st;
  bool linked = fstat(parent, &st) == 0 && SameDirectory(g_ids[depth - 1], st) &&
                fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                SameDirectory(g_ids[depth], st);
  close(parent);
  return linked;
}

void ForgetReachable() {
  if (g_reachable >= 0) close(g_reachable);
  g_reachable = -1;
  g_reachSought = false;
}

BOOL Lose() {
  g_lost = true;
  return FALSE;
}

// Reads the working directory the first time it is needed.  getcwd(3)
// gives a path of any length.
bool EnsureCwd() {
  if (!g_cwd.empty()) return true;
  char* path = getcwd(nullptr, 0);
  struct stat st;
  bool ok = path != nullptr && path[0] == '/' && stat(".", &st) == 0;
  if (ok) {
    g_cwd = path;
    g_ids.assign(CountComponents(g_cwd) + 1, Identity{0, 0});
    g_ids.back() = Identity{st.st_dev, st.st_ino};
    SetBase();
  }
  free(path);
  return ok;
}

// Appends the components of path to the absolute, normalised base,
// resolving "." and ".." lexically.
std::string JoinNormalised(const std::string& base, const char* path) {
  std::string out = path[0] == '/' ? std::string() : base;
  if (out == "/") out.clear();
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') p++;
    const char* start = p;
    while (*p != '\0' && *p != '/') p++;
    size_t length = static_cast<size_t>(p - start);
    if (length == 0 || (length == 1 && start[0] == '.')) continue;
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    out.push_back('/');
    out.append(start, length);
  }
  if (out.empty()) out = "/";
  return out;
}

bool IsBareName(const char* name) {
  if (strchr(name, '/') != nullptr) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// True when ancestor names path itself or a directory above it.
bool IsAncestorOrSelf(const std::string& ancestor, const std::string& path) {
  if (ancestor == "/") return true;
  return path.compare(0, ancestor.size(), ancestor) == 0 &&
         (path.size() == ancestor.size() || path[ancestor.size()] == '/');
}

// Down into the entry name of the current directory that its search
// yielded last: opened without following a link, relative to the current
// directory, and entered only when it is the directory the search saw.
BOOL Descend(const char* name) {
  int fd = open(name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!Enter(KeepIfExpected(fd, g_yield.entry))) return FALSE;
  if (g_cwd != "/") g_cwd.push_back('/');
  g_cwd.append(name);
  g_ids.push_back(g_yield.entry);
  return TRUE;
}

// Drops the last component of the logical path: the cost of the name, not
// of the path.
void PopLevel() {
  size_t slash = g_cwd.rfind('/');
  g_cwd.resize(slash == 0 ? 1 : slash);
  g_ids.pop_back();
}

// Makes the logical directory (at or below the base) the working directory
// again, when it can still be reached from the base: the base by its path,
// each directory below it by its name as the directory entered on the way
// down (not through a link).  The deepest one reachable is looked for once
// per loss, top down, so that leaving n levels of a lost tree costs n steps
// and not n paths.
BOOL ReachFromBase() {
  size_t depth = Depth();
  if (!g_reachSought) {
    g_reachSought = true;
    std::string basePath = g_baseLength == 0 ? std::string("/") : g_cwd.substr(0, g_baseLength);
    int fd = KeepIfExpected(OpenAnyLength(basePath.c_str(), O_PATH | O_DIRECTORY), g_ids[g_base]);
    size_t level = g_base;
    size_t at = g_baseLength;  // the separator before the next name
    std::string name;
    while (fd >= 0 && level < depth) {
      size_t end = g_cwd.find('/', at + 1);
      if (end == std::string::npos) end = g_cwd.size();
      name.assign(g_cwd, at + 1, end - at - 1);
      int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      next = KeepIfExpected(next, g_ids[level + 1]);
      if (next < 0) break;
      close(fd);
      fd = next;
      level++;
      at = end;
    }
    g_reachable = fd;
    g_reachableDepth = level;
  }
  if (g_reachable < 0 || g_reachableDepth != depth) return Lose();
  bool entered = Enter(g_reachable);
  g_reachable = -1;
  ForgetReachable();
  if (!entered) return Lose();
  g_lost = false;
  return AtItsPlace() ? TRUE : Lose();
}

// Up one level to the directory the current one was entered from (the
// current depth is below the base): by "..", which must lead to the
// directory seen on the way down and find it still at its place; otherwise
// (the current directory was moved, or we are lost) from the base.
BOOL Ascend() {
  if (!g_lost) {
    int fd = open("..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Enter(KeepIfExpected(fd, g_ids[Depth() - 1]))) {
      PopLevel();
      return AtItsPlace() ? TRUE : Lose();
    }
  }
  PopLevel();
  return ReachFromBase();
}

}  // namespace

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
    int next = openat(dir, piece.c_str(), last ? flags : (O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir != AT_FDCWD) close(dir);
    if (last || next < 0) return next;
    dir = next;
    start = end;
  }
}

bool CurrentDirectoryKnown() { return !g_lost && EnsureCwd(); }

bool ListedInPlace(int fd, Identity* listed) {
  struct stat st;
  if (g_lost || g_ids.empty() || fstat(fd, &st) != 0 || !SameDirectory(g_ids.back(), st) ||
      !AtItsPlace()) {
    Lose();
    return false;
  }
  *listed = Identity{st.st_dev, st.st_ino};
  return true;
}

void NoteListedEntry(const char* name, const Identity& entry, const Identity& listed) {
  g_yield.valid = !g_lost && !g_ids.empty() && SameIdentity(listed, g_ids.back());
  g_yield.name.assign(name);
  g_yield.entry = entry;
  g_yield.dir = listed;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  if (g_lost || !EnsureCwd()) return 0;
  size_t length = g_cwd.size();
  if (length + 1 > bufferLength || buffer == nullptr) return static_cast<DWORD>(length + 1);
  memcpy(buffer, g_cwd.c_str(), length + 1);
  return static_cast<DWORD>(length);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (path == nullptr || path[0] == '\0') return FALSE;
  if (!EnsureCwd()) {
    // Without a known working directory only absolute paths can be tracked:
    // lost at "/", which is the base.
    struct stat root;
    if (path[0] != '/' || stat("/", &root) != 0) return FALSE;
    g_cwd = "/";
    g_ids.assign(1, Identity{root.st_dev, root.st_ino});
    g_base = 0;
    g_baseLength = 0;
    g_lost = true;
  }
  bool up = strcmp(path, "..") == 0;
  // Lost, only ".." (the level above the logical directory) and absolute
  // paths mean anything.
  if (g_lost && !up && path[0] != '/') return FALSE;

  // The walk's steps: down into a directory its search listed here, and back.
  if (!g_lost && g_yield.valid && IsBareName(path) && g_yield.name == path &&
      SameIdentity(g_yield.dir, g_ids.back())) {
    return Descend(path);
  }
  if (up && Depth() > g_base) return Ascend();

  std::string target = JoinNormalised(g_cwd, path);
  size_t depth = CountComponents(target);
  if (IsAncestorOrSelf(target, g_cwd) && depth >= g_base) {
    // Back to a directory on the way down from the base: level by level,
    // each checked as ".." is.
    while (Depth() > depth) Ascend();
    return g_lost ? ReachFromBase() : TRUE;
  }

  // Elsewhere: by the path, following links in it as the user gave it.  The
  // directory becomes the base.
  int fd = OpenAnyLength(target.c_str(), O_PATH | O_DIRECTORY);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) != 0) {
    close(fd);
    fd = -1;
  }
  if (!Enter(fd)) return FALSE;
  g_cwd = target;
  g_ids.assign(depth + 1, Identity{0, 0});
  g_ids[depth] = Identity{st.st_dev, st.st_ino};
  g_lost = false;
  ForgetReachable();
  SetBase();
  return TRUE;
}

const char* NameInCurrentDirectory(const char* path) {
  if (g_lost || g_cwd.empty()) return nullptr;
  size_t prefix = g_cwd == "/" ? 0 : g_cwd.size();
  if (strncmp(path, g_cwd.c_str(), prefix) != 0 || path[prefix] != '/') return nullptr;
  const char* name = path + prefix + 1;
  return IsBareName(name) && name[0] != '\0' ? name : nullptr;
}

DWORD GetFullPathNameA(LPCSTR name, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (filePart != nullptr) *filePart = nullptr;
  if (name == nullptr || name[0] == '\0') return 0;
  if (name[0] != '/' && (g_lost || !EnsureCwd())) return 0;

  std::string joined;
  const char* full;
  size_t length;
  size_t nameLength = strlen(name);
  bool bare = IsBareName(name);
  if (bare) {
    // The usual case: a bare name in the current directory.
    length = (g_cwd == "/" ? 0 : g_cwd.size()) + 1 + nameLength;
    full = nullptr;
  } else {
    joined = JoinNormalised(g_cwd, name);
    full = joined.c_str();
    length = joined.size();
  }
  if (length + 1 > bufferLength || buffer == nullptr) return static_cast<DWORD>(length + 1);

  if (bare) {
    size_t prefix = g_cwd == "/" ? 0 : g_cwd.size();
    g_cwd.copy(buffer, prefix);
    buffer[prefix] = '/';
    memcpy(buffer + prefix + 1, name, nameLength + 1);
  } else {
    memcpy(buffer, full, length + 1);
  }
  if (filePart != nullptr && length > 1) *filePart = strrchr(buffer, '/') + 1;
  return static_cast<DWORD>(length);
}
