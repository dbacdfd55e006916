// The directory search on Linux: the entries of the current directory that
// match a mask, each described as the system's FindFirstFileA describes it;
// and the listing that the reader of entries takes them from, which
// describes nothing.
#include "platform/search_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/describe_linux.h"
#include "platform/directory_linux.h"
#include "platform/filesystem_linux.h"
#include "platform/platform.h"

namespace {

bool IsDotName(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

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

// One entry of a search, described when the listing was read: its
// description but the name, which is at offset name of the search's names,
// and its own identity as seen then.  Compact, as the walk keeps a search
// open at every level of a tree of any depth.
struct Found {
  DWORD attributes;
  DWORD sizeHigh;
  DWORD sizeLow;
  FILETIME created;
  FILETIME accessed;
  FILETIME written;
  Identity seen;
  size_t name;
};

// A search.  Invariants: found holds the matching entries of the listing
// that could be described, in the listing's order, each described once
// the listing was read and before its directory's place was checked;
// names holds their NUL-terminated names; next is the index of the next
// one to yield.
struct Search {
  std::vector<Found> found;
  std::vector<char> names;
  size_t next = 0;
};

// Yields the next entry of the search, and (when seen is not null) its
// identity as the search saw it.
bool NextEntry(Search* search, WIN32_FIND_DATAA* data, Identity* seen) {
  if (search->next >= search->found.size()) return false;
  const Found& found = search->found[search->next++];
  const char* name = search->names.data() + found.name;
  data->dwFileAttributes = found.attributes;
  data->nFileSizeHigh = found.sizeHigh;
  data->nFileSizeLow = found.sizeLow;
  data->ftCreationTime = found.created;
  data->ftLastAccessTime = found.accessed;
  data->ftLastWriteTime = found.written;
  size_t length = strlen(name);
  if (length >= sizeof(data->cFileName)) length = sizeof(data->cFileName) - 1;
  memcpy(data->cFileName, name, length);
  data->cFileName[length] = '\0';
  if (seen != nullptr) *seen = found.seen;
  return true;
}

// Describes the entry called name of the current directory, just listed,
// into search.  One that can't be described (it vanished) is left out, and
// so is one that is no directory when op limits the search to directories.
void Describe(Search* search, FINDEX_SEARCH_OPS op, const char* name) {
  WIN32_FIND_DATAA data;
  Found found;
  if (!DescribeEntryAs(name, &data, &found.seen)) return;
  if (op == FindExSearchLimitToDirectories &&
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return;
  }
  found.attributes = data.dwFileAttributes;
  found.sizeHigh = data.nFileSizeHigh;
  found.sizeLow = data.nFileSizeLow;
  found.created = data.ftCreationTime;
  found.accessed = data.ftLastAccessTime;
  found.written = data.ftLastWriteTime;
  found.name = search->names.size();
  search->found.push_back(found);
  search->names.insert(search->names.end(), name, name + strlen(name) + 1);
}

// Starts a search as FindFirstFileExA does, with the first entry's
// identity in *seen (when seen is not null); without "." and ".." when
// dots is false.
HANDLE StartSearch(LPCSTR mask, FINDEX_SEARCH_OPS op, bool dots, WIN32_FIND_DATAA* data,
                   Identity* seen) {
  if (mask == nullptr || data == nullptr || !CurrentDirectoryKnown()) return INVALID_HANDLE_VALUE;
  DIR* dir = opendir(".");
  if (dir == nullptr) return INVALID_HANDLE_VALUE;
  Search* search = new (std::nothrow) Search;
  if (search == nullptr) {
    closedir(dir);
    return INVALID_HANDLE_VALUE;
  }
  while (struct dirent* entry = readdir(dir)) {
    // The listing's own type spares a search for directories the lookup of
    // every other entry; links and unknown types are looked at.
    if (op == FindExSearchLimitToDirectories && entry->d_type != DT_DIR &&
        entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
      continue;
    }
    if (!MatchMask(mask, entry->d_name)) continue;
    if (!dots && IsDotName(entry->d_name)) continue;
    Describe(search, op, entry->d_name);
  }
  search->found.shrink_to_fit();
  search->names.shrink_to_fit();
  // The listing counts only when its directory is still found at its full
  // path once it has been read and its entries described: a directory
  // moved out of the tree (or removed, or hidden under a mount) meanwhile
  // would show names from elsewhere under that path.  So each entry's
  // identity is the one it had in the directory listed, and a subdirectory
  // is entered only as that one, whatever has been put in its place by the
  // time the walk gets to it.
  bool listedHere = ListedInPlace(dirfd(dir));
  closedir(dir);
  if (!listedHere || !NextEntry(search, data, seen)) {
    delete search;
    return INVALID_HANDLE_VALUE;
  }
  return search;
}

}  // namespace

HANDLE FindFirstFileExA(LPCSTR mask, FINDEX_INFO_LEVELS, LPVOID data, FINDEX_SEARCH_OPS op, LPVOID,
                        DWORD) {
  return StartSearch(mask, op, true, static_cast<WIN32_FIND_DATAA*>(data), nullptr);
}

HANDLE FindFirstFileA(LPCSTR mask, WIN32_FIND_DATAA* data) {
  return StartSearch(mask, FindExSearchNameMatch, true, data, nullptr);
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || data == nullptr) return FALSE;
  return NextEntry(static_cast<Search*>(handle), data, nullptr) ? TRUE : FALSE;
}

