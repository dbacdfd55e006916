// Opening and listing entries relative to an open directory on Windows
// (relative_win32.cc): by the name as listed, or a mask, whatever the
// length of the directory's path.  KERNEL32 opens and searches only by a
// path, which Wine turns into a Unix path that Linux takes only up to
// 4,096 bytes; the system's native services take the directory's handle.
#ifndef FILETALLY_PLATFORM_RELATIVE_WIN32_H_
#define FILETALLY_PLATFORM_RELATIVE_WIN32_H_

#include <windows.h>

#include <string>

// What came of an opening.
enum class RelativeOpen {
  kOpened,
  kSharingViolation,  // another handle's sharing shuts this access out
  kNoHandle,          // no handle to spare
  kFailed,            // anything else: not found, refused, not of the kind asked
};

// What is to be opened.
enum class OpenKind {
  kDirectoryToList,  // a directory, to be listed
  kDirectoryToHold,  // a directory, not followed when it is a reparse point, to be held
  kFile,             // a regular file (a link followed), to be read
  kFileItself,       // a regular file, not followed when it is a reparse point, to be read
};

// Opens name (a bare name, exactly as listed; empty: the directory itself)
// in the directory open in dir, of the kind asked, for synchronous use,
// with the sharing given (FILE_SHARE_*).  *opened is the handle when the
// result is kOpened.
RelativeOpen OpenRelative(HANDLE dir, const std::wstring& name, OpenKind kind, DWORD share,
                          HANDLE* opened);

// The file index of the file open in file, as a listing gives it
// (FileInternalInformation: read from the open file alone, without a
// word to its volume, which Wine asks of another process for each call).
// False when it can't be read.
bool FileIndexOf(HANDLE file, ULONGLONG* index);

// Reads the next records of the listing of the directory open in dir
// (from its start when restart) of the names that match mask, as the file
// system matches them (with the 8.3 names), into buffer (FILE_ID_BOTH_DIR_INFO
// records, as GetFileInformationByHandleEx gives them).  The mask counts
// only when restart.  False at the end of the listing, when nothing
// matches, or on failure.
bool ListRelative(HANDLE dir, const std::wstring& mask, bool restart, void* buffer, DWORD size);

#endif  // FILETALLY_PLATFORM_RELATIVE_WIN32_H_
