// The directory search on Linux: the entries of the current directory that
// match a mask, each described as the system's FindFirstFileA describes it,
// and the files ahead of the entry being reported.
#include "platform/search_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/directory_linux.h"
#include "platform/filesystem_linux.h"
#include "platform/platform.h"
#include "platform/time_linux.h"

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
  size_t next = 0;                   // offset of the next entry to yield
  size_t last = 0;                   // offset of the entry yielded last
  size_t offered = 0;                // entries before this offset are not offered ahead again
  std::vector<Described> described;  // in the order of their offsets
  size_t describedNext = 0;          // the first not yet yielded
  Identity dir = {0, 0};             // the directory listed
};

// The search for names (not one for directories only) started last and not
// yet closed: the one whose entries the reports are asking about.
Search* g_reporting = nullptr;

// Fills data from the entry called name in the current directory.  A
// symbolic link is described by what it points to, but marked as a reparse
// point so that the walk never descends into it; a link that can't be
// followed is described by itself.  An entry whose contents are not to be
// read is marked as a device: anything but a directory or a regular file
// (opening a named pipe releases a writer waiting on it, opening a device
// can act on the hardware), and a regular file of a pseudo file system.
// *seen, when seen is not null, is the entry's own identity (a link's, not
// its target's).  false when the entry has vanished.
bool FillEntry(const char* name, WIN32_FIND_DATAA* data, Identity* seen) {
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
  bool born =
      (st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
  data->ftCreationTime = FileTimeOf(born ? st.stx_btime : st.stx_mtime);
  data->ftLastAccessTime = FileTimeOf(st.stx_atime);
  data->ftLastWriteTime = FileTimeOf(st.stx_mtime);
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
      bool present = ahead.present;
      Identity seen = ahead.seen;
      if (present) *data = ahead.data;
      if (search->describedNext == search->described.size()) {
        search->described.clear();
        search->describedNext = 0;
      }
      if (!present) continue;
      NoteListedEntry(name, seen, search->dir);
      return true;
    }
    Identity seen;
    if (FillEntry(name, data, &seen)) {
      NoteListedEntry(name, seen, search->dir);
      return true;
    }
  }
  return false;
}

}  // namespace

HANDLE FindFirstFileExA(LPCSTR mask, FINDEX_INFO_LEVELS, LPVOID data, FINDEX_SEARCH_OPS op, LPVOID,
                        DWORD) {
  if (mask == nullptr || data == nullptr || !CurrentDirectoryKnown()) return INVALID_HANDLE_VALUE;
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
  // The listing counts only when its directory is still found at its full
  // path once it has been read: a directory moved out of the tree (or
  // removed) meanwhile would show names from elsewhere under that path.
  bool listedHere = ListedInPlace(dirfd(dir), &search->dir);
  closedir(dir);
  if (!listedHere) {
    delete search;
    return INVALID_HANDLE_VALUE;
  }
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
  std::string base(path, static_cast<size_t>(name - path));  // up to the last "/"
  size_t at = search->next > search->offered ? search->next : search->offered;
  while (at < search->names.size() && most > 0) {
    const char* ahead = search->names.data() + at + 1;
    if (search->names[at] == static_cast<char>(DT_REG)) {
      Described entry;
      entry.offset = at;
      entry.present = FillEntry(ahead, &entry.data, &entry.seen);
      search->described.push_back(entry);
      if (entry.present &&
          (entry.data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0) {
        paths->push_back(base + ahead);
        most--;
      }
    }
    at += strlen(ahead) + 2;
  }
  search->offered = at;
}
