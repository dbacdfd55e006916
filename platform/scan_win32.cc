// Listing a directory on Windows (scan_win32.h).  The directory's records
// come from the system's listing of an open handle
// (GetFileInformationByHandleEx, FileIdBothDirectoryInfo), which gives
// each entry's file index beside the description the system's search
// gives.  A mask that does not match every name is matched by the system's
// own search (FindFirstFileExW), whose names are then found among the
// records, which come in the same order: both read the one directory.
#include "platform/scan_win32.h"

#include <cstring>
#include <new>

#include "platform/relative_win32.h"
#include "platform/text_win32.h"

namespace {

const DWORD kRecordBytes = 16 * 1024;

FILETIME FileTimeOf(const LARGE_INTEGER& time) {
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(time.QuadPart));
  out.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(time.QuadPart) >> 32);
  return out;
}

bool IsDotName(const WCHAR* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

}  // namespace

// A scan.  Invariants: directory is open on the directory listed, volume
// its volume's serial number; records[next, end of the batch) are the
// listing's records not yet taken while inBatch, and listingEnded is set
// once the listing gave no more.  When byMask, the listing is of the names
// that match mask (the native service's, where the system's search can't
// take the directory's path); otherwise of every name.  When neither
// everything nor byMask, search is the system's search of the mask
// (INVALID_HANDLE_VALUE when nothing matched or it ended), and while
// searchPending, searched holds its next name.
struct DirectoryScan {
  HANDLE directory = INVALID_HANDLE_VALUE;
  ULONGLONG volume = 0;
  bool atRoot = false;  // a drive's root, where the system's search lists no "." and ".."
  bool everything = true;
  bool byMask = false;
  std::wstring mask;
  HANDLE search = INVALID_HANDLE_VALUE;
  bool searchPending = false;
  WIN32_FIND_DATAW searched;
  bool restart = true;
  bool inBatch = false;
  bool listingEnded = false;
  size_t next = 0;
  alignas(8) unsigned char records[kRecordBytes];
};

