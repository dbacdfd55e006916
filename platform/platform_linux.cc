// The file-system, time and memory services on Linux.
//
// Current directory.  The process's working directory is tracked together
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

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem_linux.h"
#include "platform/mask_linux.h"
#include "platform/open_linux.h"
#include "platform/platform.h"

namespace {

struct Identity {
  dev_t dev;
  ino_t ino;
};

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

Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool SameDirectory(const Identity& a, const struct stat& st) {
  return a.dev == st.st_dev && a.ino == st.st_ino;
}

bool SameIdentity(const Identity& a, const Identity& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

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
    g_ids.back() = IdentityOf(st);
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
    g_ids.assign(1, IdentityOf(root));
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
  g_ids[depth] = IdentityOf(st);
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
    memcpy(buffer, g_cwd.data(), prefix);
    buffer[prefix] = '/';
    memcpy(buffer + prefix + 1, name, nameLength + 1);
  } else {
    memcpy(buffer, full, length + 1);
  }
  if (filePart != nullptr && length > 1) *filePart = strrchr(buffer, '/') + 1;
  return static_cast<DWORD>(length);
}

// --- Directory search ----------------------------------------------------

namespace {

unsigned char FoldCase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// "*" matches any run of bytes, "?" exactly one; everything else matches
// itself, ASCII letters without regard to case.  Backtracks only to the
// last "*", so the cost stays proportional to mask length times name length.
bool MatchPlain(const char* mask, size_t maskLength, const char* name) {
  size_t m = 0, n = 0;
  size_t starMask = SIZE_MAX, starName = 0;
  size_t nameLength = strlen(name);
  while (n < nameLength) {
    if (m < maskLength && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < maskLength &&
               (mask[m] == '?' || FoldCase(static_cast<unsigned char>(mask[m])) ==
                                      FoldCase(static_cast<unsigned char>(name[n])))) {
      m++;
      n++;
    } else if (starMask != SIZE_MAX) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < maskLength && mask[m] == '*') m++;
  return m == maskLength;
}

}  // namespace

// The trailing ".*" rule is the one Windows follows: "*.*" matches every
// name, those without a dot included, and "readme.*" matches "README".
bool MatchMask(const char* mask, const char* name) {
  size_t length = strlen(mask);
  if (MatchPlain(mask, length, name)) return true;
  return length >= 2 && mask[length - 2] == '.' && mask[length - 1] == '*' &&
         MatchPlain(mask, length - 2, name);
}

