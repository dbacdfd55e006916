// Full paths on Linux: GetFullPathNameA, from the logical current
// directory that the directory tracker keeps (directory_linux.h), resolved
// lexically as the Win32 resolution does, so that the reports show the path
// the user gave and paths of any length.
#include <cstring>
#include <string>

#include "platform/directory_linux.h"
#include "platform/paths_linux.h"
#include "platform/platform.h"

DWORD GetFullPathNameA(LPCSTR name, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (filePart != nullptr) *filePart = nullptr;
  if (name == nullptr || name[0] == '\0') return 0;
  const std::string* cwd = KnownCurrentDirectory();
  // An absolute name needs no current directory.
  static const std::string kRoot = "/";
  if (cwd == nullptr) {
    if (name[0] != '/') return 0;
    cwd = &kRoot;
  }

  std::string joined;
  const char* full;
  size_t length;
  size_t nameLength = strlen(name);
  bool bare = IsBareName(name);
  size_t prefix = *cwd == "/" ? 0 : cwd->size();
  if (bare) {
    // The usual case: a bare name in the current directory.
    length = prefix + 1 + nameLength;
    full = nullptr;
  } else {
    joined = JoinNormalised(*cwd, name);
    full = joined.c_str();
    length = joined.size();
  }
  if (length + 1 > bufferLength || buffer == nullptr) return static_cast<DWORD>(length + 1);

  if (bare) {
    cwd->copy(buffer, prefix);
    buffer[prefix] = '/';
    memcpy(buffer + prefix + 1, name, nameLength + 1);
  } else {
    memcpy(buffer, full, length + 1);
  }
  if (filePart != nullptr && length > 1) *filePart = strrchr(buffer, '/') + 1;
  return static_cast<DWORD>(length);
}
