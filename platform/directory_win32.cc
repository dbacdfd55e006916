// Entering the walk's directories on Windows: each one is held open while
// the walk is in it or below it, so that it can be neither renamed nor
// removed, and so neither replaced by a junction or a symbolic link.  A
// directory is entered by the path of the "\\?\" form that names it as its
// parent's listing did (current_win32.h), and only as the very directory
// listed (volume serial number and file index).
#include <cstring>
#include <string>

#include "platform/current_win32.h"
#include "platform/platform.h"

namespace {

// Opens path (of the "\\?\" form) without following a reparse point, for
// listing (the access that takes part in sharing), sharing reading and
// writing but not deletion: while the handle is open nobody can rename or
// remove it.
HANDLE OpenDirectoryToHold(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

// True when the open file is a directory and no reparse point.
bool IsPlainDirectory(HANDLE handle) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
  return (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

bool EnterListedDirectory(const char* name, DirectoryHold* hold) {
  if (name == nullptr || name[0] == '\0' || strpbrk(name, "\\/:") != nullptr ||
      strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    return false;
  }
  std::wstring listedName, dir, path, opening;
  FileIdentity listed, held;
  if (!LastSearchYield(name, &listedName, &listed) || !CurrentDirectoryW(&dir) ||
      !JoinListedName(dir, listedName.c_str(), &path) || !OpeningPath(path, &opening)) {
    return false;
  }
  HANDLE handle = OpenDirectoryToHold(opening);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (!IsPlainDirectory(handle) || !IdentityOfHandle(handle, &held) ||
      held.volume != listed.volume || held.index != listed.index || !MoveCurrentDirectory(path)) {
    CloseHandle(handle);
    return false;
  }
  hold->handle = handle;
  return true;
}

bool HoldCurrentDirectory(DirectoryHold* hold) {
  std::wstring dir, opening;
  if (!CurrentDirectoryW(&dir) || !OpeningPath(dir, &opening)) return false;
  HANDLE handle = OpenDirectoryToHold(opening);
  if (handle == INVALID_HANDLE_VALUE) return false;
  hold->handle = handle;
  return true;
}

void ReleaseDirectory(DirectoryHold* hold) {
  if (hold->handle != INVALID_HANDLE_VALUE) CloseHandle(hold->handle);
  hold->handle = INVALID_HANDLE_VALUE;
}
