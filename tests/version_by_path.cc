#include "tests/version_by_path.h"

#include <cstring>

#include "pe/version_block.h"
#include "platform/platform.h"

namespace {

// The version block of the file at path, in a buffer of GlobalAlloc; null
// when it has none or can't be read.
HGLOBAL ReadVersionBufferOf(const char* path) {
  WIN32_FIND_DATAA data = {};
  ReadableFile file;
  if (path == nullptr || OpenListedFile(nullptr, path, &data, &file) != OpenResult::kOpened) {
    return nullptr;
  }
  HGLOBAL memory = ReadFileVersionInfo(&file, nullptr, 0, path);
  CloseReadableFile(&file);
  return memory;
}

}  // namespace

uint32_t VersionInfoSizeOfPath(const char* path) {
  HGLOBAL memory = ReadVersionBufferOf(path);
  if (memory == nullptr) return 0;
  uint32_t length = VersionBufferBlockLength(memory);
  GlobalFree(memory);
  return VersionBufferSize(length);
}

bool VersionInfoOfPath(const char* path, uint32_t length, void* data) {
  if (data == nullptr) return false;
  // Until the block is in place the buffer says "none": whatever fails
  // below, a lookup in it fails too and shows nothing uninitialised.
  ClearVersionBuffer(data, length);
  HGLOBAL memory = ReadVersionBufferOf(path);
  if (memory == nullptr) return false;
  // The file may have changed since its size was asked for, so the block
  // must still fit the caller's buffer.
  uint32_t blockLength = VersionBufferBlockLength(memory);
  bool fits = VersionBufferSize(blockLength) <= length;
  if (fits) {
    memcpy(VersionBufferBlock(data), VersionBufferBlock(memory), blockLength);
    SealVersionBuffer(data, blockLength);
  }
  GlobalFree(memory);
  return fits;
}