namespace {

// An entry described ahead of its turn, because its file is to be read
// ahead (ListFilesAhead): its description must come from before the read,
// which changes its access time.
struct Described {
  size_t offset;  // of its name in the search
  bool present;   // false when it had vanished
  WIN32_FIND_DATAA data;
  Identity seen;  // the entry's own identity, as FillEntry gives it
};

// A search: the matching names of the listing, each as the entry's type
// from the listing (d_type) and the NUL-terminated name.
struct Search {
  std::vector<char> names;
  size_t next = 0;     // offset of the next entry to yield
  size_t last = 0;     // offset of the entry yielded last
  size_t offered = 0;  // entries before this offset are not offered ahead again
  std::vector<Described> described;  // in the order of their offsets
  size_t describedNext = 0;          // the first not yet yielded
  Identity dir = {0, 0};             // the directory listed
};

// The search for names (not one for directories only) started last and not
// yet closed: the one whose entries the reports are asking about.
Search* g_reporting = nullptr;

constexpr uint64_t kEpochDifference = 11644473600ULL;  // 1601-01-01 to 1970-01-01, seconds
constexpr uint64_t kTicksPerSecond = 10000000ULL;
// The last time a FILETIME holds, in year 30828; past it, and before 1601,
// the conversions fail, as they do on Windows.
constexpr uint64_t kLargestTime = 0x7FFFFFFFFFFFFFFFULL;

FILETIME ToFileTime(const struct statx_timestamp& t) {
  // A time that a FILETIME can't hold (file systems such as tmpfs keep any
  // 64-bit second) becomes one that no conversion takes, so that it is
  // shown as no time at all rather than as a plausible wrong date.  The
  // range is checked before any arithmetic, which then can't overflow.
  constexpr int64_t kFirstSecond = -static_cast<int64_t>(kEpochDifference);
  constexpr int64_t kLastSecond =
      static_cast<int64_t>(kLargestTime / kTicksPerSecond - kEpochDifference);
  uint64_t ticks = ~0ULL;
  if (t.tv_sec >= kFirstSecond && t.tv_sec <= kLastSecond) {
    ticks = static_cast<uint64_t>(t.tv_sec - kFirstSecond) * kTicksPerSecond + t.tv_nsec / 100;
    if (ticks > kLargestTime) ticks = ~0ULL;  // within the last second, past its last tick
  }
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Fills data from the entry called name in the current directory.  A
// symbolic link is described by what it points to, but marked as a reparse
// point so that the walk never descends into it; a link that can't be
// followed is described by itself.  An entry whose contents are not to be
// read is marked as a device: anything but a directory or a regular file
// (opening a named pipe releases a writer waiting on it, opening a device
// can act on the hardware), and a regular file of a pseudo file system.
// *seen, when seen is not null, is the entry's own identity (a link's, not
// its target's).  false when the entry has vanished.
bool FillEntry(const char* name, WIN32_FIND_DATAA* data, Identity* seen = nullptr) {
  const unsigned want = STATX_BASIC_STATS | STATX_BTIME;
  struct statx st;
  if (statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, want, &st) != 0) {
    return false;
  }
  if (seen != nullptr) *seen = Identity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  DWORD attributes = 0;
  bool link = S_ISLNK(st.stx_mode);
  if (link) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct statx target;
    if (statx(AT_FDCWD, name, AT_NO_AUTOMOUNT, want, &target) == 0) st = target;
  }
  if (S_ISDIR(st.stx_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (!S_ISREG(st.stx_mode) ||
             OnPseudoFileSystemAt(name, link, makedev(st.stx_dev_major, st.stx_dev_minor))) {
    attributes |= FILE_ATTRIBUTE_DEVICE;
  }
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;

  uint64_t size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
  data->dwFileAttributes = attributes;
  // Some file systems claim a birth time and report it as zero: not recorded.
  bool born = (st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
  data->ftCreationTime = ToFileTime(born ? st.stx_btime : st.stx_mtime);
  data->ftLastAccessTime = ToFileTime(st.stx_atime);
  data->ftLastWriteTime = ToFileTime(st.stx_mtime);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  size_t length = strlen(name);
  if (length >= sizeof(data->cFileName)) length = sizeof(data->cFileName) - 1;
  memcpy(data->cFileName, name, length);
  data->cFileName[length] = '\0';
  return true;
}

// Notes that search yields name, whose identity FillEntry has just put into
// g_yield.entry: SetCurrentDirectoryA enters it only as that directory.
// FillEntry looked in the current directory, so the entry is the listing's
// only when that is the directory listed.  Returns true.
bool NoteYield(const Search* search, const char* name) {
  g_yield.valid = !g_lost && SameIdentity(search->dir, g_ids.back());
  g_yield.name.assign(name);
  g_yield.dir = search->dir;
  return true;
}

// Yields the next name of the search that can still be described.
bool NextEntry(Search* search, WIN32_FIND_DATAA* data) {
  while (search->next < search->names.size()) {
    search->last = search->next;
    const char* name = search->names.data() + search->next + 1;
    search->next += strlen(name) + 2;
    if (search->describedNext < search->described.size() &&
        search->described[search->describedNext].offset == search->last) {
      const Described& ahead = search->described[search->describedNext++];
      bool present = ahead.present;
      if (present) {
        *data = ahead.data;
        g_yield.entry = ahead.seen;
      }
      if (search->describedNext == search->described.size()) {
        search->described.clear();
        search->describedNext = 0;
      }
      if (!present) continue;
      return NoteYield(search, name);
    }
    if (FillEntry(name, data, &g_yield.entry)) return NoteYield(search, name);
  }
  return false;
}

}  // namespace

HANDLE FindFirstFileExA(LPCSTR mask, FINDEX_INFO_LEVELS, LPVOID data, FINDEX_SEARCH_OPS op,
                        LPVOID, DWORD) {
  if (g_lost || mask == nullptr || data == nullptr || !EnsureCwd()) return INVALID_HANDLE_VALUE;
  DIR* dir = opendir(".");
  if (dir == nullptr) return INVALID_HANDLE_VALUE;
  Search* search = new Search;
  while (struct dirent* entry = readdir(dir)) {
    // The listing's own type spares a search for directories the lookup of
    // every other entry; links and unknown types are looked at.
    if (op == FindExSearchLimitToDirectories && entry->d_type != DT_DIR &&
        entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
      continue;
    }
    if (!MatchMask(mask, entry->d_name)) continue;
    search->names.push_back(static_cast<char>(entry->d_type));
    search->names.insert(search->names.end(), entry->d_name,
                         entry->d_name + strlen(entry->d_name) + 1);
  }
  struct stat st;
  bool listedHere = fstat(dirfd(dir), &st) == 0 && SameDirectory(g_ids.back(), st);
  closedir(dir);
  // The listing counts only when its directory is still found at its full
  // path once it has been read: a directory moved out of the tree (or
  // removed) meanwhile would show names from elsewhere under that path.
  if (!listedHere || !AtItsPlace()) {
    delete search;
    Lose();
    return INVALID_HANDLE_VALUE;
  }
  search->dir = IdentityOf(st);
  if (!NextEntry(search, static_cast<WIN32_FIND_DATAA*>(data))) {
    delete search;
    return INVALID_HANDLE_VALUE;
  }
  if (op == FindExSearchNameMatch) g_reporting = search;
  return search;
}

HANDLE FindFirstFileA(LPCSTR mask, WIN32_FIND_DATAA* data) {
  return FindFirstFileExA(mask, FindExInfoStandard, data, FindExSearchNameMatch, nullptr, 0);
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return FALSE;
  return NextEntry(static_cast<Search*>(handle), data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return FALSE;
  if (handle == g_reporting) g_reporting = nullptr;
  delete static_cast<Search*>(handle);
  return TRUE;
}

void ListFilesAhead(LPCSTR path, size_t most, std::vector<std::string>* paths) {
  Search* search = g_reporting;
  const char* name = path != nullptr ? NameInCurrentDirectory(path) : nullptr;
  if (search == nullptr || name == nullptr ||
      strcmp(search->names.data() + search->last + 1, name) != 0) {
    return;
  }
  // Each entry is offered once: one that was passed over then is read in
  // its own turn.
  std::string base = g_cwd == "/" ? std::string() : g_cwd;
  size_t at = search->next > search->offered ? search->next : search->offered;
  while (at < search->names.size() && most > 0) {
    const char* ahead = search->names.data() + at + 1;
    if (search->names[at] == static_cast<char>(DT_REG)) {
      Described entry;
      entry.offset = at;
      entry.present = FillEntry(ahead, &entry.data, &entry.seen);
      search->described.push_back(entry);
      if (entry.present && (entry.data.dwFileAttributes &
                            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0) {
        paths->push_back(base + "/" + ahead);
        most--;
      }
    }
    at += strlen(ahead) + 2;
  }
  search->offered = at;
}

// --- Time ----------------------------------------------------------------

namespace {

uint64_t TicksOf(const FILETIME* t) {
  return (static_cast<uint64_t>(t->dwHighDateTime) << 32) | t->dwLowDateTime;
}

}  // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  uint64_t ticks = TicksOf(utc);
  if (ticks > kLargestTime) return FALSE;
  time_t seconds = static_cast<time_t>(ticks / kTicksPerSecond) -
                   static_cast<time_t>(kEpochDifference);
  struct tm parts;
  if (localtime_r(&seconds, &parts) == nullptr) return FALSE;
  int64_t offset = static_cast<int64_t>(parts.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
  if (offset < 0 && ticks < static_cast<uint64_t>(-offset)) return FALSE;
  uint64_t shifted = ticks + static_cast<uint64_t>(offset);
  if (shifted > kLargestTime) return FALSE;
  local->dwLowDateTime = static_cast<DWORD>(shifted);
  local->dwHighDateTime = static_cast<DWORD>(shifted >> 32);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* calendar) {
  uint64_t ticks = TicksOf(time);
  if (ticks > kLargestTime) return FALSE;
  uint64_t seconds = ticks / kTicksPerSecond;
  uint64_t days = seconds / 86400;
  uint64_t inDay = seconds % 86400;

  // Civil date from a day count (proleptic Gregorian), counted from
  // 0000-03-01 so that the leap day ends each 400-year era's years.
  // 1601-01-01 is day 584694 of that count.
  uint64_t z = days + 584694;
  uint64_t era = z / 146097;
  uint64_t dayOfEra = z - era * 146097;
  uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  uint64_t mp = (5 * dayOfYear + 2) / 153;
  uint64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  uint64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  calendar->wYear = static_cast<WORD>(year);
  calendar->wMonth = static_cast<WORD>(month);
  calendar->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  calendar->wDay = static_cast<WORD>(day);
  calendar->wHour = static_cast<WORD>(inDay / 3600);
  calendar->wMinute = static_cast<WORD>(inDay / 60 % 60);
  calendar->wSecond = static_cast<WORD>(inDay % 60);
  calendar->wMilliseconds = static_cast<WORD>(ticks / 10000 % 1000);
  return TRUE;
}

// --- Memory --------------------------------------------------------------

HGLOBAL GlobalAlloc(UINT, size_t size) { return malloc(size == 0 ? 1 : size); }
LPVOID GlobalLock(HGLOBAL memory) { return memory; }
BOOL GlobalUnlock(HGLOBAL) { return TRUE; }
HGLOBAL GlobalFree(HGLOBAL memory) {
  free(memory);
  return nullptr;
}
