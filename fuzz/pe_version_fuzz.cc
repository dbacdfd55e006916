// libFuzzer target over the PE version reader, in memory.  Each input is
// read twice:
//  - as a file: the version block found in it, if any, is copied into a
//    buffer of exactly the size the services would report, and searched;
//  - as a version block on its own, from 6 bytes before the first UTF-16
//    "VS_VERSION_INFO" (or from the start when there is none), so that the
//    block parser also sees blocks that no valid PE file leads to.
// Besides the sanitizers' checks, it aborts when a value found lies outside
// the buffer or has no NUL inside it, or when a later lookup changes a
// value found earlier.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pe_version.h"

namespace {

const char* const kPaths[] = {
    "\\StringFileInfo\\040904E4\\CompanyName",
    "\\StringFileInfo\\040904E4\\FileDescription",
    "\\StringFileInfo\\040904E4\\FileVersion",
    "\\StringFileInfo\\040904E4\\InternalName",
    "\\StringFileInfo\\040904E4\\LegalCopyright",
    "\\StringFileInfo\\040904E4\\OriginalFilename",
    "\\StringFileInfo\\040904E4\\ProductName",
    "\\StringFileInfo\\040904E4\\ProductVersion",
    "\\StringFileInfo\\040904E4\\Comments",
    "\\StringFileInfo\\040904E4\\LegalTrademarks",
    "\\StringFileInfo\\040904E4\\PrivateBuild",
    "\\StringFileInfo\\040904E4\\SpecialBuild",
    "\\stringfileinfo\\040904e4\\COMPANYNAME",
    "\\StringFileInfo\\040904E4",
    "\\StringFileInfo\\040904B0\\CompanyName",
    "\\StringFileInfo\\040904E4\\CompanyName\\More",
    "\\VarFileInfo\\Translation",
    "\\",
};
const int kPathCount = sizeof kPaths / sizeof kPaths[0];

void QueryAll(const uint8_t* block, uint32_t length) {
  uint32_t size = VersionBufferSize(length);
  uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
  if (buffer == nullptr) abort();
  if (length != 0) memcpy(VersionBufferBlock(buffer), block, length);
  SealVersionBuffer(buffer, length);

  const char* found[kPathCount] = {};
  std::string seen[kPathCount];
  for (int i = 0; i < kPathCount; i++) {
    const char* value = nullptr;
    uint32_t valueLength = 0;
    if (QueryVersionBuffer(buffer, kPaths[i], &value, &valueLength) !=
        VersionLookup::kFound)
      continue;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(value);
    if (at < buffer || at > buffer + size ||
        valueLength > static_cast<size_t>(buffer + size - at))
      abort();
    // Whatever a caller reads as text ends inside the buffer.
    if (memchr(at, 0, static_cast<size_t>(buffer + size - at)) == nullptr)
      abort();
    found[i] = value;
    seen[i] = value;
  }
  for (int i = 0; i < kPathCount; i++) {
    if (found[i] != nullptr && seen[i] != found[i]) abort();
  }
  free(buffer);
}

// The offset of the root node when the bytes hold the UTF-16 key
// "VS_VERSION_INFO" past their 6th byte, else 0.
size_t RootOffset(const uint8_t* data, size_t size) {
  static const char kKey[] = "VS_VERSION_INFO";
  const size_t keyBytes = 2 * (sizeof kKey - 1);
  for (size_t at = 6; at + keyBytes <= size; at++) {
    size_t i = 0;
    while (i < keyBytes &&
           data[at + i] ==
               ((i % 2 == 0) ? static_cast<uint8_t>(kKey[i / 2]) : 0))
      i++;
    if (i == keyBytes) return at - 6;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PeMemory memory = {data, size};
  PeSource source = MemoryPeSource(&memory);
  PeVersionLocation location;
  if (FindPeVersionBlock(source, &location) == PeVersionFind::kFound) {
    if (location.length > 0xFFFF || location.offset > size ||
        location.length > size - location.offset)
      abort();
    QueryAll(data + location.offset, location.length);
  }

  size_t root = RootOffset(data, size);
  size_t rest = size - root;
  QueryAll(data + root, static_cast<uint32_t>(rest < 0xFFFF ? rest : 0xFFFF));
  return 0;
}
