// Regular files on Windows: the opener of files to digest, their states,
// and the identity of open files.  Every other service the rest of
// Filetally calls under its Win32 name (current directory, directory search,
// full paths, time conversion, global memory) is the system's own, declared
// by <windows.h> and linked from KERNEL32; the VERSION library stands behind
// the check of version_win32.cc, and the search's look ahead is
// search_win32.cc's.

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstring>
#include <new>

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
  HANDLE handle = CreateFileA(
      path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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

// The identity of open files.

// The system's VERSION library makes no look of ours at a file, so the
// digest of a file looks at it for itself.
bool LastSeenState(LPCSTR, FileState*) { return false; }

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
