// The VERSION services on Linux: the version block of a PE file, found and
// searched by pe_version.cc, with the file read by pread(2), only the bytes
// the parser asks for.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "platform/open_linux.h"
#include "platform/pe_version.h"
#include "platform/platform.h"

namespace {

bool ReadFd(void* context, uint64_t offset, void* out, uint32_t length) {
  int fd = *static_cast<const int*>(context);
  uint8_t* bytes = static_cast<uint8_t*>(out);
  while (length > 0) {
    ssize_t got = pread(fd, bytes, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file shrank meanwhile
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<uint32_t>(got);
  }
  return true;
}

// Makes *source read the open file *fd of size bytes and finds its version
// block.
PeVersionFind FindInFile(int* fd, uint64_t size, PeSource* source,
                         PeVersionLocation* location) {
  source->size = size;
  source->read = ReadFd;
  source->context = fd;
  return FindPeVersionBlock(*source, location);
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle) {
  if (handle != nullptr) *handle = 0;
  if (path == nullptr) return 0;
  uint64_t size = 0;
  int fd = OpenRegularFd(path, &size);
  if (fd < 0) return 0;
  PeSource source;
  PeVersionLocation location;
  PeVersionFind found = FindInFile(&fd, size, &source, &location);
  ParkRegularFd(fd, path);  // the digest of the same file comes next
  if (found != PeVersionFind::kFound) return 0;
  return VersionBufferSize(location.length);
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD length, LPVOID data) {
  if (path == nullptr || data == nullptr) return FALSE;
  // Until the block is in place the buffer says "none": whatever fails
  // below, a lookup in it fails too and shows nothing uninitialised.
  ClearVersionBuffer(data, length);
  uint64_t size = 0;
  int fd = OpenRegularFd(path, &size);
  if (fd < 0) return FALSE;
  PeSource source;
  PeVersionLocation location;
  // The file is looked up afresh: it may have changed since its size was
  // asked for, so the block must still fit the caller's buffer.
  bool read = FindInFile(&fd, size, &source, &location) == PeVersionFind::kFound &&
              VersionBufferSize(location.length) <= length &&
              ReadPeBytes(source, location.offset, VersionBufferBlock(data),
                          location.length);
  ParkRegularFd(fd, path);
  if (!read) return FALSE;
  SealVersionBuffer(data, location.length);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value,
                    UINT* length) {
  const char* text = nullptr;
  uint32_t bytes = 0;
  // The buffer is the caller's writable block; text values are converted
  // into its scratch area (see pe_version.h).
  if (QueryVersionBuffer(const_cast<void*>(block), subBlock, &text, &bytes) !=
      VersionLookup::kFound)
    return FALSE;
  if (value != nullptr) *value = const_cast<char*>(text);
  if (length != nullptr) *length = bytes;
  return TRUE;
}
