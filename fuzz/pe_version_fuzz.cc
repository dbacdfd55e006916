// libFuzzer target over the PE version reader, in memory.  Each input is
// read twice:
//  - as a file: the version block found in it, if any, is copied into a
//    buffer of exactly the size the services would report, and searched;
//    the check for the Windows build is made too;
//  - as a version block on its own, from the root before the first
//    "VS_VERSION_INFO" key, UTF-16 (32-bit format) or ANSI (16-bit format),
//    or from the start when there is none, so that the block parser also
//    sees blocks that no valid PE file leads to.
// Each path is also checked as the Windows build checks it before the
// system's lookup, over the block with bytes after it.  Besides the
// sanitizers' checks, it aborts when a value found lies outside the buffer
// or has no NUL inside it, when a later lookup changes a value found
// earlier, when the check before the system's lookup passes a path the
// lookup itself finds damaged, or when the check of a file disagrees with
// the reader on whether it has a version block.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/version_fields.h"
#include "pe/pe_file.h"
#include "pe/version_block.h"

namespace {

// The paths looked up: the twelve the reports read (format/version_fields.h),
// then others they never ask for.
const char* const kOtherPaths[] = {
    "\\stringfileinfo\\040904e4\\COMPANYNAME",
    "\\StringFileInfo\\040904E4",
    "\\StringFileInfo\\040904B0\\CompanyName",
    "\\StringFileInfo\\040904E4\\CompanyName\\More",
    "\\VarFileInfo\\Translation",
    "\\",
};
constexpr size_t kPathCount = kVersionFieldCount + sizeof kOtherPaths / sizeof kOtherPaths[0];
const std::array<const char*, kPathCount> kPaths = [] {
  std::array<const char*, kPathCount> paths;
  size_t i = 0;
  for (const VersionField& field : kVersionFields) paths[i++] = field.subBlock;
  for (const char* path : kOtherPaths) paths[i++] = path;
  return paths;
}();

void QueryAll(const uint8_t* block, uint32_t length) {
  uint32_t size = VersionBufferSize(length);
  uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
  if (buffer == nullptr) abort();
  if (length != 0) memcpy(VersionBufferBlock(buffer), block, length);
  SealVersionBuffer(buffer, length);

  const char* found[kPathCount] = {};
  std::string seen[kPathCount];
  // The system is given only blocks whose root fits their data
  // (CheckPeVersionForSystem): only then do the lookups compare.
  bool rootFits = length >= 2 && (block[0] | (block[1] << 8)) <= static_cast<int>(length);
  for (size_t i = 0; i < kPathCount; i++) {
    // The block as the system's buffer holds it: other bytes follow it.
    VersionLookup check =
        CheckVersionPath(VersionBufferBlock(buffer), size - kVersionBufferHeader, kPaths[i]);
    const char* value = nullptr;
    uint32_t valueLength = 0;
    VersionLookup lookup = QueryVersionBuffer(buffer, kPaths[i], &value, &valueLength);
    if (rootFits && ((check == VersionLookup::kFound && lookup != VersionLookup::kFound) ||
                     (lookup == VersionLookup::kBroken && check != VersionLookup::kBroken)))
      abort();
    if (lookup != VersionLookup::kFound) continue;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(value);
    if (at < buffer || at > buffer + size || valueLength > static_cast<size_t>(buffer + size - at))
      abort();
    // Whatever a caller reads as text ends inside the buffer.
    if (memchr(at, 0, static_cast<size_t>(buffer + size - at)) == nullptr) abort();
    found[i] = value;
    seen[i] = value;
  }
  for (size_t i = 0; i < kPathCount; i++) {
    if (found[i] != nullptr && seen[i] != found[i]) abort();
  }
  free(buffer);
}

// True when the bytes at data hold "VS_VERSION_INFO" in characters of
// unit bytes (2: UTF-16, 1: ANSI).
bool KeyAt(const uint8_t* data, size_t size, size_t unit) {
  static const char kKey[] = "VS_VERSION_INFO";
  if (size < unit * (sizeof kKey - 1)) return false;
  for (size_t i = 0; i < sizeof kKey - 1; i++) {
    if (data[unit * i] != static_cast<uint8_t>(kKey[i])) return false;
    if (unit == 2 && data[unit * i + 1] != 0) return false;
  }
  return true;
}

// The offset of the root node before the first key "VS_VERSION_INFO":
// 6 bytes before a UTF-16 one, 4 before an ANSI one; else 0.
size_t RootOffset(const uint8_t* data, size_t size) {
  for (size_t at = 4; at < size; at++) {
    if (at >= 6 && KeyAt(data + at, size - at, 2)) return at - 6;
    if (KeyAt(data + at, size - at, 1)) return at - 4;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PeMemory memory = {data, size};
  PeSource source = MemoryPeSource(&memory);
  PeVersionLocation location;
  PeVersionFind find = FindPeVersionBlock(source, &location);
  PeVersionCheck check = CheckPeVersionForSystem(source);
  if ((find == PeVersionFind::kFound) != (check != PeVersionCheck::kNoBlock)) abort();
  if (find == PeVersionFind::kFound) {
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
