// The VERSION services on Windows: the system's own library, behind a check
// with our PE reader (pe/) of what it may be given.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "pe/pe_file.h"
#include "pe/version_block.h"
#include "platform/platform.h"

// platform.h names our checked lookup after the system's; here the name is
// the system's again.
#undef VerQueryValueA

namespace {

// Our header at the start of a buffer of ours: "FTVC", the state (1 once
// filled), the bytes of the system's buffer that follows it (0: every
// lookup fails), and the bytes of our scratch after that.  16 bytes keep
// the system's buffer aligned as the allocation is.
const DWORD kHeader = 16;
const uint8_t kMagic[4] = {'F', 'T', 'V', 'C'};
const DWORD kFilled = 1;

struct Header {
  DWORD state;
  DWORD systemSize;
  DWORD scratchSize;
};

void WriteHeader(void* data, const Header& header) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  const DWORD words[3] = {header.state, header.systemSize, header.scratchSize};
  memcpy(bytes, kMagic, 4);
  memcpy(bytes + 4, words, sizeof words);
}

bool ReadHeader(const void* data, Header* header) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  DWORD words[3];
  memcpy(words, bytes + 4, sizeof words);
  header->state = words[0];
  header->systemSize = words[1];
  header->scratchSize = words[2];
  return memcmp(bytes, kMagic, 4) == 0 && header->state == kFilled;
}

// The reader's open file as a PeSource: its first bytes from what the
// reader read already, the rest through the handle.
struct ReaderFile {
  ReadableFile* file;
  const uint8_t* head;
  size_t headLength;
};

bool ReadOpenFile(void* context, uint64_t offset, void* out, uint32_t length) {
  const ReaderFile* open = static_cast<const ReaderFile*>(context);
  if (offset + length <= open->headLength) {
    memcpy(out, open->head + offset, length);
    return true;
  }
  uint8_t* to = static_cast<uint8_t*>(out);
  while (length > 0) {
    int64_t got = ReadFileAt(open->file, offset, to, length);
    if (got <= 0) return false;
    offset += static_cast<uint64_t>(got);
    to += got;
    length -= static_cast<uint32_t>(got);
  }
  return true;
}

}  // namespace

// The system's library opens the file itself, by the path the file was
// opened by (the "\\?\" form that names it as listed), once: it reads the
// file our check read only because the reader's handle shuts writers out
// and keeps the file from being renamed or deleted until it is closed
// (OpenListedFile), and the walk holds every directory above it so too.
// The system's buffer is sized here, from the block our check found
// (never asked of the system, which would open the file once more): the
// system copies the block (at most the buffer) and converts text for
// VerQueryValueA behind it, within twice the block's length and a few
// bytes.
HGLOBAL ReadFileVersionInfo(ReadableFile* file, const void* head, size_t headLength, LPCSTR) {
  if (file == nullptr || !file->writersShut || file->path == nullptr) return nullptr;
  ReaderFile open = {file, static_cast<const uint8_t*>(head), headLength};
  PeSource source = {file->size, ReadOpenFile, &open};
  PeVersionCheck check = CheckPeVersionForSystem(source);
  if (check == PeVersionCheck::kNoBlock) return nullptr;
  // A block of kLookupsFail gets a buffer of our header alone: every
  // lookup fails.
  Header header = {kFilled, 0, 0};
  PeVersionLocation location = {};
  if (check == PeVersionCheck::kSound &&
      FindPeVersionBlock(source, &location) == PeVersionFind::kFound) {
    header.systemSize = 4 * location.length + 64;
    header.scratchSize = 2 * location.length + 4;
  }
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, kHeader + header.systemSize + header.scratchSize);
  if (memory == nullptr) return nullptr;
  uint8_t* data = static_cast<uint8_t*>(GlobalLock(memory));
  bool read = data != nullptr;
  if (read) {
    // Until the system's buffer is in place the header says "none".
    WriteHeader(data, Header{0, 0, 0});
    if (header.systemSize != 0) {
      read = GetFileVersionInfoW(file->path, 0, header.systemSize, data + kHeader) != FALSE;
    }
    if (read) WriteHeader(data, header);
    GlobalUnlock(memory);
  }
  if (read) return memory;
  GlobalFree(memory);
  return nullptr;
}

BOOL CheckedVerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, PUINT length) {
  if (block == nullptr || subBlock == nullptr || value == nullptr || length == nullptr)
    return FALSE;
  Header header;
  if (!ReadHeader(block, &header) || header.systemSize == 0) return FALSE;
  // The system's buffer starts with the block it took: the one it will
  // walk, whichever language that is.
  const uint8_t* system = static_cast<const uint8_t*>(block) + kHeader;
  if (CheckVersionPath(system, header.systemSize, subBlock) != VersionLookup::kFound) return FALSE;
  if (!VerQueryValueA(system, subBlock, value, length)) return FALSE;
  if (*length != 0) return TRUE;
  // The system found the value but gave it no text: it says 0 also where
  // its conversion of a text found no room behind the block.  The value
  // is then its node's text, wValueLength units up to its first NUL (which
  // CheckVersionPath found within the node), converted here into our
  // scratch: a value at block offset o goes to scratch offset 2*o, which
  // the text (at most 2 bytes a unit, and a NUL) never takes past the
  // next value's place.
  WCHAR wide[128];
  if (MultiByteToWideChar(CP_ACP, 0, subBlock, -1, wide, 128) == 0) return TRUE;
  LPVOID units = nullptr;
  UINT count = 0;
  if (!VerQueryValueW(system, wide, &units, &count) || units == nullptr || count == 0) return TRUE;
  const WCHAR* text = static_cast<const WCHAR*>(units);
  UINT textUnits = 0;
  while (textUnits < count && text[textUnits] != 0) textUnits++;
  uint64_t offset = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(text) - system);
  if (offset >= header.systemSize || 2 * (offset + textUnits) + 1 > header.scratchSize) return TRUE;
  char* scratch = reinterpret_cast<char*>(const_cast<uint8_t*>(system)) + header.systemSize;
  char* out = scratch + 2 * offset;
  int written = textUnits == 0
                    ? 0
                    : WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(textUnits), out,
                                          static_cast<int>(2 * textUnits), nullptr, nullptr);
  if (written < 0) written = 0;
  out[written] = '\0';
  *value = out;
  *length = static_cast<UINT>(written);
  return TRUE;
}
