// The VERSION services on Windows: the system's own library, behind a check
// with our PE reader (pe/) of what it may be given.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "pe/pe_file.h"
#include "pe/version_block.h"
#include "platform/platform.h"

// The system's library opens the file itself, by its path: the reader's
// open file and the bytes it read are not used here.
HGLOBAL ReadFileVersionInfo(ReadableFile*, const void*, size_t, LPCSTR path) {
  DWORD handle = 0;
  DWORD size = CheckedGetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return nullptr;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (memory == nullptr) return nullptr;
  void* block = GlobalLock(memory);
  BOOL read = block != nullptr && CheckedGetFileVersionInfoA(path, handle, size, block);
  if (block != nullptr) GlobalUnlock(memory);
  if (read) return memory;
  GlobalFree(memory);
  return nullptr;
}

// platform.h names our checked functions after the system's three; here
// the names are the system's again.
#undef GetFileVersionInfoSizeA
#undef GetFileVersionInfoA
#undef VerQueryValueA

namespace {

// Our header at the start of a checked buffer: "FTVC", the state (1 once
// filled), the bytes of the system's buffer that follows it (0: every
// lookup fails), 4 bytes zero.  16 bytes keep the system's buffer aligned
// as the caller's was.
const DWORD kCheckedHeader = 16;
const uint8_t kCheckedMagic[4] = {'F', 'T', 'V', 'C'};
const DWORD kCheckedFilled = 1;

void WriteCheckedHeader(void* data, DWORD state, DWORD systemSize) {
  uint8_t* header = static_cast<uint8_t*>(data);
  const DWORD words[3] = {state, systemSize, 0};
  memcpy(header, kCheckedMagic, 4);
  memcpy(header + 4, words, sizeof words);
}

// A file held open for our reader, read only, writers shut out: what the
// check found stays so until the system has read it too.
struct HeldFile {
  HANDLE handle;
  PeSource source;
};

bool ReadHeld(void* context, uint64_t offset, void* out, uint32_t length) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  return ReadFile(*static_cast<HANDLE*>(context), out, length, &read, &at) && read == length;
}

// Opens path into *file, whose address must not change while it is held.
// False for anything but a file on a disk, and for a file that another
// handle has open for writing.
bool HoldFile(LPCSTR path, HeldFile* file) {
  if (path == nullptr || path[0] == '\0') return false;
  file->handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file->handle == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  if (GetFileType(file->handle) != FILE_TYPE_DISK || !GetFileSizeEx(file->handle, &size)) {
    CloseHandle(file->handle);
    return false;
  }
  file->source.size = static_cast<uint64_t>(size.QuadPart);
  file->source.read = ReadHeld;
  file->source.context = &file->handle;
  return true;
}

// True when path is a full path (C:\... or \\server\...).  The system
// looks any other name up as LoadLibrary does, the program's directory and
// its own first (under Wine a module of that name already loaded wins, so
// "kernel32.dll" is its own): it might read another file than the one our
// check read.  Callers have a bare name only for a file whose full path is
// too long to resolve.
bool IsFullPath(LPCSTR path) {
  bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
               path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  bool unc = (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
  return drive || unc;
}

// The check of the file at path, held in *file: what our reader finds,
// and kLookupsFail for a sound block under a name the system might take
// for another file.
PeVersionCheck CheckForSystem(LPCSTR path, const HeldFile& file) {
  PeVersionCheck check = CheckPeVersionForSystem(file.source);
  if (check == PeVersionCheck::kSound && !IsFullPath(path)) return PeVersionCheck::kLookupsFail;
  return check;
}

}  // namespace

DWORD CheckedGetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  HeldFile file;
  if (!HoldFile(path, &file)) return 0;
  PeVersionCheck check = CheckForSystem(path, file);
  DWORD systemSize = 0;
  if (check == PeVersionCheck::kSound) systemSize = GetFileVersionInfoSizeA(path, handle);
  CloseHandle(file.handle);
  if (check == PeVersionCheck::kLookupsFail) return kCheckedHeader;
  if (systemSize == 0 || systemSize > MAXDWORD - kCheckedHeader) return 0;
  return kCheckedHeader + systemSize;
}

BOOL CheckedGetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD length, LPVOID data) {
  if (data == nullptr || length < kCheckedHeader) return FALSE;
  // Until the system's buffer is in place the header says "none":
  // whatever fails below, every lookup fails too.
  WriteCheckedHeader(data, 0, 0);
  HeldFile file;
  if (!HoldFile(path, &file)) return FALSE;
  // The file is checked afresh: it may have changed since its size was
  // asked for, so its block must also still fit the caller's buffer.
  DWORD systemSize = length - kCheckedHeader;
  BOOL read = FALSE;
  switch (CheckForSystem(path, file)) {
    case PeVersionCheck::kNoBlock: break;
    case PeVersionCheck::kLookupsFail:
      systemSize = 0;
      read = TRUE;
      break;
    case PeVersionCheck::kSound: {
      DWORD ignored = 0;
      DWORD needed = GetFileVersionInfoSizeA(path, &ignored);
      read = needed != 0 && needed <= systemSize &&
             GetFileVersionInfoA(path, handle, systemSize,
                                 static_cast<uint8_t*>(data) + kCheckedHeader);
      break;
    }
  }
  CloseHandle(file.handle);
  if (read) WriteCheckedHeader(data, kCheckedFilled, systemSize);
  return read;
}

BOOL CheckedVerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, PUINT length) {
  if (block == nullptr || subBlock == nullptr) return FALSE;
  const uint8_t* header = static_cast<const uint8_t*>(block);
  DWORD words[2];
  memcpy(words, header + 4, sizeof words);
  if (memcmp(header, kCheckedMagic, 4) != 0 || words[0] != kCheckedFilled || words[1] == 0)
    return FALSE;
  // The system's buffer starts with the block it took: the one it will
  // walk, whichever language that is.
  const uint8_t* system = header + kCheckedHeader;
  if (CheckVersionPath(system, words[1], subBlock) != VersionLookup::kFound) return FALSE;
  return VerQueryValueA(system, subBlock, value, length);
}
