// The entries of the reader's listings on Windows (search_win32.cc), for the
// opener of regular files (files_win32.cc).
#ifndef FILETALLY_PLATFORM_SEARCH_WIN32_H_
#define FILETALLY_PLATFORM_SEARCH_WIN32_H_

#include <string>

#include "platform/current_win32.h"
#include "platform/platform.h"

// The entry of listing that data describes (as NextListed gave it): its
// directory, open (valid while the listing goes on), its name as listed,
// its full path in the "\\?\" form (empty when longer than the system
// takes) and the identity the listing gave it.  False when listing did not
// give data, no longer keeps it, gave it no identity, or memory can't be
// had.
struct ListedFile {
  HANDLE dir;
  std::wstring name;
  std::wstring opening;
  FileIdentity identity;
};
bool FindListedEntry(const Listing* listing, const WIN32_FIND_DATAA& data, ListedFile* file);

#endif  // FILETALLY_PLATFORM_SEARCH_WIN32_H_
