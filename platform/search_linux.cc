// The directory search on Linux: the entries of the current directory that
// match a mask, each described as the system's FindFirstFileA describes it;
// and the listing that the reader of entries takes them from, which
// describes nothing.
#include "platform/search_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A search: the matching names of the listing, each as the entry's type
// from the listing (d_type) and the NUL-terminated name.
struct Search {
  std::vector<char> names;
  size_t next = 0;        // offset of the next entry to yield
  Identity dir = {0, 0};  // the directory listed
};

// Yields the next name of the search that can still be described.
bool NextEntry(Search* search, WIN32_FIND_DATAA* data) {
  while (search->next < search->names.size()) {
    const char* name = search->names.data() + search->next + 1;
    search->next += strlen(name) + 2;
    Identity seen;
    if (!DescribeEntryAs(name, data, &seen)) continue;  // vanished
    size_t length = strlen(name);
    if (length >= sizeof(data->cFileName)) length = sizeof(data->cFileName) - 1;
    memcpy(data->cFileName, name, length);
    data->cFileName[length] = '\0';
    NoteListedEntry(name, seen, search->dir);
    return true;
  }
  return false;
}

}  // namespace

HANDLE FindFirstFileExA(LPCSTR mask, FINDEX_INFO_LEVELS, LPVOID data, FINDEX_SEARCH_OPS op, LPVOID,
                        DWORD) {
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
    search->names.push_back(static_cast<char>(entry->d_type));
    search->names.insert(search->names.end(), entry->d_name,
                         entry->d_name + strlen(entry->d_name) + 1);
  }
  // The listing counts only when its directory is still found at its full
  // path once it has been read: a directory moved out of the tree (or
  // removed) meanwhile would show names from elsewhere under that path.
  bool listedHere = ListedInPlace(dirfd(dir), &search->dir);
  closedir(dir);
  if (!listedHere || !NextEntry(search, static_cast<WIN32_FIND_DATAA*>(data))) {
    delete search;
    return INVALID_HANDLE_VALUE;
  }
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
  while (count < kPartNames) {
    struct dirent* entry = readdir(listing->dir);
    if (entry == nullptr) {
      ended = true;
      break;
    }
    if (!MatchMask(listing->mask.c_str(), entry->d_name)) continue;
    listing->names.push_back(static_cast<char>(entry->d_type));
    listing->names.insert(listing->names.end(), entry->d_name,
                          entry->d_name + strlen(entry->d_name) + 1);
    count++;
  }
  Identity listed;
  if (!ListedInPlace(dirfd(listing->dir), &listed)) listing->names.clear();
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

void EndListing(Listing* listing) {
  if (listing == nullptr) return;
  CloseListingDirectory(listing);
  if (listing->directory.descriptors >= 0) close(listing->directory.descriptors);
  if (listing->directory.fd >= 0) close(listing->directory.fd);
  delete listing;
}