namespace {

// The next record of the listing, valid until the next call; null at its
// end.
const FILE_ID_BOTH_DIR_INFO* NextRecord(DirectoryScan* scan) {
  while (!scan->listingEnded) {
    if (scan->inBatch) {
      const FILE_ID_BOTH_DIR_INFO* record =
          reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(scan->records + scan->next);
      if (record->NextEntryOffset == 0) {
        scan->inBatch = false;
      } else {
        scan->next += record->NextEntryOffset;
        if (scan->next >= kRecordBytes) scan->inBatch = false;
      }
      return record;
    }
    FILE_INFO_BY_HANDLE_CLASS which =
        scan->restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
    bool restart = scan->restart;
    scan->restart = false;
    if (scan->byMask
            ? !ListRelative(scan->directory, scan->mask, restart, scan->records, kRecordBytes)
            : !GetFileInformationByHandleEx(scan->directory, which, scan->records, kRecordBytes)) {
      scan->listingEnded = true;
      return nullptr;
    }
    scan->inBatch = true;
    scan->next = 0;
  }
  return nullptr;
}

// A record as an entry.  False when its name does not fit the
// description (never for a name of a file system: 255 units at most).
bool EntryOf(const DirectoryScan* scan, const FILE_ID_BOTH_DIR_INFO* record, ScannedEntry* entry) {
  size_t units = record->FileNameLength / sizeof(WCHAR);
  if (units == 0 || units >= MAX_PATH) return false;
  WIN32_FIND_DATAW& data = entry->data;
  memset(&data, 0, sizeof data);
  data.dwFileAttributes = record->FileAttributes;
  data.ftCreationTime = FileTimeOf(record->CreationTime);
  data.ftLastAccessTime = FileTimeOf(record->LastAccessTime);
  data.ftLastWriteTime = FileTimeOf(record->LastWriteTime);
  ULONGLONG size = static_cast<ULONGLONG>(record->EndOfFile.QuadPart);
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  // The system's search gives a reparse point's tag here, which the
  // listing gives in place of the size of extended attributes.
  if ((record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    data.dwReserved0 = record->EaSize;
  memcpy(data.cFileName, record->FileName, units * sizeof(WCHAR));
  data.cFileName[units] = L'\0';
  size_t shortUnits =
      static_cast<size_t>(static_cast<unsigned char>(record->ShortNameLength)) / sizeof(WCHAR);
  if (shortUnits <= 12) {
    memcpy(data.cAlternateFileName, record->ShortName, shortUnits * sizeof(WCHAR));
    data.cAlternateFileName[shortUnits] = L'\0';
  }
  entry->identified = true;
  entry->identity.volume = scan->volume;
  entry->identity.index = static_cast<ULONGLONG>(record->FileId.QuadPart);
  return true;
}

// The next name of the system's search of the mask; false at its end.
bool NextSearched(DirectoryScan* scan, WIN32_FIND_DATAW* found) {
  if (scan->search == INVALID_HANDLE_VALUE) return false;
  if (scan->searchPending) {
    *found = scan->searched;
    scan->searchPending = false;
    return true;
  }
  if (FindNextFileW(scan->search, found)) return true;
  FindClose(scan->search);
  scan->search = INVALID_HANDLE_VALUE;
  return false;
}

}  // namespace

DirectoryScan* StartScan(const std::wstring& dir, const char* mask) {
  if (mask == nullptr) return nullptr;
  std::wstring opening, wideMask, searchPath;
  if (!ToWide(mask, &wideMask) || wideMask.empty()) return nullptr;
  DirectoryScan* scan = new (std::nothrow) DirectoryScan;
  if (scan == nullptr) return nullptr;
  // A handle of its own, whose listing no other one moves on.
  const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The current directory itself, reopened: its volume is the one read
  // when it was entered (asking the system costs a call of another
  // process under Wine, per listing).
  if (OpenRelative(CurrentDirectoryHandle(), std::wstring(), OpenKind::kDirectoryToList, shareAll,
                   &scan->directory) != RelativeOpen::kOpened) {
    EndScan(scan);
    return nullptr;
  }
  scan->volume = CurrentDirectoryVolume();
  scan->atRoot = dir.size() == 3 && dir[1] == L':';
  scan->everything = wideMask == L"*" || wideMask == L"*.*";
  if (!scan->everything) {
    if (!OpeningPath(dir, &opening)) {
      EndScan(scan);
      return nullptr;
    }
    try {
      searchPath = opening;
      if (searchPath[searchPath.size() - 1] != L'\\') searchPath.push_back(L'\\');
      searchPath += wideMask;
    } catch (const std::bad_alloc&) {
      EndScan(scan);
      return nullptr;
    }
    scan->search = FindFirstFileExW(searchPath.c_str(), FindExInfoBasic, &scan->searched,
                                    FindExSearchNameMatch, nullptr, 0);
    scan->searchPending = scan->search != INVALID_HANDLE_VALUE;
    // A directory whose path the system's search can't take (under Wine,
    // past 4,096 bytes of the Linux path) is listed by its handle, the
    // mask matched by the file system itself.
    if (scan->search == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
      try {
        scan->mask = wideMask;
      } catch (const std::bad_alloc&) {
        EndScan(scan);
        return nullptr;
      }
      scan->byMask = true;
    }
  }
  return scan;
}

bool NextScanned(DirectoryScan* scan, ScannedEntry* entry) {
  if (scan == nullptr) return false;
  if (scan->everything || scan->byMask) {
    for (const FILE_ID_BOTH_DIR_INFO* record = NextRecord(scan); record != nullptr;
         record = NextRecord(scan)) {
      if (!EntryOf(scan, record, entry)) continue;
      if (scan->atRoot && IsDotName(entry->data.cFileName)) continue;
      return true;
    }
    return false;
  }
  WIN32_FIND_DATAW found;
  if (!NextSearched(scan, &found)) return false;
  // Its record, further on in the listing.  A name the listing no longer
  // has (the directory changed in between) keeps the search's description
  // and no identity: it is never opened.
  for (const FILE_ID_BOTH_DIR_INFO* record = NextRecord(scan); record != nullptr;
       record = NextRecord(scan)) {
    if (EntryOf(scan, record, entry) && wcscmp(entry->data.cFileName, found.cFileName) == 0) {
      return true;
    }
  }
  entry->data = found;
  entry->identified = false;
  entry->identity = FileIdentity();
  return true;
}

HANDLE ScannedDirectory(const DirectoryScan* scan) { return scan->directory; }

void EndScan(DirectoryScan* scan) {
  if (scan == nullptr) return;
  if (scan->search != INVALID_HANDLE_VALUE) FindClose(scan->search);
  if (scan->directory != INVALID_HANDLE_VALUE) CloseHandle(scan->directory);
  delete scan;
}
