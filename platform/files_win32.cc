// Regular files on Windows: the opener and reader of listed files, and the
// identity of open files.  Every other service the rest of Filetally calls
// under its Win32 name (current directory, directory search, full paths,
// time conversion, global memory) is the system's own, declared by
// <windows.h> and linked from KERNEL32; the VERSION library stands behind
// the check of version_win32.cc, and the listing for the reader of entries
// is search_win32.cc's.

#include <io.h>

#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/names_win32.h"
#include "platform/platform.h"

// The description stays the listing's, as the system's search gave it:
// under Wine the open file's own shows the time of the run as its last
// access.
OpenResult OpenListedFile(const Listing*, const char* name, WIN32_FIND_DATAA*, ReadableFile* file) {
  if (name == nullptr || name[0] == '\0' || file == nullptr) return OpenResult::kRefused;
  // Its name would open a device: the file is never opened by it.
  if (IsDosDeviceName(name)) return OpenResult::kRefused;
  // Read only, and first with writers shut out and the name kept from
  // being renamed or deleted while the file is read: the VERSION library
  // reads it again by its path (version_win32.cc), and must find what our
  // check found.  A file that another handle has open for writing (a
  // report this very run is writing, a log) is opened sharing everything
  // instead.  Without FILE_FLAG_BACKUP_SEMANTICS a directory can't be
  // opened at all.
  const DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
  bool writersShut = true;
  HANDLE handle =
      CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    writersShut = false;
    handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, kFlags, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? OpenResult::kNoHandle
                                                       : OpenResult::kRefused;
  }
  // Whatever else opens that is no file on a disk (a pipe) is not read.  (A directory
  // does not open here at all.)  The size is asked alone: the whole of a
  // file's information includes its volume's serial number, which Wine
  // reads from the volume for every call.
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
    CloseHandle(handle);
    return OpenResult::kRefused;
  }
  file->handle = handle;
  file->writersShut = writersShut;
  file->size = static_cast<uint64_t>(size.QuadPart);
  return OpenResult::kOpened;
}

// What a thread opens listed files by: on Windows nothing of its own, the
// handles of a process being one table that its threads share without
// waiting on each other.
struct ListingAccess {
  const Listing* listing = nullptr;
};

ListingAccess* StartListingAccess(bool) { return new (std::nothrow) ListingAccess; }
void EndListingAccess(ListingAccess* access) { delete access; }
void AccessListing(ListingAccess* access, const Listing* listing) { access->listing = listing; }

OpenResult OpenAccessedFile(ListingAccess* access, const char* name, WIN32_FIND_DATAA* data,
                            ReadableFile* file) {
  return OpenListedFile(access != nullptr ? access->listing : nullptr, name, data, file);
}

// The system's seek penalty of the volume is not asked: the reads under
// way are measured all the same (reading/read_control.h).
bool ListedDirectorySeeks(const Listing*) { return false; }

int64_t ReadFileAt(ReadableFile* file, uint64_t offset, void* buffer, size_t size) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(file->handle, buffer, want, &got, &at)) {
    // A read at or past the end of a file that is not overlapped fails so.
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

// The system offers no read that refuses to wait for the disk.
int64_t ReadCachedFileAt(ReadableFile*, uint64_t, void*, size_t) { return -3; }

// The file was opened for sequential reading (FILE_FLAG_SEQUENTIAL_SCAN),
// which is what tells the system to read it ahead.
void AdviseWillRead(ReadableFile*) {}

void CloseReadableFile(ReadableFile* file) {
  if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  file->handle = INVALID_HANDLE_VALUE;
  file->writersShut = false;
}

// The identity of open files.

bool SameRegularFile(FILE* a, FILE* b) {
  HANDLE first = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(a)));
  HANDLE second = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(b)));
  // The null device and the console have no identity to compare.
  if (GetFileType(first) != FILE_TYPE_DISK || GetFileType(second) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION one, other;
  if (!GetFileInformationByHandle(first, &one) || !GetFileInformationByHandle(second, &other)) {
    return false;
  }
  return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}
