// Listing and entering the walk's directories on Windows: the subdirectories
// come from the system's search, and each one is held open while the walk
// is in it or below it, so that it can be neither renamed nor removed, and
// so neither replaced by a junction or a symbolic link.
#include <cstring>

#include "platform/names_win32.h"
#include "platform/platform.h"

namespace {

// Opens path without following a reparse point, for listing (the access
// that takes part in sharing), sharing reading and writing but not
// deletion: while the handle is open nobody can rename or remove it.
HANDLE OpenDirectoryToHold(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// What tells one directory from another: its volume and its file ID.
struct Identity {
  ULONGLONG volume;
  BYTE id[16];
};

// The identity of an open file.  FileIdInfo (Windows 8 and later) is read
// from the file alone; the older call also reads its volume's label and
// serial number, which Wine asks of the volume for each call.
bool IdentityOf(HANDLE handle, Identity* identity) {
  FILE_ID_INFO info;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    identity->volume = info.VolumeSerialNumber;
    memcpy(identity->id, info.FileId.Identifier, sizeof identity->id);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION whole;
  if (!GetFileInformationByHandle(handle, &whole)) return false;
  identity->volume = whole.dwVolumeSerialNumber;
  memset(identity->id, 0, sizeof identity->id);
  memcpy(identity->id, &whole.nFileIndexLow, sizeof whole.nFileIndexLow);
  memcpy(identity->id + 4, &whole.nFileIndexHigh, sizeof whole.nFileIndexHigh);
  return true;
}

bool SameIdentity(const Identity& one, const Identity& other) {
  return one.volume == other.volume && memcmp(one.id, other.id, sizeof one.id) == 0;
}

// True when the open file is a directory and no reparse point.
bool IsPlainDirectory(HANDLE handle) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
  return (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The identity of the current directory, asked of it without holding it.
bool IdentityOfCurrentDirectory(Identity* identity) {
  HANDLE current = CreateFileA(".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (current == INVALID_HANDLE_VALUE) return false;
  bool known = IdentityOf(current, identity);
  CloseHandle(current);
  return known;
}

}  // namespace

HANDLE FindFirstSubdirectory(ListedSubdirectory* first) {
  if (first == nullptr) return INVALID_HANDLE_VALUE;
  return FindFirstFileExA("*.*", FindExInfoStandard, &first->data, FindExSearchLimitToDirectories,
                          nullptr, 0);
}

BOOL FindNextSubdirectory(HANDLE search, ListedSubdirectory* next) {
  return next != nullptr && FindNextFileA(search, &next->data);
}

bool EnterListedDirectory(const ListedSubdirectory& listed, DirectoryHold* hold) {
  const char* name = listed.data.cFileName;
  if (name[0] == '\0' || strpbrk(name, "\\/:") != nullptr) return false;
  // Its name would open a device (CON, COM1, ...), not the directory.
  if (IsDosDeviceName(name)) return false;
  HANDLE handle = OpenDirectoryToHold(name);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The way back, should the system enter another directory than the one
  // held (the name can't have been given to another one since it was
  // opened, but nothing is taken on trust): the parent's full path, or
  // ".." where that path is too long to keep here.
  char parent[MAX_PATH];
  DWORD parentLength = GetCurrentDirectoryA(MAX_PATH, parent);
  if (parentLength == 0 || parentLength >= MAX_PATH) strcpy(parent, "..");
  Identity held;
  bool entered =
      IsPlainDirectory(handle) && IdentityOf(handle, &held) && SetCurrentDirectoryA(name);
  if (entered) {
    Identity current;
    if (!IdentityOfCurrentDirectory(&current) || !SameIdentity(held, current)) {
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
