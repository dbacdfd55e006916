// The VERSION services on Linux: the version block of a PE file, found and
// searched by pe_version.cc, with the file read through open_linux.h: the
// bytes the parser asks for, from the start read ahead where it holds them.
#include "platform/open_linux.h"
#include "platform/pe_version.h"
#include "platform/platform.h"

namespace {

bool ReadFd(void* context, uint64_t offset, void* out, uint32_t length) {
  return ReadRegularFd(*static_cast<const RegularFd*>(context), offset, out, length);
}

// Opens path for the parser: the start of the file decides whether it is a
// PE file at all, and is read ahead, as the digest of the file reads it
// next.  A parked descriptor's size is from its last opening, so it is read
// again for what may be a PE file; anything else fails at its first two
// bytes, whatever its size.
bool OpenForParser(const char* path, RegularFd* file) {
  if (!OpenRegularFd(path, file)) return false;
  ReadAhead(file);
  bool notPe = file->head != nullptr &&
               (file->headLength < 2 || file->head[0] != 'M' || file->head[1] != 'Z');
  if (notPe || ReadSize(file)) return true;
  CloseRegularFd(file);
  return false;
}

// Makes *source read the open file and finds its version block.
PeVersionFind FindInFile(RegularFd* file, PeSource* source, PeVersionLocation* location) {
  source->size = file->size;
  source->read = ReadFd;
  source->context = file;
  return FindPeVersionBlock(*source, location);
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle) {
  if (handle != nullptr) *handle = 0;
  if (path == nullptr) return 0;
  RegularFd file;
  if (!OpenForParser(path, &file)) return 0;
  PeSource source;
  PeVersionLocation location;
  PeVersionFind found = FindInFile(&file, &source, &location);
  ParkRegularFd(&file, path);  // the digest of the same file comes next
  if (found != PeVersionFind::kFound) return 0;
  return VersionBufferSize(location.length);
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD length, LPVOID data) {
  if (path == nullptr || data == nullptr) return FALSE;
  // Until the block is in place the buffer says "none": whatever fails
  // below, a lookup in it fails too and shows nothing uninitialised.
  ClearVersionBuffer(data, length);
  RegularFd file;
  if (!OpenForParser(path, &file)) return FALSE;
  PeSource source;
  PeVersionLocation location;
  // The file is looked up afresh: it may have changed since its size was
  // asked for, so the block must still fit the caller's buffer.
  bool read = FindInFile(&file, &source, &location) == PeVersionFind::kFound &&
              VersionBufferSize(location.length) <= length &&
              ReadPeBytes(source, location.offset, VersionBufferBlock(data),
                          location.length);
  ParkRegularFd(&file, path);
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
