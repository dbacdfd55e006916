#include <io.h>
#include <windows.h>

#include "compare/file_identity.h"

bool NamesOpenFile(const char* path, FILE* open) {
  // Opened to read its identity only: no access to its contents, every
  // kind of sharing, a directory too.
  HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  HANDLE opened = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(open)));
  BY_HANDLE_FILE_INFORMATION one, other;
  bool same =
      GetFileInformationByHandle(named, &one) && GetFileInformationByHandle(opened, &other) &&
      one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
      one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
  CloseHandle(named);
  return same;
}
