// Report files on Windows: creating one, and the identity of open files.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

HANDLE HandleOf(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return GetConsoleMode(handle, &mode) != 0;
}

// The name the system gives the pipe behind handle (both ends of one pipe
// have the same), in name; false when it gives none.
bool PipeName(HANDLE handle, std::wstring* name) {
  // A name's length in bytes, then the name: room for the longest a pipe's
  // can be.
  alignas(FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + 65536];
  FILE_NAME_INFO* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, info, sizeof buffer)) return false;
  name->assign(info->FileName, info->FileNameLength / sizeof(WCHAR));
  return true;
}

}  // namespace

// The Windows C runtime opens the file as the system resolves its name;
// the system has no sticky directories, and who may replace a name is its
// directory's access control list.  Opened as fopen(path, "w") opens it
// (text mode), but emptied only once refuse has had its say.
FILE* CreateReportFile(const char* path, RefuseReport refuse, void* context) {
  int fd = _open(path, _O_WRONLY | _O_CREAT | _O_TEXT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE* stream = _fdopen(fd, "w");
  if (stream == nullptr) {
    _close(fd);
    return nullptr;
  }
  if (refuse != nullptr && refuse(stream, context)) {
    fclose(stream);
    errno = EEXIST;
    return nullptr;
  }
  // Only a file on a disk has anything to empty (not NUL, a console, a
  // pipe).
  if (GetFileType(HandleOf(stream)) == FILE_TYPE_DISK && _chsize(fd, 0) != 0) {
    fclose(stream);
    return nullptr;
  }
  return stream;
}

bool SameFile(FILE* a, FILE* b) {
  HANDLE first = HandleOf(a);
  HANDLE second = HandleOf(b);
  DWORD type = GetFileType(first);
  if (type != GetFileType(second)) return false;
  if (type == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION one, other;
    if (!GetFileInformationByHandle(first, &one) || !GetFileInformationByHandle(second, &other)) {
      return false;
    }
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
  }
  if (type == FILE_TYPE_PIPE) {
    std::wstring one, other;
    return PipeName(first, &one) && PipeName(second, &other) && one == other;
  }
  // A process has one console.
  if (type == FILE_TYPE_CHAR) return IsConsole(first) && IsConsole(second);
  return false;
}

bool IsNullDevice(FILE* stream) {
  HANDLE handle = HandleOf(stream);
  return GetFileType(handle) == FILE_TYPE_CHAR && !IsConsole(handle);
}

bool NamesOpenFile(const char* path, FILE* open) {
  if (path == nullptr) return false;
  // Opened to read its identity only: no access to its contents, every
  // kind of sharing, a directory too.
  HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION one, other;
  bool same = GetFileInformationByHandle(named, &one) &&
              GetFileInformationByHandle(HandleOf(open), &other) &&
              one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
              one.nFileIndexHigh == other.nFileIndexHigh &&
              one.nFileIndexLow == other.nFileIndexLow;
  CloseHandle(named);
  return same;
}
