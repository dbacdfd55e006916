// Entering the walk's directories on Windows: each one is held open while
// the walk is in it or below it, so that it can be neither renamed nor
// removed, and so neither replaced by a junction or a symbolic link.
#include <cstring>

#include "platform/platform.h"

namespace {

// Opens path without following a reparse point, for listing (the access
// that takes part in sharing), sharing reading and writing but not
// deletion: while the handle is open nobody can rename or remove it.
HANDLE OpenDirectoryToHold(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
  return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// The identity of the current directory, asked of it without holding it.
bool DescribeCurrentDirectory(BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE current = CreateFileA(".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (current == INVALID_HANDLE_VALUE) return false;
  bool described = GetFileInformationByHandle(current, info) != FALSE;
  CloseHandle(current);
  return described;
}

}  // namespace

bool EnterListedDirectory(const char* name, DirectoryHold* hold) {
  if (name == nullptr || name[0] == '\0' || strpbrk(name, "\\/:") != nullptr) return false;
  HANDLE handle = OpenDirectoryToHold(name);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The way back, should the system enter another directory than the one
  // held (the name can't have been given to another one since it was
  // opened, but nothing is taken on trust): the parent's full path, or
  // ".." where that path is too long to keep here.
  char parent[MAX_PATH];
  DWORD parentLength = GetCurrentDirectoryA(MAX_PATH, parent);
  if (parentLength == 0 || parentLength >= MAX_PATH) strcpy(parent, "..");
  BY_HANDLE_FILE_INFORMATION held;
  bool entered = GetFileInformationByHandle(handle, &held) &&
                 (held.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                 (held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                 SetCurrentDirectoryA(name);
  if (entered) {
    BY_HANDLE_FILE_INFORMATION current;
    if (!DescribeCurrentDirectory(&current) || !SameFile(held, current)) {
      SetCurrentDirectoryA(parent);
      entered = false;
    }
  }
  if (!entered) {
    CloseHandle(handle);
    return false;
  }
  hold->handle = handle;
  return true;
}

bool HoldCurrentDirectory(DirectoryHold* hold) {
  HANDLE handle = OpenDirectoryToHold(".");
  if (handle == INVALID_HANDLE_VALUE) return false;
  hold->handle = handle;
  return true;
}

void ReleaseDirectory(DirectoryHold* hold) {
  if (hold->handle != INVALID_HANDLE_VALUE) CloseHandle(hold->handle);
  hold->handle = INVALID_HANDLE_VALUE;
}
