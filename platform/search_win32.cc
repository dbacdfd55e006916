// The listing for the reader of entries on Windows: the system's own
// search (FindFirstFileA and the rest), which describes every entry it
// yields.
#include <cstring>
#include <new>

#include "platform/platform.h"

// A search of the system's.  Invariant: search is open (or
// INVALID_HANDLE_VALUE when nothing matched) until the listing ends, and
// while pending is set, first holds the entry it yielded first, not yet
// handed on.
struct Listing {
  HANDLE search = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA first;
  bool pending = false;
};

Listing* StartListing(const char* mask) {
  if (mask == nullptr) return nullptr;
  Listing* listing = new (std::nothrow) Listing;
  if (listing == nullptr) return nullptr;
  listing->search = FindFirstFileA(mask, &listing->first);
  listing->pending = listing->search != INVALID_HANDLE_VALUE;
  return listing;
}

bool NextListed(Listing* listing, ListedEntry* entry) {
  if (listing == nullptr || listing->search == INVALID_HANDLE_VALUE) return false;
  if (listing->pending) {
    entry->data = listing->first;
    listing->pending = false;
  } else if (!FindNextFileA(listing->search, &entry->data)) {
    return false;
  }
  entry->described = true;
  const DWORD unread = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  entry->kind =
      (entry->data.dwFileAttributes & unread) == 0 ? ListedKind::kRegularFile : ListedKind::kOther;
  return true;
}

void EndListing(Listing* listing) {
  if (listing == nullptr) return;
  if (listing->search != INVALID_HANDLE_VALUE) FindClose(listing->search);
  delete listing;
}

bool DescribeEntry(const char* name, WIN32_FIND_DATAA* data) {
  if (name == nullptr || data == nullptr || strpbrk(name, "*?") != nullptr) return false;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  data->dwFileAttributes = found.dwFileAttributes;
  data->ftCreationTime = found.ftCreationTime;
  data->ftLastAccessTime = found.ftLastAccessTime;
  data->ftLastWriteTime = found.ftLastWriteTime;
  data->nFileSizeHigh = found.nFileSizeHigh;
  data->nFileSizeLow = found.nFileSizeLow;
  return true;
}

bool DescribeAccessedEntry(ListingAccess*, const char* name, WIN32_FIND_DATAA* data) {
  return DescribeEntry(name, data);
}
