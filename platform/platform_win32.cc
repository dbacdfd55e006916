// The Windows side of the platform layer.  Every service the rest of
// Filetally calls under its Win32 name (current directory, directory search,
// full paths, time conversion, global memory, the VERSION library) is the
// system's own, declared by <windows.h> and linked from KERNEL32 and
// VERSION; what is left here is our own opener of files to digest.

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

const char kLongPrefix[] = "\\\\?\\";      // \\?\ : the path is taken as it is
const char kLongUncPrefix[] = "\\\\?\\UNC\\";  // \\?\UNC\server\share\...

// The handle flags of every open: read only, sharing everything (a report
// being written by this very run can be digested), sequential reads.
const DWORD kAccess = GENERIC_READ;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;

// A full path of MAX_PATH characters or more is refused by the ANSI
// functions; in its long form (\\?\ in front, in UTF-16) the system takes up
// to 32767 characters.  Only absolute drive and UNC paths have a long form;
// the walk's full paths are already normalised, as that form requires.
// Empty when path has none.
std::wstring LongForm(const char* path) {
  std::string prefixed;
  if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && path[2] == '\\') {
    prefixed = std::string(kLongPrefix) + path;
  } else if (path[0] == '\\' && path[1] == '\\' && path[2] != '?' && path[2] != '.') {
    prefixed = std::string(kLongUncPrefix) + (path + 2);
  } else {
    return std::wstring();
  }
  // The same conversion the ANSI functions apply to their names.
  UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  int units = MultiByteToWideChar(codePage, 0, prefixed.c_str(), -1, nullptr, 0);
  if (units <= 0) return std::wstring();
  std::vector<wchar_t> wide(static_cast<size_t>(units));
  if (MultiByteToWideChar(codePage, 0, prefixed.c_str(), -1, wide.data(), units) != units) {
    return std::wstring();
  }
  return std::wstring(wide.data());
}

HANDLE OpenForReading(const char* path) {
  if (strlen(path) < MAX_PATH) {
    return CreateFileA(path, kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
  }
  std::wstring wide = LongForm(path);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
}

}  // namespace

FILE* OpenRegularFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory can't be opened at all.
  HANDLE handle = OpenForReading(path);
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
