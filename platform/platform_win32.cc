// The Windows side of the platform layer.  Every service the rest of
// Filetally calls under its Win32 name (current directory, directory search,
// full paths, time conversion, global memory, the VERSION library) is the
// system's own, declared by <windows.h> and linked from KERNEL32 and
// VERSION; what is left here is our own opener of files to digest, and the
// check that stands before the VERSION library.

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "pe/pe_file.h"
#include "pe/version_block.h"
#include "platform/platform.h"

namespace {

// 100-nanosecond ticks in nanoseconds; a time past the year 2893 is held at
// the end of the range (it is never settled).
int64_t Nanoseconds(const LARGE_INTEGER& ticks) {
  if (ticks.QuadPart > INT64_MAX / 100) return INT64_MAX;
  if (ticks.QuadPart < INT64_MIN / 100) return INT64_MIN;
  return ticks.QuadPart * 100;
}

// The state of the file open as handle, read at seenAt.  The change time
// comes from the basic information, which the older call lacks.
bool StateOfHandle(HANDLE handle, int64_t seenAt, FileState* state) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  state->volume = info.dwVolumeSerialNumber;
  state->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  state->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  state->writeTime = Nanoseconds(basic.LastWriteTime);
  state->changeTime = Nanoseconds(basic.ChangeTime);
  state->seenAt = seenAt;
  return true;
}

int64_t ClockNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = static_cast<LONG>(now.dwHighDateTime);
  return Nanoseconds(ticks);
}

}  // namespace

bool ReadFileState(const char* path, FileState* state) {
  if (path == nullptr || path[0] == '\0') return false;
  int64_t seenAt = ClockNow();
  // No access to the contents: the handle only reads the file's attributes.
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileType(handle) == FILE_TYPE_DISK && StateOfHandle(handle, seenAt, state);
  CloseHandle(handle);
  return ok;
}

namespace {

// Opens path for reading when it names a file on a disk; its state in
// *state.  INVALID_HANDLE_VALUE otherwise.
HANDLE OpenDiskFile(const char* path, FileState* state) {
  if (path == nullptr || path[0] == '\0') return INVALID_HANDLE_VALUE;
  // Read only, sharing everything (a report that this very run is writing
  // can be digested too).  Without FILE_FLAG_BACKUP_SEMANTICS a directory
  // can't be opened at all.  The path is one that GetFullPathNameA gave, or
  // a bare name: the ANSI call takes it, as it took it there (longer than
  // MAX_PATH only where long paths are enabled; see app/filetally.manifest).
  HANDLE handle = CreateFileA(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  // A device (NUL, CON, COM1, ... whatever the directory it seems to lie
  // in) or a pipe opens too: only a file on a disk is read.
  FileState seen;
  if (GetFileType(handle) != FILE_TYPE_DISK || !StateOfHandle(handle, ClockNow(), &seen)) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  if (state != nullptr) *state = seen;
  return handle;
}

}  // namespace

FILE* OpenRegularFile(const char* path, FileState* state) {
  HANDLE handle = OpenDiskFile(path, state);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // The C runtime takes the handle over: closing the stream closes it.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) _close(fd);
  return file;
}

struct UnbufferedFile {
  HANDLE handle;
};

UnbufferedFile* OpenUnbufferedFile(const char* path, FileState* state) {
  HANDLE handle = OpenDiskFile(path, state);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  UnbufferedFile* file = new (std::nothrow) UnbufferedFile{handle};
  if (file == nullptr) CloseHandle(handle);
  return file;
}

int64_t ReadUnbufferedFile(UnbufferedFile* file, void* buffer, size_t size) {
  DWORD got = 0;
  DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!ReadFile(file->handle, buffer, want, &got, nullptr)) return -1;
  return got;
}

void CloseUnbufferedFile(UnbufferedFile* file) {
  CloseHandle(file->handle);
  delete file;
}

// The system's search can't look ahead, and the system's VERSION library
// is asked about every file: the digests are taken one file at a time.
void ListFilesAhead(LPCSTR, size_t, std::vector<std::string>*) {}
bool LastLookAt(LPCSTR, FileState*) { return false; }
void NoteNoVersionBlock(LPCSTR, const FileState&) {}

// --- The VERSION library, behind our own PE reader --------------------------
//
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
  return ReadFile(*static_cast<HANDLE*>(context), out, length, &read, &at) &&
         read == length;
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
    case PeVersionCheck::kNoBlock:
      break;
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

// --- The identity of open files --------------------------------------------

bool SameRegularFile(FILE* a, FILE* b) {
  HANDLE first = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(a)));
  HANDLE second = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(b)));
  // The null device and the console have no identity to compare.
  if (GetFileType(first) != FILE_TYPE_DISK || GetFileType(second) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION one, other;
  if (!GetFileInformationByHandle(first, &one) || !GetFileInformationByHandle(second, &other)) {
    return false;
  }
  return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}
