// The VERSION services on Linux: the version block of a PE file, found and
// searched by the PE reader (pe/), with the file read at explicit offsets
// through an open file (and the bytes of its start already read) for
// ReadFileVersionInfo.
#include <cstring>

#include "pe/pe_file.h"
#include "pe/version_block.h"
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

}  // namespace

HGLOBAL ReadFileVersionInfo(ReadableFile* file, const void* head, size_t headLength, LPCSTR) {
  if (file == nullptr || file->fd < 0) return nullptr;
  Reader reader = {file, static_cast<const uint8_t*>(head), head != nullptr ? headLength : 0,
                   false};
  return ReadVersionBuffer(&reader);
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
