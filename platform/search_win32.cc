// The directory searches on Windows: the walk's searches of the current
// directory (under the names FindFirstFileExA, FindNextFileA and
// FindClose) and the listings of the reader, over the scans of
// scan_win32.cc, each entry with its name in the ANSI code page.
#include "platform/search_win32.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/scan_win32.h"
#include "platform/text_win32.h"

// platform.h names the walk's search services after the system's; here
// FindClose is the system's again.
#undef FindClose

namespace {

// How many of a listing's latest entries it keeps for OpenListedFile.
const DWORD kKept = 4096;

// The description of a wide entry but its names (attributes, times, size).
void CopyDescription(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* data) {
  data->dwFileAttributes = wide.dwFileAttributes;
  data->ftCreationTime = wide.ftCreationTime;
  data->ftLastAccessTime = wide.ftLastAccessTime;
  data->ftLastWriteTime = wide.ftLastWriteTime;
  data->nFileSizeHigh = wide.nFileSizeHigh;
  data->nFileSizeLow = wide.nFileSizeLow;
}

// entry as the ANSI description of platform.h: the name in the code page
// (shown "?" for a character it lacks).  False when the name's ANSI form
// does not fit (a code page of two bytes a character only).
bool AnsiDataOf(const ScannedEntry& entry, WIN32_FIND_DATAA* data) {
  const WIN32_FIND_DATAW& wide = entry.data;
  std::string name, shortName;
  if (!ToAnsi(wide.cFileName, wcslen(wide.cFileName), &name) || name.size() >= MAX_PATH ||
      !ToAnsi(wide.cAlternateFileName, wcslen(wide.cAlternateFileName), &shortName)) {
    return false;
  }
  memset(data, 0, sizeof *data);
  CopyDescription(wide, data);
  data->dwReserved0 = wide.dwReserved0;
  memcpy(data->cFileName, name.c_str(), name.size() + 1);
  if (shortName.size() < sizeof data->cAlternateFileName) {
    memcpy(data->cAlternateFileName, shortName.c_str(), shortName.size() + 1);
  }
  return true;
}

// The next entry of scan that has an ANSI description.
bool NextAnsi(DirectoryScan* scan, ScannedEntry* entry, WIN32_FIND_DATAA* data) {
  while (NextScanned(scan, entry)) {
    if (AnsiDataOf(*entry, data)) return true;
  }
  return false;
}

// A search of the walk's.  Invariant: scan lists dir.
struct WalkSearch {
  std::wstring dir;
  DirectoryScan* scan = nullptr;
};

void NoteYield(const WalkSearch& search, const ScannedEntry& entry) {
  NoteSearchYield(search.dir, entry.data.cFileName, entry.identified, entry.identity);
}

}  // namespace

// A listing of the reader's.  Invariants: scan lists dir; taken counts the
// entries it yielded; kept[n % kKept] holds the name (as listed) and
// identity of the entry it yielded n-th, for the latest kKept of them
// (kept grows to kKept entries as they are yielded, then is reused),
// with its number in seq.  lock guards taken and kept: the reader's workers
// look entries up (FindListedEntry) while the walk's thread lists more.
struct Listing {
  mutable SRWLOCK lock = SRWLOCK_INIT;
  std::wstring dir;
  DirectoryScan* scan = nullptr;
  DWORD taken = 0;
  struct Kept {
    DWORD seq = 0;
    bool identified = false;
    FileIdentity identity;
    std::wstring name;
  };
  std::vector<Kept> kept;
};

Listing* StartListing(const char* mask) {
  if (mask == nullptr) return nullptr;
  Listing* listing = new (std::nothrow) Listing;
  if (listing == nullptr) return nullptr;
  if (!CurrentDirectoryW(&listing->dir) ||
      (listing->scan = StartScan(listing->dir, mask)) == nullptr) {
    delete listing;
    return nullptr;
  }
  return listing;
}

bool ListingShowedNoSubdirectory(const Listing*) { return false; }

