// The VERSION services on Linux: the version block of a PE file, found and
// searched by the PE reader (pe/), with the file read at explicit offsets:
// by path for GetFileVersionInfoSizeA and GetFileVersionInfoA, through an
// open file (and the bytes of its start already read) for
// ReadFileVersionInfo.
#include <cstring>

#include "pe/pe_file.h"
#include "pe/version_block.h"
#include "platform/files_linux.h"
#include "platform/platform.h"

namespace {

// The parser's reader: an open file, with its first headLength bytes in
// head, noting whether a read failed (which is not the same as bytes that
// aren't there).
struct Reader {
  ReadableFile* file;
  const uint8_t* head;
  size_t headLength;
  bool failed;
};

bool ReadForParser(void* context, uint64_t offset, void* out, uint32_t length) {
  Reader* reader = static_cast<Reader*>(context);
  if (offset <= reader->headLength && length <= reader->headLength - offset) {
    memcpy(out, reader->head + offset, length);
    return true;
  }
  uint8_t* bytes = static_cast<uint8_t*>(out);
  while (length > 0) {
    int64_t got = ReadFileAt(reader->file, offset, bytes, length);
    if (got < 0) reader->failed = true;
    if (got <= 0) return false;  // an error, or the file shrank meanwhile
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<uint32_t>(got);
  }
  return true;
}

// Reads the version block of the file that reader reads into a buffer of
// GlobalAlloc that VerQueryValueA searches; null when it has none or can't
// be read.
HGLOBAL ReadVersionBuffer(Reader* reader) {
  PeSource source = {reader->file->size, ReadForParser, reader};
  PeVersionLocation location;
  if (FindPeVersionBlock(source, &location) != PeVersionFind::kFound) return nullptr;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, VersionBufferSize(location.length));
  if (memory == nullptr) return nullptr;
  void* buffer = GlobalLock(memory);
  if (!ReadPeBytes(source, location.offset, VersionBufferBlock(buffer), location.length) ||
      reader->failed) {
    GlobalFree(memory);
    return nullptr;
  }
  SealVersionBuffer(buffer, location.length);
  return memory;
}

// The version block of the file at path, as ReadVersionBuffer gives it.
HGLOBAL ReadVersionBufferOf(const char* path) {
  struct statx st;
  ReadableFile file;
  file.fd = OpenRegularFileFd(path, &st);
  if (file.fd < 0) return nullptr;
  file.size = st.stx_size;
  Reader reader = {&file, nullptr, 0, false};
  HGLOBAL memory = ReadVersionBuffer(&reader);
  CloseReadableFile(&file);
  return memory;
}

}  // namespace

HGLOBAL ReadFileVersionInfo(ReadableFile* file, const void* head, size_t headLength, LPCSTR) {
  if (file == nullptr || file->fd < 0) return nullptr;
  Reader reader = {file, static_cast<const uint8_t*>(head), head != nullptr ? headLength : 0,
                   false};
  return ReadVersionBuffer(&reader);
}

DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle) {
  if (handle != nullptr) *handle = 0;
  HGLOBAL memory = ReadVersionBufferOf(path);
  if (memory == nullptr) return 0;
  uint32_t length = VersionBufferBlockLength(memory);
  GlobalFree(memory);
  return VersionBufferSize(length);
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD length, LPVOID data) {
  if (path == nullptr || data == nullptr) return FALSE;
  // Until the block is in place the buffer says "none": whatever fails
  // below, a lookup in it fails too and shows nothing uninitialised.
  ClearVersionBuffer(data, length);
  HGLOBAL memory = ReadVersionBufferOf(path);
  if (memory == nullptr) return FALSE;
  // The file may have changed since its size was asked for, so the block
  // must still fit the caller's buffer.
  uint32_t blockLength = VersionBufferBlockLength(memory);
  bool fits = VersionBufferSize(blockLength) <= length;
  if (fits) {
    memcpy(VersionBufferBlock(data), VersionBufferBlock(memory), blockLength);
    SealVersionBuffer(data, blockLength);
  }
  GlobalFree(memory);
  return fits ? TRUE : FALSE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) {
  const char* text = nullptr;
  uint32_t bytes = 0;
  // The buffer is the caller's writable block; text values are converted
  // into its scratch area (see pe/version_block.h).
  if (QueryVersionBuffer(const_cast<void*>(block), subBlock, &text, &bytes) !=
      VersionLookup::kFound)
    return FALSE;
  if (value != nullptr) *value = const_cast<char*>(text);
  if (length != nullptr) *length = bytes;
  return TRUE;
}
