// The file-system, time and memory services on Linux.
//
// Current directory.  The process's working directory is tracked together
// with a logical full path: the path the user gave, made absolute and
// normalised lexically, followed by the names entered since.  Full paths are
// built from it, so the reports show the path the user gave (symbolic links
// in it are not resolved) and paths of any length work, although getcwd(3)
// and chdir(2) themselves stop at PATH_MAX.  For each directory on the path
// whose identity (device, inode) we have seen, it is kept, so that going
// back up can be checked: a directory moved or removed meanwhile is never
// mistaken for the one we left.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/filesystem_linux.h"
#include "platform/mask_linux.h"
#include "platform/open_linux.h"
#include "platform/platform.h"

namespace {

struct DirIdentity {
  dev_t dev;
  ino_t ino;
  bool known;
};

// The logical current directory: an absolute path without "." or ".."
// components and without a trailing separator (except for "/" itself).
std::string g_cwd;
// g_ids[i] is the identity of the directory named by the first i components
// of g_cwd (g_ids[0] is "/").
std::vector<DirIdentity> g_ids;
// Set when going back to a directory failed part way: the working directory
// is then not g_cwd, and relative names can't be resolved.
bool g_lost = false;

size_t CountComponents(const std::string& path) {
  size_t count = 0;
  for (size_t i = 0; i < path.size(); i++) {
    if (path[i] == '/' && i + 1 < path.size()) count++;
  }
  return count;
}

DirIdentity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino, true}; }

bool SameDirectory(const DirIdentity& a, const struct stat& st) {
  return a.dev == st.st_dev && a.ino == st.st_ino;
}

// Reads the working directory the first time it is needed.
bool EnsureCwd() {
  if (!g_cwd.empty()) return true;
  std::vector<char> buffer(PATH_MAX);
  if (getcwd(buffer.data(), buffer.size()) == nullptr || buffer[0] != '/') return false;
  g_cwd = buffer.data();
  g_ids.assign(CountComponents(g_cwd) + 1, DirIdentity{0, 0, false});
  struct stat st;
  if (stat(".", &st) == 0) g_ids.back() = IdentityOf(st);
  return true;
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

// Opens a directory for fchdir(2); any length.
int OpenDirectory(const char* path) { return OpenAnyLength(path, O_PATH | O_DIRECTORY); }

// Enters the directory open as fd when it is the one expected (or when
// nothing is known of it).  Closes fd.
bool EnterIfExpected(int fd, const DirIdentity& expected, DirIdentity* seen) {
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && (!expected.known || SameDirectory(expected, st)) &&
            fchdir(fd) == 0;
  if (ok) *seen = IdentityOf(st);
  close(fd);
  return ok;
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
    // Without a known working directory only absolute paths can be tracked.
    if (path[0] != '/') return FALSE;
    g_cwd = "/";
    g_ids.assign(1, DirIdentity{0, 0, false});
    g_lost = true;
  }

  if (!g_lost && IsBareName(path)) {
    // Down one level, the walk's usual step.
    if (chdir(path) != 0) return FALSE;
    struct stat st;
    DirIdentity id{0, 0, false};
    if (stat(".", &st) == 0) id = IdentityOf(st);
    if (g_cwd != "/") g_cwd.push_back('/');
    g_cwd.append(path);
    g_ids.push_back(id);
    return TRUE;
  }

  std::string target = JoinNormalised(g_cwd, path);
  size_t depth = CountComponents(target);
  DirIdentity seen{0, 0, false};

  if (IsAncestorOrSelf(target, g_cwd)) {
    // Back up to a directory we came through: by ".." when we are where we
    // think we are, checked against the identity seen on the way down;
    // otherwise by the full path.
    const DirIdentity expected = g_ids[depth];
    size_t levels = g_ids.size() - 1 - depth;
    if (levels == 0 && !g_lost) return TRUE;
    bool back = false;
    if (!g_lost && expected.known) {
      std::string up;
      for (size_t i = 0; i < levels; i++) up.append(i == 0 ? ".." : "/..");
      back = EnterIfExpected(OpenDirectory(up.c_str()), expected, &seen);
    }
    if (!back) back = EnterIfExpected(OpenDirectory(target.c_str()), expected, &seen);
    if (!back) {
      // Nothing has moved the working directory (fchdir is the last step),
      // but the way back is gone: the caller abandons this level.
      g_lost = true;
      return FALSE;
    }
    g_cwd = target;
    g_ids.resize(depth + 1);
    g_ids[depth] = seen;
    g_lost = false;
    return TRUE;
  }

  if (!EnterIfExpected(OpenDirectory(target.c_str()), DirIdentity{0, 0, false}, &seen)) {
    return FALSE;
  }
  g_cwd = target;
  g_ids.assign(depth + 1, DirIdentity{0, 0, false});
  g_ids[depth] = seen;
  g_lost = false;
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
// false when the entry has vanished.
bool FillEntry(const char* name, WIN32_FIND_DATAA* data) {
  const unsigned want = STATX_BASIC_STATS | STATX_BTIME;
  struct statx st;
  if (statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, want, &st) != 0) {
    return false;
  }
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

// Yields the next name of the search that can still be described.
bool NextEntry(Search* search, WIN32_FIND_DATAA* data) {
  while (search->next < search->names.size()) {
    search->last = search->next;
    const char* name = search->names.data() + search->next + 1;
    search->next += strlen(name) + 2;
    if (search->describedNext < search->described.size() &&
        search->described[search->describedNext].offset == search->last) {
      const Described& ahead = search->described[search->describedNext++];
      if (search->describedNext == search->described.size()) {
        search->described.clear();
        search->describedNext = 0;
      }
      if (!ahead.present) continue;
      *data = ahead.data;
      return true;
    }
    if (FillEntry(name, data)) return true;
  }
  return false;
}

}  // namespace

HANDLE FindFirstFileExA(LPCSTR mask, FINDEX_INFO_LEVELS, LPVOID data, FINDEX_SEARCH_OPS op,
                        LPVOID, DWORD) {
  if (g_lost || mask == nullptr || data == nullptr) return INVALID_HANDLE_VALUE;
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
  closedir(dir);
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
      entry.present = FillEntry(ahead, &entry.data);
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