bool NextListed(Listing* listing, ListedEntry* entry) {
  if (listing == nullptr) return false;
  ScannedEntry scanned;
  while (NextAnsi(listing->scan, &scanned, &entry->data)) {
    AcquireSRWLockExclusive(&listing->lock);
    try {
      if (listing->kept.size() < kKept) listing->kept.emplace_back();
      listing->kept[listing->taken % kKept].name = scanned.data.cFileName;
    } catch (const std::bad_alloc&) {
      ReleaseSRWLockExclusive(&listing->lock);
      continue;  // an entry that could never be opened
    }
    Listing::Kept& kept = listing->kept[listing->taken % kKept];
    kept.seq = listing->taken;
    kept.identified = scanned.identified;
    kept.identity = scanned.identity;
    entry->data.dwReserved1 = listing->taken++;
    ReleaseSRWLockExclusive(&listing->lock);
    entry->described = true;
    const DWORD unread = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    entry->kind = (entry->data.dwFileAttributes & unread) == 0 ? ListedKind::kRegularFile
                                                               : ListedKind::kOther;
    return true;
  }
  return false;
}

void EndListing(Listing* listing) {
  if (listing == nullptr) return;
  EndScan(listing->scan);
  delete listing;
}

bool FindListedEntry(const Listing* listing, const WIN32_FIND_DATAA& data, ListedFile* file) {
  if (listing == nullptr) return false;
  DWORD seq = data.dwReserved1;
  // What is kept of the entry is copied out under the listing's lock.
  AcquireSRWLockShared(&listing->lock);
  bool found = seq < listing->taken && listing->taken - seq <= kKept &&
               listing->kept[seq % kKept].seq == seq && listing->kept[seq % kKept].identified;
  if (found) {
    const Listing::Kept& kept = listing->kept[seq % kKept];
    try {
      file->name = kept.name;
      file->identity = kept.identity;
    } catch (const std::bad_alloc&) {
      found = false;
    }
  }
  ReleaseSRWLockShared(&listing->lock);
  if (!found) return false;
  std::wstring path;
  if (!JoinListedName(listing->dir, file->name.c_str(), &path)) return false;
  if (!OpeningPath(path, &file->opening)) file->opening.clear();
  file->dir = ScannedDirectory(listing->scan);
  return true;
}

bool DescribeEntry(const char* name, WIN32_FIND_DATAA* data) {
  if (name == nullptr || data == nullptr || strpbrk(name, "*?\\/") != nullptr) return false;
  std::wstring dir, wideName, path, opening;
  if (!CurrentDirectoryW(&dir) || !ToWide(name, &wideName) ||
      !JoinListedName(dir, wideName.c_str(), &path) || !OpeningPath(path, &opening)) {
    return false;
  }
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW(opening.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  CopyDescription(found, data);
  return true;
}

bool DescribeAccessedEntry(ListingAccess*, const char* name, WIN32_FIND_DATAA* data) {
  return DescribeEntry(name, data);
}

// The walk's searches.

HANDLE ScanFirstFileExA(LPCSTR mask, FINDEX_INFO_LEVELS, LPVOID data, FINDEX_SEARCH_OPS, LPVOID,
                        DWORD) {
  if (mask == nullptr || data == nullptr) return INVALID_HANDLE_VALUE;
  WalkSearch* search = new (std::nothrow) WalkSearch;
  if (search == nullptr) return INVALID_HANDLE_VALUE;
  ScannedEntry entry;
  if (!CurrentDirectoryW(&search->dir) ||
      (search->scan = StartScan(search->dir, mask)) == nullptr ||
      !NextAnsi(search->scan, &entry, static_cast<WIN32_FIND_DATAA*>(data))) {
    EndScan(search->scan);
    delete search;
    return INVALID_HANDLE_VALUE;
  }
  NoteYield(*search, entry);
  return reinterpret_cast<HANDLE>(search);
}

BOOL ScanNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return FALSE;
  WalkSearch* search = reinterpret_cast<WalkSearch*>(handle);
  ScannedEntry entry;
  if (!NextAnsi(search->scan, &entry, data)) return FALSE;
  NoteYield(*search, entry);
  return TRUE;
}

BOOL ScanClose(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return FALSE;
  WalkSearch* search = reinterpret_cast<WalkSearch*>(handle);
  EndScan(search->scan);
  delete search;
  return TRUE;
}
