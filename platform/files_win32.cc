// Regular files on Windows: the opener and reader of listed files.  A
// listed file is opened in its directory by its name exactly as listed
// (relative_win32.h), and read only when it is the very file listed (its
// directory's entry, of the file index listed).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/current_win32.h"
#include "platform/platform.h"
#include "platform/relative_win32.h"
#include "platform/search_win32.h"

namespace {

// A copy of path on the heap, for the open file to keep; null when memory
// can't be had.
WCHAR* KeptPath(const std::wstring& path) {
  WCHAR* kept = new (std::nothrow) WCHAR[path.size() + 1];
  if (kept != nullptr) memcpy(kept, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return kept;
}

}  // namespace

// The description stays the listing's, as the system's search gave it:
// under Wine the open file's own shows the time of the run as its last
// access.
OpenResult OpenListedFile(const Listing* listing, const char* name, WIN32_FIND_DATAA* data,
                          ReadableFile* file) {
  if (name == nullptr || data == nullptr || file == nullptr || strcmp(name, data->cFileName) != 0) {
    return OpenResult::kRefused;
  }
  ListedFile listed;
  if (!FindListedEntry(listing, *data, &listed)) return OpenResult::kRefused;
  // Read only, and first with writers shut out and the name kept from
  // being renamed or deleted while the file is read: the VERSION library
  // reads it again by its path (version_win32.cc), and must find what our
  // check found.  A file that another handle has open for writing (a
  // report this very run is writing, a log) is opened sharing everything
  // instead.  A directory is not opened at all.
  // It is opened in its directory by its name as listed, whatever the
  // length of the directory's path.  An entry that the listing shows as
  // no reparse point is opened as itself, never through a reparse point
  // put in its place: it is then an entry of that very directory, on its
  // volume, and its file index tells whether it is the one listed.  The
  // listing of a link gives the link's own index on Windows and its
  // target's under Wine: a link is opened by its name as listed and read
  // as what it leads to, unchecked.
  const bool link = (data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const OpenKind kind = link ? OpenKind::kFile : OpenKind::kFileItself;
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool writersShut = true;
  RelativeOpen opened = OpenRelative(listed.dir, listed.name, kind, FILE_SHARE_READ, &handle);
  if (opened == RelativeOpen::kSharingViolation) {
    writersShut = false;
    opened = OpenRelative(listed.dir, listed.name, kind,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &handle);
  }
  if (opened != RelativeOpen::kOpened) {
    return opened == RelativeOpen::kNoHandle ? OpenResult::kNoHandle : OpenResult::kRefused;
  }
  // Whatever else opens that is no file on a disk (a pipe) is not read,
  // nor a file that is not the one listed (put in its place meanwhile).
  // (A directory does not open here at all.)
  ULONGLONG index = 0;
  LARGE_INTEGER size;
  WCHAR* kept = nullptr;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      (!link && (!FileIndexOf(handle, &index) || index != listed.identity.index)) ||
      !GetFileSizeEx(handle, &size) || size.QuadPart < 0 ||
      (!listed.opening.empty() && (kept = KeptPath(listed.opening)) == nullptr)) {
    CloseHandle(handle);
    return OpenResult::kRefused;
  }
  file->handle = handle;
  file->writersShut = writersShut;
  file->position = 0;
  file->path = kept;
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
  // Read at the file pointer, moved first only when the read starts
  // elsewhere: files are read from the start to the end.  A read given
  // its offset (an OVERLAPPED) would cost more: Wine queues a completion
  // for it, a request to the wineserver per read.
  if (offset != file->position) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (offset > static_cast<uint64_t>(INT64_MAX) ||
        !SetFilePointerEx(file->handle, to, nullptr, FILE_BEGIN)) {
      return -1;
    }
    file->position = offset;
  }
  DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(file->handle, buffer, want, &got, nullptr)) {
    // Where the pointer now is, is not known: the next read sets it.
    file->position = UINT64_MAX;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  file->position += got;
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
  file->position = 0;
  delete[] file->path;
  file->path = nullptr;
}
