// The Windows side of the platform layer.  Every service the rest of
// Filetally calls under its Win32 name (current directory, directory search,
// full paths, time conversion, global memory, the VERSION library) is the
// system's own, declared by <windows.h> and linked from KERNEL32 and
// VERSION; what is left here is our own opener of files to digest.

#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "platform/platform.h"

FILE* OpenRegularFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Read only, sharing everything (a report that this very run is writing
  // can be digested too).  Without FILE_FLAG_BACKUP_SEMANTICS a directory
  // can't be opened at all.  The path is one that GetFullPathNameA gave, or
  // a bare name: shorter than MAX_PATH, so the ANSI call takes it.
  HANDLE handle = CreateFileA(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // A device (NUL, CON, COM1, ... whatever the directory it seems to lie
  // in) or a pipe opens too: only a file on a disk is read.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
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