HANDLE FindFirstSubdirectory(ListedSubdirectory* first) {
  if (first == nullptr) return INVALID_HANDLE_VALUE;
  // "." and ".." are never walked into: not kept at every level.
  return StartSearch("*.*", FindExSearchLimitToDirectories, false, &first->data, &first->seen);
}

BOOL FindNextSubdirectory(HANDLE handle, ListedSubdirectory* next) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || next == nullptr) return FALSE;
  return NextEntry(static_cast<Search*>(handle), &next->data, &next->seen) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return FALSE;
  delete static_cast<Search*>(handle);
  return TRUE;
}

namespace {

// The matching names in a part: few enough to hold, enough that the check
// of the directory's place (two calls) costs little per name.
const size_t kPartNames = 256;

void CloseListingDirectory(Listing* listing) {
  if (listing->dir != nullptr) closedir(listing->dir);
  listing->dir = nullptr;
}

// Reads the next part of the listing.  False when nothing more can be
// yielded: the end, an error of the system (the listing counts as far as
// it was read), or the directory found moved (the part is left out).
bool ReadPart(Listing* listing) {
  listing->names.clear();
  listing->next = 0;
  if (listing->dir == nullptr) return false;
  size_t count = 0;
  bool ended = false;
  bool failed = false;
  while (count < kPartNames) {
    errno = 0;
    struct dirent* entry = readdir(listing->dir);
    if (entry == nullptr) {
      ended = true;
      failed = errno != 0;
      break;
    }
    if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      if (!IsDotName(entry->d_name)) listing->mayHoldSubdirectory = true;
    }
    if (!MatchMask(listing->mask.c_str(), entry->d_name)) continue;
    listing->names.push_back(static_cast<char>(entry->d_type));
    listing->names.insert(listing->names.end(), entry->d_name,
                          entry->d_name + strlen(entry->d_name) + 1);
    count++;
  }
  if (!ListedInPlace(dirfd(listing->dir))) {
    listing->names.clear();
  } else if (ended && !failed) {
    listing->whole = true;
  }
  if (ended || listing->names.empty()) CloseListingDirectory(listing);
  return !listing->names.empty();
}

}  // namespace

Listing* StartListing(const char* mask) {
  if (mask == nullptr || !CurrentDirectoryKnown()) return nullptr;
  Listing* listing = new (std::nothrow) Listing;
  if (listing == nullptr) return nullptr;
  listing->mask = mask;
  listing->dir = opendir(".");
  if (listing->dir == nullptr) {
    delete listing;
    return nullptr;
  }
  // Asked of the open directory itself, once per listing, and not answered
  // from what is remembered per device number: a number freed by an unmount
  // is handed to the next mount.  A file system that can't say what it is
  // counts as a pseudo one.
  ListedDirectory& directory = listing->directory;
  struct statfs fs;
  directory.pseudo = fstatfs(dirfd(listing->dir), &fs) != 0 || IsPseudoFileSystem(fs);
  struct statx st;
  if (StatxOrStat(dirfd(listing->dir), "", AT_EMPTY_PATH, &st)) {
    directory.mount = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
  }
  directory.descriptors = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  directory.fd = fcntl(dirfd(listing->dir), F_DUPFD_CLOEXEC, 0);
  return listing;
}

bool NextListed(Listing* listing, ListedEntry* entry) {
  if (listing == nullptr) return false;
  if (listing->next >= listing->names.size() && !ReadPart(listing)) return false;
  const char type = listing->names[listing->next];
  const char* name = listing->names.data() + listing->next + 1;
  size_t length = strlen(name);
  listing->next += length + 2;
  if (length >= sizeof(entry->data.cFileName)) length = sizeof(entry->data.cFileName) - 1;
  entry->data = WIN32_FIND_DATAA();
  memcpy(entry->data.cFileName, name, length);
  entry->data.cFileName[length] = '\0';
  entry->described = false;
  entry->kind = type == static_cast<char>(DT_REG) && !listing->directory.pseudo
                    ? ListedKind::kRegularFile
                    : ListedKind::kOther;
  return true;
}

bool ListingShowedNoSubdirectory(const Listing* listing) {
  return listing != nullptr && listing->whole && !listing->mayHoldSubdirectory;
}

void EndListing(Listing* listing) {
  if (listing == nullptr) return;
  CloseListingDirectory(listing);
  if (listing->directory.descriptors >= 0) close(listing->directory.descriptors);
  if (listing->directory.fd >= 0) close(listing->directory.fd);
  delete listing;
}
