// Listing a directory on Windows (scan_win32.cc), for the directory
// searches of the walk and the listings of the reader (search_win32.cc):
// every entry with its name as listed, in UTF-16 units, and the file index
// the listing gives it, so that what is opened by that name can be checked
// to be what was listed.
#ifndef FILETALLY_PLATFORM_SCAN_WIN32_H_
#define FILETALLY_PLATFORM_SCAN_WIN32_H_

#include <windows.h>

#include <string>

#include "platform/current_win32.h"

// One entry as a scan yields it.  data describes it as the system's search
// does, cFileName its name as listed; when identified, identity is the
// listing's (the volume of the directory, the entry's file index).
struct ScannedEntry {
  WIN32_FIND_DATAW data;
  bool identified;
  FileIdentity identity;
};

struct DirectoryScan;

// Starts a scan of the current directory (its full path is dir) for the
// names that match mask, by the system's rules (as FindFirstFileA matches
// them, 8.3 names too).  Null when the directory can't be listed or memory
// can't be had.
DirectoryScan* StartScan(const std::wstring& dir, const char* mask);

// The directory scanned, open (for opening its entries relative to it),
// for as long as the scan goes on.
HANDLE ScannedDirectory(const DirectoryScan* scan);

// The next entry, in the directory's order; false at the end.
bool NextScanned(DirectoryScan* scan, ScannedEntry* entry);

// Ends a scan (null is allowed).
void EndScan(DirectoryScan* scan);

#endif  // FILETALLY_PLATFORM_SCAN_WIN32_H_
